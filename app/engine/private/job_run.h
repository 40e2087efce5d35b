// One job from its file to its told outcome: the lines read (those that act
// at once acting), the receipt, the requests after it, "error.log", the
// journal, and the file's deletion once the outcome is known. A job whose
// receipt the printer left unresolved waits, its file in place, and the
// tick carries it on.
#pragma once

#include "engine_clock.h"
#include "engine_internal.h"
#include "job.h"
#include "journal.h"
#include "receipt_run.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kvitor::engine_internal {

// The job that waits for the printer, or that the journal found interrupted.
struct ActiveJob {
    JobIdentity identity;
    JobPlan plan;
    JobOutcome outcome;
    std::optional<ReceiptRun> receipt;
    bool interrupted = false; // found in the journal at start-up: only settled
    JournalRecord::Kind reachedBefore = JournalRecord::Kind::Begun; // interrupted: the step the journal shows
    bool afterReceiptDone = false;    // the copy, drawer, cash and Q lines have had their turn
    bool finishing = false;           // the receipt is settled: the lines after it run, or wait for their records
    std::size_t afterNext = 0;        // the next of the lines after the receipt (RunAfterReceiptRequests)
    bool zRecorded = false;           // the Z line's journal record is written
    std::uint64_t logWritesBefore = 0; // ErrorLogWrites() when the job began
    EngineClock::TimePoint lastProbe{};
    // Not begun yet: its BEGUN record (or, for a job without a file, its
    // kept bytes) could not be written; begun once they can.
    std::optional<Job> notBegun;
    std::optional<std::string> submittedBytes;
};

// Starts a job read by the tick; it ends in this call unless it waits.
// `tooLarge`: only the first part of a too large file was read.
// `submittedBytes`: the bytes of a job without a file, kept on the disk with
// its BEGUN record.
void StartJob(const Job& job, bool tooLarge = false, const std::string* submittedBytes = nullptr);
// True while a job waits; then carries it on as far as the printer allows.
bool CarryOnWaitingJob();
// A job file with this identity has been dealt with (its deletion failed).
bool AlreadyDone(const JobIdentity& identity);
void ForgetDoneJobOnceGone();

// Start-up: what the journal and the job file say of the last run.
void RecoverAtStartUp();

} // namespace kvitor::engine_internal
