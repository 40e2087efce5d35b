// The engine's one state: everything the job engine keeps between two calls,
// in one object. There is one, because one printer per process is the
// design and the printer's reply callback gets nothing but the reply record;
// `Program` names its part that kvitor's windows have always shared with
// the engine. Engine::reset() makes it as new.
#pragma once

#include "engine.h"
#include "engine_seams.h"
#include "job_run.h"
#include "program_state.h"
#include "reply_log.h"

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kvitor {

struct EngineState {
    ProgramState program;

    // --- Jobs (job_run.cpp)
    std::optional<engine_internal::ActiveJob> active; // waits for the printer or the operator
    std::optional<JobIdentity> done;                  // told, but its file could not be deleted
    std::optional<JournalRecord> interrupted;         // in progress in the journal at start-up
    // A job file found at start-up and left for the first tick to judge:
    // carried out while still fresh, else told LEFTOVER.
    struct StartFile {
        JobIdentity identity;
        bool seen = false; // the journal knows a job of this identity
    };
    std::optional<StartFile> startFile;
    // The outcome lines of file jobs abandoned (deleted or replaced while
    // they waited) since the last job of the data file that ended otherwise,
    // each "ABANDONED=<its lines>" with CR LF: kept at the top of every
    // write of "error.log" until the job after that one begins.
    std::vector<std::string> abandonedJobs;
    bool abandonedJobsTold = false; // a later job's final log has held them
    std::vector<std::pair<int, OutcomeObserver>> observers;
    int lastSubscription = 0;

    // --- The printer's last reply, as the callback kept it (reply_log.cpp)
    engine_internal::Reply lastReply;

    // --- Sending (printer_calls.cpp)
    bool sendingStopped = false; // the operation met silence through the repeats
    int operationDepth = 0;
    OperationOutcome* collecting = nullptr;

    // Why the journal could not be written last; empty while it can.
    std::string journalProblem;

    // --- "error.log" (reply_log.cpp)
    ErrorLogState log;
    std::string* logCapture = nullptr; // a job of the HTTP interface is told in its answer
    std::uint64_t logWrites = 0;

    // --- The Z report of a job's Z line (service_operations.cpp)
    bool zReportQueued = false;
    std::optional<std::optional<LineFailure>> zReportResult;

    // --- Time, and the points where tests reach in (engine_seams.h)
    EngineClock* clock = &SystemClock();
    JobOutcomeObserver onJobOutcome = nullptr;
    JobFileRemover removeJobFile = RemoveJobFileFromDisk;
    std::chrono::milliseconds waitingProbeInterval{10000};

    // --- Settings of "kvitor.ini" beyond the Program's (Engine::configure)
    bool unattendedZReport = false;
    std::chrono::seconds startJobAge{60};
    bool fastReceipts = false;

    // --- What the engine knows of the printer's article table since the
    // start (FAST=1; receipt.cpp): the records it read or programmed itself,
    // forgotten at every reply it did not expect (reply_log.cpp).
    std::map<std::int32_t, engine_internal::KnownArticle> knownArticles;
    bool articleStep = false; // the receipt sends its own 107 requests now
};

// The one state.
EngineState& State();

} // namespace kvitor
