// A job's outcome as JSON, in the form of kvitor's HTTP interface (the
// `outcome` of GET /jobs/<n>, described in docs/http.md), for scripts that
// run kvitor-send --json. Written by hand with the standard library only,
// like the rest of kvitor-send, so that it can be copied into a sales
// program without a JSON library.
#pragma once

#include "job_journal.h"
#include "log_verdict.h"

#include <string>
#include <vector>

namespace kvitor_send {

// A JSON string of these bytes: UTF-8 as it is; a byte that is not part of
// valid UTF-8 (code page 1251 in a log line) as the character of its value.
std::string JsonString(const std::string& bytes);

// The outcome object of a job's final record: verdict, carried_out, printed,
// receipt, interrupted, receipt_number, failing_line, reason, reason_uk and
// log. `verdict` is what kvitor-send decided (the record's, or NotUnderstood
// when the log held a line it does not know); `log` the lines of
// "error.log" when they told this job's outcome, else none.
std::string OutcomeJson(const JournalEntry& record, LogVerdict verdict, const std::vector<std::string>& log);
// The outcome when no record proves it this job's: uncertain, nothing known.
std::string UnprovenOutcomeJson(const std::vector<std::string>& log);

// The whole answer of --json: {"state": ..., "waiting_for": ..., "outcome": ...}
// state "done" with an outcome; "running" (kvitor keeps the job, waiting_for
// "printer" or "operator"), "queued" (the job waits as the data file, not
// taken) or "not_sent" (another job held the hand-over), each with a null
// outcome. `waitingFor` empty: null.
std::string JobJson(const std::string& state, const std::string& waitingFor, const std::string& outcome);

} // namespace kvitor_send
