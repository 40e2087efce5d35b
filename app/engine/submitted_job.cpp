#include "submitted_job.h"

#include "engine_internal.h"
#include "reply_log.h"

namespace kvitor {
using namespace engine_internal;

std::string RunSubmittedJob(const std::string& bytes, const std::string& key) {
    ProgramState& s = Program;
    if (!Host()) return {};
    Operation operation;
    // What a tick would run before a job; its log belongs to "error.log".
    if (s.PosCount > 0) {
        RunPendingOperations();
        s.PosCount = 0;
    }
    // Timer1 is left as it is: this runs on the GUI thread, so no tick can
    // start before it returns, and a halted program stays halted.
    ErrorLogCapture capture;
    s.PosCount = 0;
    CarryOutJob(bytes, false, key);
    return capture.text();
}

} // namespace kvitor
