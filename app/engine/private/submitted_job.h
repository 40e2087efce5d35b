// Jobs that come by another way than the data file (the HTTP interface):
// carried out by the same engine, on the GUI thread, between two ticks. Such
// a job has no file, so its identity's path is empty; its outcome reaches
// OnJobOutcome (engine_seams.h) like every job's, at once or, when the
// printer falls silent inside its receipt, once the tick has resolved it.
#pragma once

#include <string>

namespace kvitor {

// Starts a job given as a data file's bytes, exactly as the tick starts a
// job file's, and returns what "error.log" would hold after it — the log
// itself is left to the data file's sales program. Runs the pending service
// operations first, as a tick would. The caller makes sure the program polls
// and that no job waits (JobWaiting).
// `key` names the job in the journal (an HTTP job's idempotency key).
std::string RunSubmittedJob(const std::string& bytes, const std::string& key);

} // namespace kvitor
