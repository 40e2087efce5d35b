// What the reply callback writes and reads besides the program state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvitor {

// The log's state after the last write: why it failed (empty: written), and
// what it should have said, written again by RetryErrorLog.
struct ErrorLogState {
    std::string problem;
    std::string pending;
    bool pendingAppend = false;
};

// Eight characters "0"/"1": the first is bit 0 of the value, the last bit 7.
std::string ByteToBits(std::uint8_t value);

// Creates "error.log" in DataFileFolder anew with the given content (lines
// already ending in CR LF). A creation that fails is tried again a few times
// within about a fifth of a second; then it gives up. True when written.
// Only a regular file is written: a symbolic link is not followed, a FIFO
// or a device is not opened. A log that could not be written does not read
// as success where that can be helped: one created by the failed try is
// removed, an existing one is left holding LOGFAILED=1. The content and the
// reason are kept (ErrorLogProblem) until a later write succeeds.
bool WriteErrorLog(std::string_view content);
// Appends lines to the log as it stands (created when missing), same rules.
bool AppendErrorLog(std::string_view content);
// How many times the log was written (or captured) since the program
// started: a job tells from it whether its own commands wrote the log.
std::uint64_t ErrorLogWrites();
// Why the last write of the log failed, for the operator; empty once written.
const std::string& ErrorLogProblem();
// Writes again the content whose write failed last: true when the log now
// says it (or nothing was waiting).
bool RetryErrorLog();
// The status lines of StatusBits as a reply writes them ("S2,1=1" ...).
std::string StatusLines();
// The log's full path.
std::string ErrorLogPath();

// While one lives, what would be written to "error.log" is kept in it
// instead: a job that came over HTTP is told its outcome in the answer, and
// "error.log" stays the data file's sales program's.
class ErrorLogCapture {
public:
    ErrorLogCapture();
    ~ErrorLogCapture();
    ErrorLogCapture(const ErrorLogCapture&) = delete;
    ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string* outer_; // a capture this one lies within
};

} // namespace kvitor
