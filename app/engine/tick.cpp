// The polling tick: a job that waits for the printer, the pending service
// operations, then the data file's job.
#include "engine_internal.h"

#include "engine_seams.h"
#include "job_file_access.h"
#include "job_run.h"
#include "journal.h"
#include "paths.h"
#include "reply_log.h"

#include <filesystem>

namespace kvitor {
using namespace engine_internal;

bool CheckPrinterStatus() {
    if (OperationDepth() > 0) return true;
    // One request without the repeat policy: a look at the printer must not
    // rewrite "error.log", which tells the sales program about its job.
    if (InitFPport(Program.PortNumber, Program.PortSpeed) == -1) return false;
    const std::uint32_t before = Program.ReplyCount;
    GetStatus(nullptr, PrinterReply, 0, 0);
    CloseFPport();
    constexpr std::uint32_t kLinkBits = KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY;
    return Program.ReplyCount != before && !(Program.LastStatusWord & kLinkBits);
}

namespace engine_internal {

void CarryOutJob(const std::string& bytes, bool tooLarge, const std::string& key) {
    // A job with no file of its own: nothing to delete once it ends. Its
    // bytes are kept instead (StartJob), for a restart in the middle of it.
    ResumeSending();
    Job job = Job::FromBytes(std::string(), bytes, 0);
    job.identity.key = key;
    StartJob(job, tooLarge, &bytes);
}

} // namespace engine_internal

void Timer1Timer() {
    ProgramState& s = Program;
    EngineHost* host = Host();
    if (!host) return;
    if (!host->trayActive()) host->showMainWindow();
    if (!s.PrinterReady) return;
    Operation operation;

    // The last job's outcome is not in error.log yet: its file stays (so the
    // sales program takes no old log for it), and nothing else starts.
    if (!ErrorLogProblem().empty()) {
        if (!RetryErrorLog()) {
            host->showLogProblem(ErrorLogProblem());
            return;
        }
        host->showLogProblem("");
    }

    // A job that waits for the printer comes before anything else.
    if (CarryOnWaitingJob()) return;
    if (s.PosCount > 0) {
        RunPendingOperations();
        s.PosCount = 0;
    }
    ShowQueuedZReport();

    std::error_code ec;
    const std::filesystem::path looked = PathFromText(host->dataFileText());
    const JobFileState found = LookUpJobFile(looked);
    if (found == JobFileState::Absent) {
        // An idle tick costs this one look-up; a remembered job is forgotten once its file is gone.
        ForgetDoneJobOnceGone();
        return;
    }
    if (found != JobFileState::Ready) return; // too short, or still being written: the next tick looks again

    const std::filesystem::path bound = PathFromText(s.JobFile);
    std::string bytes;
    const JobFileRead read = ReadJobFile(bound, bytes);
    if (read == JobFileRead::Failed || read == JobFileRead::Changed) return;
    const auto time = std::filesystem::last_write_time(bound, ec);
    const Job job = Job::FromBytes(s.JobFile, bytes, ec ? 0 : UnixNanoseconds(time));
    if (AlreadyDone(job.identity)) {
        // Told before; its deletion is tried again.
        RemoveJobFile(s.JobFile);
        return;
    }
    if (!AdmitJobFile(job)) return;

    host->setPollingTimer(false);
    s.PosCount = 0;
    // A pending operation that found the printer silent does not keep the
    // job from trying on its own.
    ResumeSending();
    StartJob(job, read == JobFileRead::TooLarge);
    host->setPollingTimer(true);
}

} // namespace kvitor
