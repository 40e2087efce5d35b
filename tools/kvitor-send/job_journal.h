// What "kvitor.journal" (beside "error.log") says of one job: the proof that
// an outcome is this job's and not another's. kvitor appends a record for
// every step of a job and one for its outcome, each naming the job file by
// its identity: its size, modification time, content hash (FNV-1a) and
// path. A sales program that notes the journal's length before it places
// its job, and then finds a final record of its own file's identity after
// that point, has its own job's outcome, whatever else kvitor did meanwhile.
// Plain C++, the standard library only, like log_verdict.h.
//
// A record, fields separated by ";" (the path last, so it may hold ";"):
//   time;record;receipt;failure;ending;before;size;modified;hash;path
#pragma once

#include "log_verdict.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kvitor_send {

// A job file as kvitor names it in the journal.
struct FileIdentity {
    std::uintmax_t size = 0;
    std::int64_t modified = 0; // the file's modification time, nanoseconds since 1970 (UTC)
    std::uint64_t hash = 0;    // FNV-1a, 64 bits, of its bytes

    bool operator==(const FileIdentity&) const = default;
};

std::uint64_t Fnv1a(const std::string& bytes);
// A file's modification time as the journal keeps it: nanoseconds since
// 1970-01-01 00:00 UTC, on Linux and Windows alike.
std::int64_t UnixNanoseconds(std::filesystem::file_time_type time);
// The journal's `modified` field as a time of UnixNanoseconds. Earlier
// versions of kvitor wrote the standard library's file clock ticks
// (nanoseconds from 2174-01-01, negative for every file of our time); a
// value below -2e18 is of that form and is moved to 1970's epoch.
std::int64_t ModifiedFromJournal(std::int64_t field);
// The identity of `file`, which holds `bytes` (its time read from the file);
// nothing when its time cannot be read.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& file, const std::string& bytes);

struct JournalEntry {
    std::string time;
    std::string record;  // BEGUN, OPENING, PAYING, CLOSING (in progress); PRINTED, NOTPRINTED, DONE, FAILED, LEFTOVER
    std::string receipt; // PRINTED: the receipt's document number
    std::string failure; // "<line>:<why>" of the job's first failing line ("3:L26 STOP 106")
    std::string ending;  // ABANDONED, INTERRUPTED or empty
    std::string before;  // the printer's last document number before the receipt opened
    FileIdentity identity;
    std::string path; // the data file, UTF-8 ("http-key:..." for a job that came over HTTP)

    bool final() const; // an outcome, not a step in progress
};

// One line without its line end; nothing when it is not a record.
std::optional<JournalEntry> ParseJournalLine(const std::string& line);

// The journal's length now: a job placed after this is told after it.
std::uintmax_t JournalEnd(const std::filesystem::path& journal);

// The newest record, written after `from`, of the job whose file had this
// identity and lay at `dataFile`; nothing when there is none. A journal that
// is shorter than `from` was cut back at kvitor's start: it is read whole.
std::optional<JournalEntry> RecordOfJob(const std::filesystem::path& journal, std::uintmax_t from,
                                        const FileIdentity& identity, const std::string& dataFile);

// The newest final record in the journal, of any job (a job file's, or
// "http-key:<key>" for one that came over HTTP): the last outcome kvitor
// told. Nothing when there is none.
std::optional<JournalEntry> LastFinalRecord(const std::filesystem::path& journal);

// What became of the job by its record: by the same rules as kvitor's own
// verdict (Waiting for a record in progress, NotUnderstood for a record or a
// failure this reader does not know).
LogVerdict VerdictOfRecord(const JournalEntry& entry);

// The record in a few words: "PRINTED 0000042", "NOTPRINTED, line 3: L26 STOP 106".
std::string Describe(const JournalEntry& entry);

// Whether "error.log" (its text and its reading) tells the outcome of the
// record: the same verdict, the same receipt number, the same failing line.
bool LogTellsRecord(const LogReading& reading, const JournalEntry& entry);

} // namespace kvitor_send
