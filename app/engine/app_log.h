// kvitor's own log: what the program says of itself, as against a job's
// outcome in "error.log": why it does not serve (a port or a data file
// another copy holds, no printer at the start), whether its HTTP interface
// serves, a settings file it could not write. Every line goes to the
// standard error (the journal, for the Linux service) and, once
// StartAppLogFile has named a folder, to "kvitor.log" there (kvitor.exe:
// beside "error.log"), stamped with the local time. The file is kept below a
// size: when a line would take it past it, it becomes "kvitor.1.log"
// (replacing the older one) and a new "kvitor.log" begins. It is written as
// the data folder's other files are: never through a link, every write
// checked; a file that cannot be written is given up for that line, and the
// program goes on.
//
// The texts given to it are the program's own words: never the operator
// password, never the HTTP interface's token.
#pragma once

#include <cstdint>
#include <string>

namespace kvitor {

inline constexpr std::uintmax_t kAppLogFileBytes = 256 * 1024;

// "kvitor: <text>" on the standard error, and a line of the log file.
// Lines said before the file is started are kept (the latest 100) and
// written when it starts.
void Log(const std::string& text);

// Starts "kvitor.log" in folder (with its trailing separator; empty: the
// current folder). maxBytes bounds it (and so "kvitor.1.log").
void StartAppLogFile(const std::string& folder, std::uintmax_t maxBytes = kAppLogFileBytes);
void StopAppLogFile();
// "" while no file is started.
std::string AppLogPath();
// False when the latest line could not be written to the file.
bool AppLogFileWritten();

} // namespace kvitor
