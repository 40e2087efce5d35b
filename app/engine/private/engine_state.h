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
};

// The one state.
EngineState& State();

} // namespace kvitor
