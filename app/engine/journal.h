// The journal: one text line a step of a job, appended beside "error.log"
// and flushed to the disk before each step that cannot be taken back (the
// receipt's opening, its first payment, its closing) and after the outcome.
// At start-up it tells kvitor which job was interrupted and which job files
// it has already dealt with; integrators may read it as the record of every
// job.
//
// A line, fields separated by ";" (the path last, so it may hold ";"):
//   time;record;receipt;failure;ending;before;size;modified;hash;path
// (for a job without a file the path is "http-key:" and its key)
#pragma once

#include "job.h"
#include "job_outcome.h"

#include <optional>
#include <string>
#include <vector>

namespace kvitor {

struct JournalRecord {
    // In progress: BEGUN (read, about to act), OPENING (the receipt is about
    // to be opened), PAYING (its first payment: every sale and the subtotal
    // were answered), CLOSING (its close), LINE (a line after the receipt,
    // C, E, O, Q or Z, is about to be carried out: the record holds the
    // receipt's number and, as its failure, the outcome should kvitor stop
    // now: an earlier line's failure, or this line UNFINISHED).
    // Final: PRINTED, NOTPRINTED (a receipt job), DONE, FAILED (a job
    // without a receipt), LEFTOVER (found at start-up, never begun).
    enum class Kind { Begun, Opening, Paying, Closing, Line, Printed, NotPrinted, Done, Failed, Leftover };

    std::string time; // local "YYYY-MM-DD HH:MM:SS"
    Kind kind = Kind::Begun;
    std::string receiptNumber;  // PRINTED: the printer's document number
    std::string failure;        // "<line>:<why>" of the first line that failed
    std::string ending;         // ABANDONED or INTERRUPTED, else empty
    std::string documentBefore; // the printer's last document number before the receipt opened
    JobIdentity identity;

    bool inProgress() const { return kind <= Kind::Line; }
};

const char* JournalKindName(JournalRecord::Kind kind);
std::string FormatJournalRecord(const JournalRecord& record); // one line with CR LF
std::optional<JournalRecord> ParseJournalRecord(const std::string& line);

// The final record of a job's outcome.
JournalRecord FinalRecord(const JobIdentity& identity, const JobOutcome& outcome, const std::string& documentBefore);
// The failure a record keeps ("<line>:<words>"); nothing when it has none.
std::optional<LineFailure> FailureOfRecord(const JournalRecord& record);
// The outcome a final record keeps (the inverse of FinalRecord, up to the
// awaiting-operator state, which is never final); nothing for a record in progress.
std::optional<JobOutcome> OutcomeOfRecord(const JournalRecord& record);

// The job an earlier run left in progress: of every job, the one whose own
// last record is a step, not an outcome, and of those the newest; never
// simply the journal's last record, which may be another job's.
std::optional<JournalRecord> JobInProgress(const std::vector<JournalRecord>& records);

// "kvitor-submitted.job" in DataFileFolder: the bytes of the last job
// without a file (the HTTP interface's), written to the disk before the job
// is begun, so that after a restart in the middle of it the lines it still
// had to carry out are known.
std::string SubmittedJobPath();
bool KeepSubmittedJob(std::string_view bytes);
// The kept bytes, when they are those of the job with this identity.
std::optional<std::string> KeptSubmittedJob(const JobIdentity& identity);

// "kvitor.journal" in DataFileFolder.
std::string JournalPath();
// Appends the record, stamped with the local time now, and flushes it to the
// disk. False when it could not be written.
bool AppendJournal(JournalRecord record);
// Every record that can be read, oldest first.
std::vector<JournalRecord> ReadJournal();
// At start-up: keeps only the newest records once the journal has grown long.
void TrimJournal();

} // namespace kvitor
