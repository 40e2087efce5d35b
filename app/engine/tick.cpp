// The polling tick: the pending service operations, then the data file's job.
#include "engine_internal.h"

#include "engine_seams.h"
#include "job_file_access.h"
#include "paths.h"
#include "reply_log.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvitor {
using namespace engine_internal;

namespace {

// A job once carried out is remembered by its size, time and content until
// its file is gone, so that a file that could not be deleted is not run again.
struct DoneJob {
    bool valid = false;
    std::string path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    std::uint64_t hash = 0;
};
DoneJob g_doneJob;

std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

void RunJob(const std::vector<DataFileLine>& lines) {
    ProgramState& s = Program;
    Job job;
    bool anyLineTaken = false;
    for (const DataFileLine& line : lines) anyLineTaken |= ReadLine(job, line.text);
    if (!anyLineTaken) {
        // Nothing of the file was carried out: the sales program must not
        // read the log of an earlier job as this one's outcome.
        WriteErrorLog("NOJOB=1\r\n");
        if (EngineHost* host = Host()) host->jobFailed(JobFailure::Refused);
        return;
    }

    if (s.PosCount > 0 && s.SaleLinesSeen) {
        PrintReceipt(job);
        // The cash operation of an O line runs at the next tick, before
        // any later job can write the first position again.
        if (job.cashLine && s.CashPending) s.PosCount = 1;
    }
    if (job.cashLine) s.ItemPrices[1] = job.cashAmount;
    RunAfterReceiptRequests(job);
}

} // namespace

// A job waits with its file kept while its outcome cannot be written to
// "error.log" yet (the sales program must not read an older log as its own).
bool JobWaiting() { return !ErrorLogProblem().empty(); }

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

void CarryOutJob(const std::string& bytes, bool tooLarge) {
    EngineHost* host = Host();
    ResumeSending();
    const std::vector<DataFileLine> lines = SplitDataFile(bytes);
    std::optional<std::string> refusal = RefuseJob(lines);
    if (tooLarge && !(refusal && refusal->rfind("TOOMANYLINES=", 0) == 0)) {
        // Nothing of it is carried out: its first part may end in the middle of a line.
        refusal = "TOOLARGE=" + std::to_string(kMaxJobFileBytes) + "\r\n";
    }
    if (refusal) {
        WriteErrorLog(*refusal);
        host->jobFailed(JobFailure::Refused);
    } else {
        RunJob(lines);
        if (SendingStopped()) host->jobFailed(JobFailure::NoLink);
    }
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

    if (s.PosCount > 0) {
        RunPendingOperations();
        s.PosCount = 0;
    }

    std::error_code ec;
    const std::filesystem::path looked = PathFromText(host->dataFileText());
    const JobFileState found = LookUpJobFile(looked);
    if (found == JobFileState::Absent) {
        // An idle tick costs this one look-up; a remembered job is forgotten once its file is gone.
        if (g_doneJob.valid && !std::filesystem::exists(PathFromText(s.JobFile), ec)) g_doneJob.valid = false;
        return;
    }
    if (found != JobFileState::Ready) return; // too short, or still being written: the next tick looks again

    const std::filesystem::path bound = PathFromText(s.JobFile);
    std::string bytes;
    const JobFileRead read = ReadJobFile(bound, bytes);
    if (read == JobFileRead::Failed || read == JobFileRead::Changed) return;
    const auto time = std::filesystem::last_write_time(bound, ec);
    const std::uint64_t hash = Fnv1a(bytes);
    if (g_doneJob.valid) {
        const bool same = g_doneJob.path == s.JobFile && g_doneJob.size == bytes.size() &&
                          g_doneJob.time == time && g_doneJob.hash == hash;
        if (same) {
            if (RemoveJobFile(s.JobFile)) g_doneJob.valid = false;
            return;
        }
        g_doneJob.valid = false;
    }

    host->setPollingTimer(false);
    s.PosCount = 0;
    // A pending operation that found the printer silent does not keep the
    // job from trying on its own.
    CarryOutJob(bytes, read == JobFileRead::TooLarge);

    if (!ErrorLogProblem().empty()) {
        // Kept until its outcome is written; not carried out again meanwhile.
        g_doneJob = {true, s.JobFile, bytes.size(), time, hash};
        host->showLogProblem(ErrorLogProblem());
    } else if (!RemoveJobFile(s.JobFile)) {
        g_doneJob = {true, s.JobFile, bytes.size(), time, hash};
        AppendErrorLog("NOTDELETED=1\r\n");
    }
    host->setPollingTimer(true);
}

} // namespace kvitor
