// kvitor's command line. The program takes no arguments: it starts as it
// always does, whatever it is given, except for the two questions every
// program answers without starting anything (no window, no port, no file):
// --help and --version (-h, and /? on Windows, for --help).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvitor {

// The text to print for the arguments (argv without the program's name), or
// nothing when the program is to start. settingsFolder is where "kvitor.ini"
// is looked for, shown in the help.
std::optional<std::string> AnswerCommandLine(const std::vector<std::string>& arguments,
                                             const std::string& settingsFolder);

// "kvitor 1.4": the program's name and the one version of the packages.
std::string VersionText();

} // namespace kvitor
