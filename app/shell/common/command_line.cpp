#include "common/command_line.h"

#include "kvitor_version.h"

namespace kvitor {

std::string VersionText() { return std::string("kvitor ") + KVITOR_VERSION + "\n"; }

namespace {

std::string HelpText(const std::string& settingsFolder)
{
    return "kvitor " KVITOR_VERSION ": the tray program of the Datecs FP-3530T fiscal printer.\n"
           "\n"
           "Usage: kvitor             start: ask the printer, go to the tray, carry out job files\n"
           "       kvitor --help      this text\n"
           "       kvitor --version   the version\n"
           "\n"
           "kvitor takes no other arguments; it starts the same whatever else it is given.\n"
           "Its settings are in \"kvitor.ini\" (section INIT: PORT, DATAFILE, WIN, ST, TRACE)\n"
           "in " + settingsFolder + "\n"
           "A sales program writes each job as the file DATAFILE (another name first, then a\n"
           "rename); kvitor polls it once a second, prints it, deletes it and leaves the\n"
           "outcome in \"error.log\" beside it. kvitor-send JOBFILE does all of that and\n"
           "prints the outcome in words. Every line of \"error.log\": the README.\n";
}

} // namespace

std::optional<std::string> AnswerCommandLine(const std::vector<std::string>& arguments,
                                             const std::string& settingsFolder)
{
    // Only a first argument asks; the rest of such a line is not looked at.
    if (arguments.empty())
        return std::nullopt;
    const std::string& first = arguments.front();
    if (first == "--version")
        return VersionText();
#if defined(_WIN32)
    const bool help = first == "--help" || first == "-h" || first == "/?";
#else
    const bool help = first == "--help" || first == "-h";
#endif
    if (help)
        return HelpText(settingsFolder);
    return std::nullopt;
}

} // namespace kvitor
