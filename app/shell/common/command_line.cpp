/*
 * Reads the program's arguments in two independent passes that share no state. One looks at the
 * first argument only and gives back a text to print, or nothing when the program is to start. The
 * other walks through all the arguments and collects the start options, with a message when an
 * option has no value. Neither prints or ends the program; that is left to the caller.
 */
#include "common/command_line.h"

#include "kvitor_version.h"

#include <utility>

namespace kvitor {

std::string VersionText() { return std::string("kvitor ") + KVITOR_VERSION + "\n"; }

namespace {

std::string HelpText(const std::string& settingsFolder)
{
    // KVITOR_VERSION has to be a string literal, as it is joined to its neighbours at compile
    // time.
    return "kvitor " KVITOR_VERSION ": the tray program of the Datecs FP-3530T fiscal printer.\n"
           "\n"
           "Usage: kvitor             start: ask the printer, go to the tray, carry out job files\n"
           "       kvitor --help      this text\n"
           "       kvitor --version   the version\n"
#if !defined(_WIN32)
           "       kvitor --headless  the service: no display, no windows, no tray; the job\n"
           "                          file, the HTTP interface and GET /status as always, its\n"
           "                          messages on the standard error; a job's Z line needs\n"
           "                          ZUNATTENDED=1 (nobody answers the dialog: it is declined)\n"
           "       with either:\n"
           "       --config FILE      the settings file instead of kvitor.ini in the folder below\n"
           "       --data-dir FOLDER  kvitor.secret and kvitor.token there (else beside the\n"
           "                          settings), and kvitor works in it: a DATAFILE without\n"
           "                          a folder is there\n"
#endif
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

StartOptions ReadStartOptions(const std::vector<std::string>& arguments)
{
    StartOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The reference stays on the option even after ++i below, so a value that was taken is not
        // itself compared with the option names.
        const std::string& a = arguments[i];
        if (a == "--headless") {
            options.headless = true;
            continue;
        }
        // Each option name is paired with the field it fills, so both options follow the same
        // rules.
        for (const auto& [name, value] : {std::pair<std::string, std::string*>{"--config", &options.configFile},
                                          {"--data-dir", &options.dataFolder}}) {
            // The "=" is part of the prefix, so "--configs" is not taken for "--config".
            if (a == name || a.rfind(name + "=", 0) == 0) {
                // A match longer than the name must be the "=" form: "--config=a.ini" has 14
                // characters against 8, and the value starts at index 9. Otherwise the next
                // argument is the value, even if it begins with dashes.
                const bool joined = a.size() > name.size();
                if (!joined && i + 1 < arguments.size())
                    *value = arguments[++i];
                else if (joined)
                    *value = a.substr(name.size() + 1);
                // "--config=" gives an empty value and so a problem. Only the first problem is
                // kept.
                if (value->empty() && options.problem.empty())
                    options.problem = name + (name == "--config" ? " needs the settings file" : " needs a folder");
            }
        }
    }
    return options;
}

} // namespace kvitor
