// The job desk: where the HTTP interface hands jobs to the engine and takes
// their outcomes back. The HTTP threads only ever talk to the desk; the
// engine's thread takes one job at a time from it (JobDesk::runNext), carries it out
// through the same engine as the data file's jobs, and leaves the outcome
// here. The desk also keeps what idempotency keys have been used (in memory
// and in the key journal on disk) and the printer's state as the engine's
// thread last published it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvitor::http {

// What the engine told about a job, as the HTTP answer carries it.
struct JobAnswer {
    // The verdict of the job's outcome: "carried_out", "partly" (the receipt
    // printed, a line did not go), "not_carried_out", "uncertain", "waiting".
    std::string verdict = "uncertain";
    // Nothing of the job is to be sent again: every line went, or the
    // receipt printed (a printed receipt is never "not carried out").
    bool carriedOut = false;
    bool printed = false;           // the job's fiscal receipt printed
    std::string receipt = "none";   // "printed", "not_printed", "unresolved", "none"
    // kvitor stopped while the job ran, so its outcome was never learnt here;
    // the job is never run again under its key.
    bool interrupted = false;
    std::optional<long> receiptNumber; // the receipt printed for the job, when known
    int failingLine = 0;               // 1-based line of the job that failed, 0 for none
    std::string reason;                // why it failed, in English; empty when carried out
    std::string reasonUk;              // the same in Ukrainian
    std::vector<std::string> log;      // the lines "error.log" would hold after the job
};

// Withdrawn: taken back by the till (DELETE /jobs/<n>) while still queued;
// nothing of it was sent and it never runs. Done and Withdrawn are over.
enum class JobState { Queued, Running, Done, Withdrawn };

inline bool Over(JobState s)
{
    return s == JobState::Done || s == JobState::Withdrawn;
}

struct JobRecord {
    std::uint64_t id = 0;
    std::string key;
    std::string bodyHash;
    // The job's bytes as the engine's journal identifies a job (size and
    // FNV-1a hash), to find its record there after a restart.
    std::uint64_t contentHash = 0;
    std::uint64_t size = 0;
    JobState state = JobState::Queued;
    // Running: what the job waits for before its outcome is known, "printer"
    // (silent while the receipt may be open, or asked what became of a job
    // kvitor stopped in) or "operator" (its Z report's dialog); empty while
    // it simply runs.
    std::string waitingFor;
    std::optional<JobAnswer> answer; // once Done
    std::string received; // UTC time, ISO 8601
    std::string finished;
    // When this kvitor took it (for the metrics' job latency); the epoch
    // for a record read from the key journal of an earlier run.
    std::chrono::steady_clock::time_point taken{};
};

// The printer's state as the engine's thread saw it last.
struct PrinterSnapshot {
    bool printerReady = false; // the printer answered at start-up and polling runs
    bool linkFault = false;    // the last reply came with a link error bit
    std::uint32_t statusWord = 0;
    std::uint8_t statusBytes[6] = {0, 0, 0, 0, 0, 0}; // bit b of byte k as StatusBits[k][b]
    std::optional<long> lastReceiptNumber;
    std::string asOf; // UTC time, ISO 8601
};

// The record of used keys on disk: one line a job taken and one a job
// finished, so that a key survives a restart of kvitor. Each write is true
// only once its line is on the disk.
class KeyJournal {
public:
    virtual ~KeyJournal() = default;
    virtual bool taken(const JobRecord& record) = 0;    // queued, and again when it starts running
    virtual bool finished(const JobRecord& record) = 0; // once its outcome is known
    // Every record of earlier runs, oldest first.
    virtual std::vector<JobRecord> load() = 0;
};

class JobDesk {
public:
    // wake: called (from an HTTP thread) when a job is queued; it must make
    // the engine's thread call runNext soon.
    JobDesk(KeyJournal& journal, std::function<void()> wake);

    // JournalFailed: the key could not be put on the disk, so the job was
    // not taken (a restart could not tell its key again).
    enum class Submitted { New, Known, KeyConflict, Busy, JournalFailed };
    struct Submission {
        Submitted kind = Submitted::New;
        JobRecord record; // the job the key stands for
    };
    // Queues a job under an idempotency key, or finds the job the key was
    // used for. A key used with another body is a conflict; a full queue busy.
    Submission submit(const std::string& key, const std::string& bodyHash, std::string jobBytes);
    // Waits until the job is done or the deadline passes; its record then.
    std::optional<JobRecord> waitFor(std::uint64_t id, std::chrono::steady_clock::time_point deadline);
    std::optional<JobRecord> find(std::uint64_t id);
    // The job a key was used for, if it is known.
    std::optional<JobRecord> findKey(const std::string& key);

    // Withdrawn: the job was queued (or was withdrawn before) and never runs;
    // Started: the engine has it; Done: its outcome is known; JournalFailed:
    // the withdrawal could not be put on the disk, so the job stays queued
    // (a restart would not know it was withdrawn).
    enum class Withdrawal { Withdrawn, Started, Done, Unknown, JournalFailed };
    struct WithdrawResult {
        Withdrawal kind = Withdrawal::Unknown;
        JobRecord record;
    };
    // Takes a queued job back before anything of it is sent. Its key then
    // answers the withdrawn job, also after a restart.
    WithdrawResult withdraw(std::uint64_t id);
    // The last jobs, newest first.
    std::vector<JobRecord> recent(std::size_t count);

    // Engine's thread: starts the oldest queued job through `run`; false when
    // none was waiting. Jobs are run one at a time, in the order they came.
    // `run` gives the answer, or nothing while the job waits for a silent
    // printer: the job then stays running until complete() tells its answer.
    bool runNext(const std::function<std::optional<JobAnswer>(const std::string& jobBytes)>& run);
    // The key of the job that runs now; empty when none runs.
    std::string runningKey() const;
    bool hasQueued();
    // The jobs taken and not yet begun.
    std::size_t queuedCount();
    // Engine's thread: the answer of the job that runs (one that waited), or of the
    // job that was running when kvitor stopped, resolved at start-up. False
    // when there is no such job.
    bool complete(const JobAnswer& answer);
    // Engine's thread: what the running job (or the one kvitor stopped in) waits for.
    void waiting(const std::string& what);
    bool running();
    // The job that was running when kvitor stopped, while its answer is not known.
    std::optional<JobRecord> interrupted();

    // Wakes every waiting request: kvitor is closing.
    void close();

    void publish(const PrinterSnapshot& snapshot);
    PrinterSnapshot snapshot();
    // Why the key journal could not be written the last time; empty once it was.
    std::string journalProblem() const;

    static constexpr std::size_t kQueueLimit = 32;
    static constexpr std::size_t kKeptRecords = 10000;
    // The largest job number: exact in every JSON reader (2^53 - 1).
    static constexpr std::uint64_t kMaxJobId = (std::uint64_t{1} << 53) - 1;

private:
    KeyJournal& journal_;
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::uint64_t nextId_ = 1;
    std::map<std::string, std::uint64_t> byKey_;
    std::map<std::uint64_t, JobRecord> records_;
    std::deque<std::pair<std::uint64_t, std::string>> queue_; // id, job bytes
    PrinterSnapshot snapshot_;
    bool closed_ = false;
    std::optional<std::uint64_t> running_;     // the job the engine has, until its answer
    std::optional<std::uint64_t> interrupted_; // the job running when kvitor stopped
    std::string journalProblem_;
    void finish(JobRecord& r, JobAnswer answer);
    void journalWritten(bool ok);
};

// What the operator and the till are told when the key journal cannot be written.
extern const char* const kKeyJournalProblem;
extern const char* const kKeyJournalProblemUk;

// The answer of a job of which nothing reached the printer: not carried out.
JobAnswer NothingSent(std::string reason, std::string reasonUk);

// Current UTC time as 2026-12-22T08:15:00Z.
std::string UtcNow();

} // namespace kvitor::http
