// kvitor's command line. The two questions every program answers without
// starting anything (no window, no port, no file): --help and --version (-h,
// and /? on Windows, for --help). On Linux the service's options: --headless
// (no display, no windows, no tray), --config FILE and --data-dir FOLDER.
// Any other argument is not looked at: kvitor starts as it always does.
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

// How the Linux kvitor starts.
struct StartOptions {
    bool headless = false;  // --headless: the service, without a display
    std::string configFile; // --config FILE: the settings instead of "kvitor.ini" in the settings folder
    std::string dataFolder; // --data-dir FOLDER: kvitor's own files and its working folder
    std::string problem;    // why the line cannot be followed (an option without its value)
};
// The options among the arguments (argv without the program's name);
// "--config=FILE" and "--data-dir=FOLDER" are taken too.
StartOptions ReadStartOptions(const std::vector<std::string>& arguments);

// "kvitor 1.4": the program's name and the one version of the packages.
std::string VersionText();

} // namespace kvitor
