// One job from its file to its told outcome: the lines read (those that act
// at once acting), the receipt, the requests after it, "error.log", the
// journal, and the file's deletion once the outcome is known. A job whose
// receipt the printer left unresolved waits, its file in place, and the
// tick carries it on.
#pragma once

#include "job.h"
#include "journal.h"

#include <optional>

namespace kvitor::engine_internal {

// Starts a job read by the tick; it ends in this call unless it waits.
// `tooLarge`: only the first part of a too large file was read.
void StartJob(const Job& job, bool tooLarge = false);
// True while a job waits; then carries it on as far as the printer allows.
bool CarryOnWaitingJob();
// A job file with this identity has been dealt with (its deletion failed).
bool AlreadyDone(const JobIdentity& identity);
void ForgetDoneJobOnceGone();

// Start-up: what the journal and the job file say of the last run.
void RecoverAtStartUp();

} // namespace kvitor::engine_internal
