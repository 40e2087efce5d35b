#include "submitted_job.h"

#include "engine_internal.h"
#include "reply_log.h"

#include <cstdlib>

namespace kvitor {
using namespace engine_internal;

SubmittedJobResult RunSubmittedJob(const std::string& bytes, bool askReceiptNumber) {
    ProgramState& s = Program;
    EngineHost* host = Host();
    SubmittedJobResult result;
    if (!host) return result;
    Operation operation;
    // What a tick would run before a job (an O line's cash operation among
    // them); its log belongs to "error.log".
    if (s.PosCount > 0) {
        RunPendingOperations();
        s.PosCount = 0;
    }
    // Timer1 is left as it is: this runs on the GUI thread, so no tick can
    // start before it returns, and a halted program stays halted.
    {
        ErrorLogCapture capture;
        s.PosCount = 0;
        CarryOutJob(bytes);
        // This job's own O line: carried out now, so that its answer tells it.
        if (s.PosCount > 0 && s.CashPending) {
            RunPendingOperations();
            s.PosCount = 0;
        }
        result.log = capture.text();
    }
    if (askReceiptNumber) {
        ErrorLogCapture quiet;
        LinkGroup link;
        const std::uint32_t before = s.ReplyCount;
        Send([] { GetLastReceipt(nullptr, Cb(), 0); });
        if (s.ReplyCount != before && s.LastCommand == 113 && !s.LastReplyText.empty()) {
            char* end = nullptr;
            const long number = std::strtol(s.LastReplyText.c_str(), &end, 10);
            if (end && *end == '\0') result.receiptNumber = number;
        }
    }
    return result;
}

} // namespace kvitor
