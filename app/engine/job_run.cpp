#include "job_run.h"

#include "engine_internal.h"
#include "engine_seams.h"
#include "job_file_access.h"
#include "paths.h"
#include "receipt_run.h"
#include "reply_log.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace kvitor {

std::chrono::milliseconds WaitingProbeInterval{10000};
JobOutcomeObserver OnJobOutcome = nullptr;

namespace engine_internal {
namespace {

// The job that waits for the printer, or that the journal found interrupted.
struct ActiveJob {
    JobIdentity identity;
    JobPlan plan;
    JobOutcome outcome;
    std::optional<ReceiptRun> receipt;
    bool interrupted = false; // found in the journal at start-up: only settled
    std::chrono::steady_clock::time_point lastProbe{};
};

std::optional<ActiveJob> g_active;
// A job whose file could not be deleted: not run again while the file stays.
std::optional<JobIdentity> g_done;
// The journal's in-progress record found at start-up, resolved at the first tick.
std::optional<JournalRecord> g_interrupted;

// A job that came without a file (the HTTP interface) has an empty path.
bool FileIs(const JobIdentity& identity) {
    if (identity.path.empty()) return false;
    std::error_code ec;
    if (!std::filesystem::exists(PathFromText(identity.path), ec)) return false;
    const std::optional<Job> now = ReadJob(identity.path);
    return now && now->identity == identity;
}

void Remember(const JobIdentity& identity, const JobOutcome& outcome, const std::string& documentBefore) {
    AppendJournal(FinalRecord(identity, outcome, documentBefore));
    if (OnJobOutcome) OnJobOutcome(identity, outcome);
}

// Deletes the job's file, once its outcome is told; the same file is not run again.
void RemoveFile(const JobIdentity& identity) {
    if (!FileIs(identity)) return;
    if (!ErrorLogProblem().empty()) {
        // Kept until its outcome is in "error.log"; not carried out again meanwhile.
        g_done = identity;
        if (EngineHost* host = Host()) host->showLogProblem(ErrorLogProblem());
        return;
    }
    if (!RemoveJobFile(identity.path)) {
        g_done = identity;
        AppendErrorLog("NOTDELETED=1\r\n");
    }
}

// "error.log" after the job. A job that went as written keeps what its last
// command left (after a Q line the number alone), a printed receipt adding
// its number; anything else is told by its outcome lines.
void TellOutcome(const ActiveJob& job) {
    const JobOutcome& outcome = job.outcome;
    if (!outcome.carriedOut()) {
        WriteErrorLog(OutcomeLines(outcome));
    } else if (outcome.receipt == JobOutcome::Receipt::Printed && !job.plan.lastReceiptLine) {
        // The number, and the warnings of the printer's last status (paper nearly out).
        WriteErrorLog(OutcomeLines(outcome) + StatusLines());
    }
}

// The tray hears of a job that did not go through.
void TellHost(const JobOutcome& outcome) {
    EngineHost* host = Host();
    if (!host || outcome.carriedOut() || !outcome.firstFailure) return;
    const std::string& why = outcome.firstFailure->why;
    const bool link = why.find("L2") != std::string::npos || why.find("NOPORT") != std::string::npos;
    host->jobFailed(link ? JobFailure::NoLink : JobFailure::PrinterRefused);
}

void Finish(ActiveJob& job) {
    const bool printedOrNone =
        job.outcome.receipt == JobOutcome::Receipt::Printed || job.outcome.receipt == JobOutcome::Receipt::None;
    // After a receipt that was not printed, nothing that belongs with it follows.
    if (printedOrNone && !job.interrupted && job.outcome.ending == JobOutcome::Ending::Ran) {
        ResumeSending();
        if (!job.outcome.firstFailure || job.outcome.receipt == JobOutcome::Receipt::Printed)
            RunAfterReceiptRequests(job.plan, job.outcome);
    }
    TellOutcome(job);
    TellHost(job.outcome);
    Remember(job.identity, job.outcome, job.receipt ? job.receipt->documentBefore() : std::string());
    RemoveFile(job.identity);
}

// Runs the receipt on; false while it stays unresolved.
bool RunReceipt(ActiveJob& job) {
    const JobOutcome::Receipt r = job.receipt->run(job.outcome);
    if (r == JobOutcome::Receipt::Unresolved) {
        job.outcome.receipt = r;
        // The journal's last record of the job keeps the step it reached.
        WriteErrorLog(OutcomeLines(job.outcome));
        job.lastProbe = std::chrono::steady_clock::now();
        return false;
    }
    job.outcome.receipt = r;
    return true;
}

// One status request, no repeats: whether the printer answers at all.
bool PrinterAnswers() {
    LinkGroup link;
    if (!link.open()) return false;
    const std::uint32_t before = Program.ReplyCount;
    GetStatus(nullptr, Cb(), 0, 0);
    return LastReplyResult(before) != CommandResult::NoAnswer && LastReplyResult(before) != CommandResult::NotSent;
}

JobPlan PlanOf(const Job& job) {
    JobPlan plan;
    JobOutcome ignored;
    for (const DataFileLine& line : job.lines) ReadLine(plan, line, ignored, false);
    return plan;
}

void ResolveInterrupted(const JournalRecord& record) {
    ActiveJob job;
    job.identity = record.identity;
    job.interrupted = true;
    job.outcome.ending = JobOutcome::Ending::Interrupted;
    const std::optional<Job> file = FileIs(record.identity) ? ReadJob(record.identity.path) : std::nullopt;
    if (file) job.plan = PlanOf(*file);
    const bool receiptBegun = record.kind >= JournalRecord::Kind::Opening;
    if (receiptBegun || job.plan.wantsReceipt()) {
        job.receipt = ReceiptRun::Interrupted(job.plan, job.identity, record.kind, record.documentBefore);
        if (!RunReceipt(job)) {
            g_active = std::move(job);
            return;
        }
    }
    Finish(job);
}

} // namespace

void StartJob(const Job& job, bool tooLarge) {
    ProgramState& s = Program;
    // A job whose outcome could not be told is not begun: its file stays,
    // and the tick tries the log again before it looks at the file. (A log
    // not there yet is not probed: an empty one left on a full disk would
    // read as success.)
    std::error_code ec;
    if (std::filesystem::symlink_status(PathFromText(ErrorLogPath()), ec).type() != std::filesystem::file_type::not_found &&
        !AppendErrorLog("")) {
        if (EngineHost* host = Host()) host->showLogProblem(ErrorLogProblem());
        return;
    }
    ActiveJob active;
    active.identity = job.identity;
    std::optional<std::string> refusal = RefuseJob(job.lines);
    if (tooLarge && !(refusal && refusal->rfind("TOOMANYLINES=", 0) == 0)) {
        // Nothing of it is carried out: its first part may end in the middle of a line.
        refusal = "TOOLARGE=" + std::to_string(kMaxJobFileBytes) + "\r\n";
    }
    if (refusal) {
        WriteErrorLog(*refusal);
        for (const DataFileLine& line : job.lines)
            if (line.text[0] == 'G' || line.text[0] == 'g' || line.text[0] == 'V' || line.text[0] == 'v')
                active.outcome.receipt = JobOutcome::Receipt::NotPrinted;
        LineFailure f;
        f.line = std::atoi(refusal->substr(refusal->find('=') + 1).c_str());
        f.summary = refusal->substr(0, refusal->find('='));
        active.outcome.fail(f);
        if (EngineHost* host = Host()) host->jobFailed(JobFailure::Refused);
        Remember(active.identity, active.outcome, "");
        RemoveFile(active.identity);
        return;
    }

    JournalRecord begun;
    begun.identity = job.identity;
    AppendJournal(begun);
    bool anyLineTaken = false;
    for (const DataFileLine& line : job.lines) anyLineTaken |= ReadLine(active.plan, line, active.outcome);
    if (!anyLineTaken) {
        // Nothing of the file was carried out: the sales program must not
        // read the log of an earlier job as this one's outcome.
        WriteErrorLog("NOJOB=1\r\n");
        if (EngineHost* host = Host()) host->jobFailed(JobFailure::Refused);
        LineFailure f;
        f.summary = "NOJOB";
        active.outcome.fail(f);
        Remember(active.identity, active.outcome, "");
        RemoveFile(active.identity);
        return;
    }
    if (active.plan.wantsReceipt() && s.PosCount > 0) {
        if (active.outcome.firstFailure) {
            // A line that acted at once failed: the receipt is not begun.
            active.outcome.receipt = JobOutcome::Receipt::NotPrinted;
        } else {
            active.receipt.emplace(active.plan, active.identity);
            if (!RunReceipt(active)) {
                s.PosCount = 0;
                s.SaleLinesSeen = false;
                g_active = std::move(active);
                return;
            }
        }
    }
    s.PosCount = 0;
    s.SaleLinesSeen = false;
    Finish(active);
}

bool CarryOnWaitingJob() {
    if (g_interrupted) {
        const JournalRecord record = *g_interrupted;
        g_interrupted.reset();
        std::optional<ErrorLogCapture> answered;
        if (record.identity.path.empty()) answered.emplace();
        ResolveInterrupted(record);
        return true;
    }
    if (!g_active) return false;
    ActiveJob& job = *g_active;
    // A job of the HTTP interface is told in its answer; "error.log" is the file's.
    std::optional<ErrorLogCapture> answered;
    if (job.identity.path.empty()) answered.emplace();
    if (!job.interrupted && job.outcome.ending == JobOutcome::Ending::Ran && !job.identity.path.empty() &&
        !FileIs(job.identity)) {
        // The sales program took the job back: what the printer holds of it is settled.
        job.outcome.ending = JobOutcome::Ending::Abandoned;
        job.receipt->settleOnly();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - job.lastProbe < WaitingProbeInterval) return true;
    job.lastProbe = now;
    if (!PrinterAnswers()) return true;
    ResumeSending();
    if (!RunReceipt(job)) return true;
    ActiveJob finished = std::move(job);
    g_active.reset();
    Finish(finished);
    return true;
}

bool AlreadyDone(const JobIdentity& identity) { return g_done && *g_done == identity; }

void ForgetDoneJobOnceGone() {
    std::error_code ec;
    if (g_done && !std::filesystem::exists(PathFromText(g_done->path), ec)) g_done.reset();
}

void RecoverAtStartUp() {
    g_active.reset();
    g_done.reset();
    g_interrupted.reset();
    TrimJournal();
    const std::vector<JournalRecord> records = ReadJournal();
    if (!records.empty() && records.back().inProgress()) {
        // Resolved with the printer at the first tick; its file stays until then.
        g_interrupted = records.back();
        return;
    }
    std::error_code ec;
    const std::filesystem::path path = PathFromText(Program.JobFile);
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) return;
    if (std::filesystem::file_size(path, ec) < 2 || ec) return;
    const std::optional<Job> file = ReadJob(Program.JobFile);
    if (!file) return; // held by the sales program: the tick deals with it
    for (const JournalRecord& r : records) {
        if (r.identity == file->identity) {
            // Dealt with and told before; only its deletion had failed.
            if (!RemoveJobFile(Program.JobFile)) g_done = file->identity;
            return;
        }
    }
    // Never begun: it may be stale, so it is not carried out, but it is told.
    JobOutcome leftover;
    leftover.ending = JobOutcome::Ending::Leftover;
    WriteErrorLog(OutcomeLines(leftover));
    AppendJournal(FinalRecord(file->identity, leftover, ""));
    if (!RemoveJobFile(Program.JobFile)) {
        g_done = file->identity;
        AppendErrorLog("NOTDELETED=1\r\n");
    }
}

} // namespace engine_internal

// A job waits for the printer, or with its file kept while its outcome
// cannot be written to "error.log" yet.
bool JobWaiting() { return engine_internal::g_active.has_value() || !ErrorLogProblem().empty(); }

} // namespace kvitor
