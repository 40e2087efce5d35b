#include "job_run.h"

#include "engine_internal.h"
#include "engine_state.h"
#include "engine_seams.h"
#include "job_file_access.h"
#include "paths.h"
#include "receipt_run.h"
#include "reply_log.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace kvitor {


namespace engine_internal {
namespace {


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
    // A copy: an observer may subscribe or leave while it is told.
    const auto observers = Observers();
    for (const auto& [id, observer] : observers) observer(identity, outcome);
}

// Deletes the job's file, once its outcome is told; the same file is not run again.
void RemoveFile(const JobIdentity& identity) {
    if (!FileIs(identity)) return;
    if (!ErrorLogProblem().empty()) {
        // Kept until its outcome is in "error.log"; not carried out again meanwhile.
        State().done = identity;
        if (EngineHost* host = Host()) host->showLogProblem(ErrorLogProblem());
        return;
    }
    if (!RemoveJobFile(identity.path)) {
        State().done = identity;
        AppendErrorLog("NOTDELETED=1\r\n");
    }
}

// "error.log" after the job: it always says this job's outcome. A job that
// went as written keeps what its last command left (after a Q line the
// number alone), a printed receipt adding its number, a job whose commands
// left nothing the printer's status; anything else is told by its outcome lines.
void TellOutcome(const ActiveJob& job) {
    const JobOutcome& outcome = job.outcome;
    const bool asWritten = outcome.ending == JobOutcome::Ending::Ran && !outcome.firstFailure && outcome.known();
    if (!asWritten) {
        WriteErrorLog(OutcomeLines(outcome));
    } else if (outcome.receipt == JobOutcome::Receipt::Printed) {
        // The number, and the warnings of the printer's last status (paper nearly out).
        if (!job.plan.lastReceiptLine) WriteErrorLog(OutcomeLines(outcome) + StatusLines());
    } else if (ErrorLogWrites() == job.logWritesBefore) {
        // Only status requests went out (an F line with no receipt open):
        // the sales program must not read an earlier job's log as this one's.
        WriteErrorLog(StatusLines());
    }
}

void TellHost(const JobOutcome& outcome) {
    if (EngineHost* host = Host()) host->jobEnded(outcome);
}

// A job of the data file begins: the abandoned jobs that an ended job's log
// has already told leave the top of "error.log".
void BeginFileJobLog() {
    EngineState& e = State();
    if (!e.abandonedJobsTold) return;
    e.abandonedJobs.clear();
    e.abandonedJobsTold = false;
}

// A job of the data file has ended and its log is written: an abandoned
// one's outcome is kept for the top of the logs that follow; any other
// job's log has now told the abandoned ones.
void EndFileJobLog(const JobOutcome& outcome) {
    EngineState& e = State();
    if (outcome.ending == JobOutcome::Ending::Abandoned) {
        e.abandonedJobs.push_back(AbandonedJobLine(outcome));
        e.abandonedJobsTold = false;
    } else if (!e.abandonedJobs.empty()) {
        e.abandonedJobsTold = true;
    }
}

// The abandoned jobs that the top of "error.log" still has to tell, as the
// journal left them: those after the last file job that ended otherwise,
// or, once such a job ended, those it told until the next one began.
void RestoreAbandonedJobs(const std::vector<JournalRecord>& records) {
    EngineState& e = State();
    e.abandonedJobs.clear();
    e.abandonedJobsTold = false;
    for (const JournalRecord& r : records) {
        if (r.identity.path.empty()) continue; // a job of the HTTP interface: told in its answer
        if (r.kind == JournalRecord::Kind::Begun || r.kind == JournalRecord::Kind::Leftover) BeginFileJobLog();
        if (r.inProgress()) continue;
        if (const std::optional<JobOutcome> outcome = OutcomeOfRecord(r)) EndFileJobLog(*outcome);
    }
}

// A data file found at start-up, not carried out: told, and deleted.
void TellLeftover(const JobIdentity& identity) {
    BeginFileJobLog();
    JobOutcome leftover;
    leftover.ending = JobOutcome::Ending::Leftover;
    WriteErrorLog(OutcomeLines(leftover));
    EndFileJobLog(leftover);
    AppendJournal(FinalRecord(identity, leftover, ""));
    TellHost(leftover);
    if (!RemoveJobFile(identity.path)) {
        State().done = identity;
        AppendErrorLog("NOTDELETED=1\r\n");
    }
}

// Written at most startJobAge before now (a little after it, for a writer
// whose clock runs ahead): a sales program likely still waits for it.
bool FreshJobFile(const JobIdentity& identity) {
    if (State().startJobAge.count() <= 0) return false;
    const auto age = std::chrono::nanoseconds(UnixNanoseconds(std::filesystem::file_time_type::clock::now()) -
                                              identity.modified);
    return age >= -std::chrono::seconds(5) && age <= State().startJobAge;
}

// The journal has a record of a job with this identity: one dealt with (or
// begun) before, or a copy of it that kept its time.
bool Seen(const std::vector<JournalRecord>& records, const JobIdentity& identity) {
    for (const JournalRecord& r : records)
        if (r.identity == identity) return true;
    return false;
}

// A job that kvitor stopped in, whose receipt printed or that had none: the
// lines that act outside the receipt may or may not have acted, and are not
// carried out again; the first of them is told. The lines read before the receipt opened (D, X, N, F) acted
// before its OPENING record.
void TellUnfinished(ActiveJob& job, JournalRecord::Kind reached) {
    // A receipt not printed makes the whole job one to send again.
    if (job.outcome.receipt == JobOutcome::Receipt::NotPrinted) return;
    const JobPlan& p = job.plan;
    int first = 0;
    const auto consider = [&](int line) {
        if (line && (!first || line < first)) first = line;
    };
    for (int line : {p.copyLine, p.drawerLine, p.cashLine, p.lastReceiptLine, p.zReportLine}) consider(line);
    if (reached < JournalRecord::Kind::Opening) consider(p.firstImmediateLine);
    if (!first) return;
    LineFailure f;
    f.line = first;
    f.kind = FailureKind::Unfinished;
    job.outcome.fail(f);
}

// The job's file now holds what was read and more lines (written in two
// goes): what acted is told, the added lines are told not carried out, and
// the file goes, so that its first part never runs a second time. A receipt
// cancelled for it leaves the file, which the next tick runs whole.
bool TellLinesAdded(ActiveJob& job) {
    if (job.interrupted || job.outcome.ending != JobOutcome::Ending::Ran) return false;
    const std::optional<LineFailure>& failed = job.outcome.firstFailure;
    if (failed && failed->kind == FailureKind::FileChanged && job.outcome.receipt == JobOutcome::Receipt::NotPrinted)
        return false;
    const std::optional<int> added = FirstLineAddedSince(job.identity);
    if (!added) return false;
    if (*added > 0) {
        LineFailure changed;
        changed.line = *added;
        changed.kind = FailureKind::FileChanged;
        job.outcome.fail(changed);
    }
    return true;
}

void Conclude(ActiveJob& job) {
    const bool grown = TellLinesAdded(job);
    TellOutcome(job);
    if (!job.identity.path.empty()) EndFileJobLog(job.outcome);
    TellHost(job.outcome);
    Remember(job.identity, job.outcome, job.receipt ? job.receipt->documentBefore() : std::string());
    if (grown) {
        std::optional<Job> now = ReadJob(job.identity.path);
        if (now) RemoveFile(now->identity);
        return;
    }
    RemoveFile(job.identity);
}

// The job's Z report, once the operator has answered its dialog: false
// while the dialog is still open (or has yet to be shown).
bool ZReportAnswered(ActiveJob& job) {
    ProgramState& s = Program;
    if (s.DialogShown) return false;
    if (s.PosCount > 0) {
        // "Так": the confirmed operations run now, this job's Z report with them.
        RunPendingOperations();
        s.PosCount = 0;
    }
    if (std::optional<std::optional<LineFailure>> ran = TakeZReportResult()) {
        if (*ran) {
            LineFailure f = **ran;
            f.line = job.plan.zReportLine;
            job.outcome.fail(f);
        }
        return true;
    }
    if (ZReportQueued()) {
        // The dialog answered was another operation's; now it asks for this one.
        ShowQueuedZReport();
        return false;
    }
    if (s.ZReportPending) return false; // asked, answer not yet run
    LineFailure declined;
    declined.line = job.plan.zReportLine;
    declined.kind = FailureKind::OperatorDeclined;
    job.outcome.fail(declined);
    return true;
}

const char* const kJournalUnwritable = "не вдається записати kvitor.journal (диск повний або немає доступу)";

// The journal could not be written: the operator sees why the job waits.
void JournalFailed() {
    if (State().journalProblem == kJournalUnwritable) return;
    State().journalProblem = kJournalUnwritable;
    if (EngineHost* host = Host()) host->showLogProblem(kJournalUnwritable);
}

void JournalWritten() {
    if (State().journalProblem.empty()) return;
    State().journalProblem.clear();
    if (EngineHost* host = Host()) host->showLogProblem(ErrorLogProblem());
}

// The journal's record before a line after the receipt: what the job comes
// to should kvitor stop now (its receipt, an earlier failure, else this line
// unfinished). False when it could not be written: the line waits for it.
bool RecordLine(ActiveJob& job, int line) {
    JournalRecord r;
    r.kind = JournalRecord::Kind::Line;
    r.identity = job.identity;
    if (job.outcome.receipt == JobOutcome::Receipt::Printed) r.receiptNumber = job.outcome.receiptNumber;
    if (job.receipt) r.documentBefore = job.receipt->documentBefore();
    LineFailure unfinished;
    unfinished.line = line;
    unfinished.kind = FailureKind::Unfinished;
    const LineFailure& told = job.outcome.firstFailure ? *job.outcome.firstFailure : unfinished;
    r.failure = std::to_string(told.line) + ":" + FailureSummary(told);
    if (!AppendJournal(r)) {
        job.outcome.awaitingJournal = true;
        WriteErrorLog(OutcomeLines(job.outcome));
        JournalFailed();
        return false;
    }
    if (job.outcome.awaitingJournal) {
        job.outcome.awaitingJournal = false;
        JournalWritten();
    }
    return true;
}

// The job's receipt is settled; the lines after it follow, each after its
// journal record, then the job waits for its Z report's dialog, if it has
// one, and ends: false while it waits (for the dialog, or for a record).
bool Finish(ActiveJob& job) {
    job.finishing = true;
    if (!job.afterReceiptDone) {
        const bool printedOrNone =
            job.outcome.receipt == JobOutcome::Receipt::Printed || job.outcome.receipt == JobOutcome::Receipt::None;
        // After a receipt that was not printed, nothing that belongs with it follows.
        const bool runsOn = printedOrNone && !job.interrupted && job.outcome.ending == JobOutcome::Ending::Ran;
        if (runsOn && (!job.outcome.firstFailure || job.outcome.receipt == JobOutcome::Receipt::Printed)) {
            ResumeSending();
            if (!RunAfterReceiptRequests(job.plan, job.outcome, job.afterNext,
                                         [&](int line) { return RecordLine(job, line); }))
                return false;
        }
        if (runsOn && job.plan.zReportLine && !job.zRecorded) {
            if (!RecordLine(job, job.plan.zReportLine)) return false;
            job.zRecorded = true;
        }
        job.afterReceiptDone = true;
        if (job.interrupted) TellUnfinished(job, job.reachedBefore);
        if (job.plan.zReportLine && runsOn) {
            if (State().unattendedZReport) {
                // Nobody at the till: the report runs now, unless a line of
                // the job has failed (the day is not closed over a failure).
                if (!job.outcome.firstFailure) {
                    ResumeSending();
                    if (std::optional<LineFailure> failure = DailyZReport(false)) {
                        failure->line = job.plan.zReportLine;
                        job.outcome.fail(*failure);
                    }
                }
            } else {
                job.outcome.awaitingOperator = true;
                WriteErrorLog(OutcomeLines(job.outcome));
            }
        }
    }
    if (job.outcome.awaitingOperator) {
        if (!ZReportAnswered(job)) return false;
        job.outcome.awaitingOperator = false;
    }
    Conclude(job);
    return true;
}

// A job whose BEGUN record could not be written waits, not begun; the tick
// begins it once the journal takes the record.
void WaitForJournal(ActiveJob& active, const Job& job, const std::string* submittedBytes) {
    active.notBegun = job;
    if (submittedBytes) active.submittedBytes = *submittedBytes;
    active.outcome.awaitingJournal = true;
    WriteErrorLog(OutcomeLines(active.outcome));
    JournalFailed();
    State().active = std::move(active);
}

// Runs the receipt on; false while it stays unresolved.
bool RunReceipt(ActiveJob& job) {
    const JobOutcome::Receipt r = job.receipt->run(job.outcome);
    job.outcome.awaitingJournal = job.receipt->waitsForJournal();
    if (job.outcome.awaitingJournal) JournalFailed();
    else JournalWritten();
    if (r == JobOutcome::Receipt::Unresolved) {
        job.outcome.receipt = r;
        // The journal's last record of the job keeps the step it reached.
        WriteErrorLog(OutcomeLines(job.outcome));
        job.lastProbe = State().clock->now();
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
    for (const JobLine& line : CheckJob(job.lines).lines) ReadLine(plan, line, ignored, false);
    return plan;
}

void ResolveInterrupted(const JournalRecord& record) {
    ActiveJob job;
    job.identity = record.identity;
    job.interrupted = true;
    job.reachedBefore = record.kind;
    job.outcome.ending = JobOutcome::Ending::Interrupted;
    if (record.kind == JournalRecord::Kind::Line) {
        // Stopped at a line after the receipt: its record says what the job
        // came to (the receipt as printed, the lines before it done, this one
        // unfinished); the lines after it were never begun.
        if (!record.receiptNumber.empty()) {
            job.outcome.receipt = JobOutcome::Receipt::Printed;
            job.outcome.receiptNumber = record.receiptNumber;
        }
        if (std::optional<LineFailure> told = FailureOfRecord(record)) job.outcome.fail(*told);
        job.afterReceiptDone = true;
        if (!Finish(job)) State().active = std::move(job);
        return;
    }
    std::optional<Job> file = FileIs(record.identity) ? ReadJob(record.identity.path) : std::nullopt;
    if (!file && record.identity.path.empty())
        if (const std::optional<std::string> kept = KeptSubmittedJob(record.identity))
            file = Job::FromBytes(std::string(), *kept, 0);
    if (file) job.plan = PlanOf(*file);
    const bool receiptBegun = record.kind >= JournalRecord::Kind::Opening;
    if (receiptBegun || job.plan.wantsReceipt()) {
        job.receipt = ReceiptRun::Interrupted(job.plan, job.identity, Program.OperatorPassword, record.kind,
                                              record.documentBefore);
        if (!RunReceipt(job)) {
            State().active = std::move(job);
            return;
        }
    }
    if (!Finish(job)) State().active = std::move(job);
}

// A job refused whole before anything of it was sent: its refusal line alone.
void Refuse(ActiveJob& job, bool hasSale, LineFailure refusal) {
    if (hasSale) job.outcome.receipt = JobOutcome::Receipt::NotPrinted;
    job.outcome.fail(std::move(refusal));
    Conclude(job);
}

} // namespace

void StartJob(const Job& job, bool tooLarge, const std::string* submittedBytes) {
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
    if (!job.identity.path.empty()) BeginFileJobLog();
    ActiveJob active;
    active.identity = job.identity;
    active.logWritesBefore = ErrorLogWrites();
    const CheckedJob checked = CheckJob(job.lines);
    std::optional<LineFailure> refusal = checked.refusal;
    if (tooLarge && !(refusal && refusal->refusal == JobRefusal::TooManyLines)) {
        // Nothing of it is carried out: its first part may end in the middle of a line.
        refusal = LineFailure{};
        refusal->kind = FailureKind::JobRefused;
        refusal->refusal = JobRefusal::TooLarge;
        refusal->field = static_cast<int>(kMaxJobFileBytes);
    }
    if (refusal) {
        Refuse(active, checked.hasSale, *refusal);
        return;
    }

    // Nothing of a job acts before the journal holds it (and, for a job
    // without a file, its bytes): else it waits, its file kept.
    JournalRecord begun;
    begun.identity = job.identity;
    if ((submittedBytes && !KeepSubmittedJob(*submittedBytes)) || !AppendJournal(begun)) {
        WaitForJournal(active, job, submittedBytes);
        return;
    }
    JournalWritten();
    bool anyLineTaken = false;
    for (const JobLine& line : checked.lines) anyLineTaken |= ReadLine(active.plan, line, active.outcome);
    if (!anyLineTaken) {
        // Nothing of the file was carried out: the sales program must not
        // read the log of an earlier job as this one's outcome.
        LineFailure nothing;
        nothing.kind = FailureKind::JobRefused;
        nothing.refusal = JobRefusal::NoJob;
        Refuse(active, checked.hasSale, nothing);
        return;
    }
    if (active.plan.wantsReceipt() && s.PosCount > 0) {
        if (active.outcome.firstFailure) {
            // A line that acted at once failed: the receipt is not begun.
            active.outcome.receipt = JobOutcome::Receipt::NotPrinted;
        } else {
            active.receipt.emplace(active.plan, active.identity, Program.OperatorPassword);
            if (!RunReceipt(active)) {
                s.PosCount = 0;
                s.SaleLinesSeen = false;
                State().active = std::move(active);
                return;
            }
        }
    }
    s.PosCount = 0;
    s.SaleLinesSeen = false;
    if (!Finish(active)) State().active = std::move(active);
}

bool CarryOnWaitingJob() {
    if (State().interrupted) {
        const JournalRecord record = *State().interrupted;
        State().interrupted.reset();
        std::optional<ErrorLogCapture> answered;
        if (record.identity.path.empty()) answered.emplace();
        ResolveInterrupted(record);
        return true;
    }
    if (!State().active) return false;
    ActiveJob& job = *State().active;
    if (job.notBegun) {
        // Begun now, if the journal takes its record.
        ActiveJob parked = std::move(job);
        State().active.reset();
        if (!parked.identity.path.empty() && !FileIs(parked.identity)) {
            JournalWritten(); // taken back before anything of it was done
            return true;
        }
        std::optional<ErrorLogCapture> answered;
        if (parked.identity.path.empty()) answered.emplace();
        ResumeSending();
        StartJob(*parked.notBegun, false, parked.submittedBytes ? &*parked.submittedBytes : nullptr);
        return true;
    }
    // A job of the HTTP interface is told in its answer; "error.log" is the file's.
    std::optional<ErrorLogCapture> answered;
    if (job.identity.path.empty()) answered.emplace();
    if (job.outcome.awaitingOperator || job.finishing) {
        // The receipt is settled: the lines after it wait for their journal
        // records, or the Z report for the dialog.
        if (Finish(job)) State().active.reset();
        return true;
    }
    if (!job.interrupted && job.outcome.ending == JobOutcome::Ending::Ran && !job.identity.path.empty() &&
        !FileIs(job.identity)) {
        // The sales program took the job back: what the printer holds of it is settled.
        job.outcome.ending = JobOutcome::Ending::Abandoned;
        job.receipt->settleOnly();
    }
    // A receipt that waits for its journal record goes on once it is written;
    // one that waits for a silent printer asks it every WaitingProbeInterval.
    if (!job.outcome.awaitingJournal) {
        const auto now = State().clock->now();
        if (now - job.lastProbe < WaitingProbeInterval) return true;
        job.lastProbe = now;
        if (!PrinterAnswers()) return true;
    }
    ResumeSending();
    if (!RunReceipt(job)) return true;
    ActiveJob finished = std::move(job);
    State().active.reset();
    if (!Finish(finished)) State().active = std::move(finished);
    return true;
}

bool AlreadyDone(const JobIdentity& identity) { return State().done && *State().done == identity; }

void ForgetDoneJobOnceGone() {
    std::error_code ec;
    if (State().done && !std::filesystem::exists(PathFromText(State().done->path), ec)) State().done.reset();
}

void RecoverAtStartUp() {
    State().active.reset();
    State().done.reset();
    State().interrupted.reset();
    State().startFile.reset();
    TrimJournal();
    const std::vector<JournalRecord> records = ReadJournal();
    RestoreAbandonedJobs(records);
    std::optional<JournalRecord> inProgress = JobInProgress(records);
    std::error_code ec;
    const std::filesystem::path path = PathFromText(Program.JobFile);
    std::optional<Job> file;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec) &&
        std::filesystem::file_size(path, ec) >= 2 && !ec)
        file = ReadJob(Program.JobFile); // nothing while held by the sales program: the tick deals with it
    if (inProgress) {
        // Resolved with the printer at the first tick; its file stays until
        // then. Another file beside it is judged at the tick that takes it.
        if (file && file->identity != inProgress->identity)
            State().startFile = EngineState::StartFile{file->identity, Seen(records, file->identity)};
        State().interrupted = std::move(inProgress);
        return;
    }
    if (!file) return;
    // A job written shortly before the start that the journal has never
    // seen: a sales program likely waits for it, and the tick carries it
    // out while it is still fresh.
    if (!Seen(records, file->identity) && FreshJobFile(file->identity)) {
        State().startFile = EngineState::StartFile{file->identity, false};
        return;
    }
    // Not the job in progress, and older (or like one dealt with before: a
    // copy that keeps the time, cp -p or CopyFile, looks the same as a job
    // whose deletion failed): it may be stale, so it is not carried out, but
    // it is told, never deleted unsaid.
    TellLeftover(file->identity);
}

bool AdmitJobFile(const Job& job) {
    if (!State().startFile) return true;
    const EngineState::StartFile start = *State().startFile;
    State().startFile.reset();
    if (start.identity != job.identity) return true; // written since the start
    if (!start.seen && FreshJobFile(job.identity)) return true;
    TellLeftover(job.identity);
    return false;
}

} // namespace engine_internal

// A job waits for the printer or for the operator's answer to its Z
// report, or with its file kept while its outcome cannot be written to
// "error.log" yet.
bool JobWaiting() {
    // The job an earlier run left in progress counts from the start: nothing
    // else begins before it is settled.
    return State().active.has_value() || State().interrupted.has_value() || !ErrorLogProblem().empty();
}

std::optional<JobOutcome> WaitingJobOutcome() {
    if (!State().active) return std::nullopt;
    return State().active->outcome;
}

} // namespace kvitor
