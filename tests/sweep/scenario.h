// The sweep's wider model: jobs with lines after the receipt (cash in, copy,
// drawer) and a job without a receipt (display lines and an X report); faults
// in kvitor's own files (its journal, error.log); two faults in one job; and a
// seeded random run of them all over a stream of jobs.
//
// A job is judged by what the printer received and printed (fpsim's tape and
// event log) and by what the sales program was told: the job file removed,
// then error.log read as kvitor-send reads it (ReadOutcome).
#pragma once

#include "event_log.h"
#include "fault_case.h"
#include "job_check.h"
#include "job_model.h"
#include "tape.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sweep {

enum class JobKind {
    Receipt, // the sweep's receipt job
    CashIn,  // the receipt, then O (cash in)
    CashOut, // the receipt, then O with a negative amount (cash out)
    Copy,    // the receipt, then C;1
    Drawer,  // the receipt, then E
    DisplayX // D lines, then X: no receipt
};
inline constexpr JobKind kAfterKinds[] = {JobKind::CashIn, JobKind::Copy, JobKind::Drawer, JobKind::DisplayX};
const char* kindName(JobKind k);
bool kindFromName(const std::string& name, JobKind& k);
soak::SoakJob jobOf(JobKind kind);

// Faults in kvitor's own files, beside the data file.
enum class FileFault {
    None,
    JournalFolder,   // a folder named kvitor.journal
    JournalReadOnly, // kvitor.journal read-only (kvitor runs as nobody)
    JournalFull,     // kvitor.journal a link to /dev/full: every write fails with "no space left"
    LogFolder,       // a folder named error.log, removed a while after the job began
    LogReadOnly,     // error.log read-only, made writable a while after the job began
};
inline constexpr FileFault kFileFaults[] = {FileFault::JournalFolder, FileFault::JournalReadOnly,
                                            FileFault::JournalFull,   FileFault::LogFolder,
                                            FileFault::LogReadOnly};
const char* fileFaultName(FileFault f);
bool fileFaultFromName(const std::string& name, FileFault& f);
bool fileFaultNeedsNobody(FileFault f);

// What one job left: on paper, on the line, and told.
struct Effects {
    int receiptsComplete = 0, receiptsIncomplete = 0;
    std::vector<long> receiptNumbers;
    int cashIn = 0, cashOut = 0, copies = 0, xReports = 0, drawer = 0;
    int strays = 0; // receipts of no job
};
// The documents and printer requests of one job's window. Receipts count
// when they sell the receipt job's articles and their body is not the next
// job's.
Effects effectsOf(const std::vector<fpsim::TapeDocument>& docs, const std::vector<fpsim::Event>& events,
                  const std::vector<std::string>& receiptBody, bool countStrays);

struct Judged {
    soak::Outcome outcome = soak::Outcome::LostUnsaid;
    std::string verdict; // kvitor-send's verdict: carried_out, partly, ...
    std::string why;
};
// By the rules of the sweep: carried_out needs every line's effect on the
// tape once; partly needs the receipt printed once; not_carried_out needs
// nothing of the job printed and no cash moved; uncertain needs no receipt
// printed (for a job without a receipt it is true either way); a job still
// waiting, or whose file stayed, has told nothing.
Judged judgeJob(JobKind kind, const Effects& e, bool removed, const std::string& errorLog);

// One step of a case: a fault at the k-th request from the job's start, as
// fpsim counts them (kvitor's requests after a restart included).
struct Strike {
    Fault fault = Fault::Drop;
    int k = 1;
    bool silentAtRestart = false; // with Kill: the printer silent when kvitor starts again
    int cmd = 0; // when not 0: the first request with this command code instead of the k-th
};

struct Scenario {
    std::string label;  // the dimension: "after", "files", "double"
    JobKind kind = JobKind::Receipt;
    std::vector<Strike> strikes; // in the order of k
    FileFault file = FileFault::None;
    std::string name() const;
};

struct KindBaseline {
    bool ok = false;
    std::string error;
    std::vector<fpsim::Event> requests; // of the job, in a clean run
    int closeAt = 0;                    // 1-based request of the receipt's close (56), 0 without one
    std::vector<std::string> receiptBody, nextBody;
};
KindBaseline measureKind(JobKind kind, const Settings& settings);

struct ScenarioResult {
    Scenario scenario;
    bool ran = false;
    std::string error;
    std::string struck; // "<cmd> <data>" of each strike
    std::string startNote; // kvitor did not start again beside the broken file (then mended)
    JobReport job, next;
    Judged jobJudged, nextJudged;
    soak::Outcome outcome = soak::Outcome::LostUnsaid;
    std::vector<fpsim::Event> events;
    std::string tape;
    double seconds = 0;
};
ScenarioResult runScenario(const Scenario& scenario, const Settings& settings, const KindBaseline& baseline);

// The random run: one stream of jobs through one kvitor and printer, each job
// of a random kind, struck (or not) by random faults, kills and file faults.
struct RandomJob {
    int stream = 0, index = 0;
    JobKind kind = JobKind::Receipt;
    std::string faults; // what struck it, in words
    std::string startNote;
    bool removed = false;
    std::string errorLog;
    Judged judged;
    double seconds = 0;
    std::vector<fpsim::Event> events;
    std::string tapePart;
};
struct RandomStreamResult {
    std::vector<RandomJob> jobs;
    std::string error;
};
// Receipt bodies come from the baselines (by kind).
RandomStreamResult runRandomStream(int stream, std::uint64_t seed, int jobs, const Settings& settings,
                                   const std::vector<KindBaseline>& baselines);

} // namespace sweep
