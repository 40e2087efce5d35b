// The Engine's members: the narrow way in for kvitor's windows and its HTTP
// interface. The steps themselves live in the files named for them (tick,
// job_run, receipt, service_operations, reply_log); their state lives in the
// engine's one state (engine_state.h).
#include "engine.h"

#include "engine_internal.h"
#include "engine_state.h"
#include "reply_log.h"
#include "printer_counters.h"
#include "reply_trace.h"
#include "submitted_job.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kvitor {
using namespace engine_internal;

namespace {

constexpr std::uint32_t kLinkBits = KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY;

// The reply of the start-up check (90): the printer is there when it says who it is.
void KASALINK_CALL StartUpReply(CmdReply* reply) {
    // Each reply is traced and counted, whatever its command, before those other than 90 are
    // passed over.
    if (reply) TraceReply(*reply);
    if (reply) CountReply(*reply);
    if (!reply || reply->Command != 90) return;
    // Only ever sets the flag; checkPrinterAtStartUp clears it before asking.
    if (reply->ReplyText && reply->ReplyText[0] != '\0') Program.PrinterReady = true;
}

} // namespace

// The steady clock does not jump when the system time is set, so intervals measured with it stay
// right.
EngineClock& SystemClock() {
    struct Steady : EngineClock {
        TimePoint now() const override { return std::chrono::steady_clock::now(); }
        void sleepFor(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
    };
    static Steady clock;
    return clock;
}

// The status word says something about the link only after a reply has come, hence the test of the
// count.
bool EngineSnapshot::linkFault() const { return replyCount > 0 && (lastStatusWord & kLinkBits) != 0; }

Engine::Engine() = default;

namespace {
// Lock-free, so that a signal handler may set it.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
} // namespace

// Only raises the flag. The program ends when EndIfStopRequested is next called; nothing here
// lowers the flag again.
void Engine::requestStop() { g_stopRequested.store(true); }

namespace {

// The engine's thread; none (the default id): whoever calls it.
std::atomic<std::thread::id> g_engineThread{};

// While no thread is bound, every caller counts as the engine's thread and reads the live state.
bool OnEngineThread() {
    const std::thread::id bound = g_engineThread.load();
    return bound == std::thread::id{} || bound == std::this_thread::get_id();
}

// What the other threads read: the state as last published.
struct Published {
    // Guards both members below, which publishSnapshot writes and other threads read.
    std::mutex mutex;
    EngineSnapshot snapshot;
    std::optional<JobOutcome> waiting;
};
Published& ThePublished() {
    static Published published;
    return published;
}

// The observers are added and removed from any thread, told on the engine's.
std::mutex& ObserversMutex() {
    static std::mutex mutex;
    return mutex;
}

// Reads the engine's state without a lock, so once a thread is bound it may run on that thread
// alone.
EngineSnapshot LiveSnapshot() {
    const ProgramState& s = Program;
    EngineSnapshot snap;
    snap.printerReady = s.PrinterReady;
    snap.replyCount = s.ReplyCount;
    snap.lastStatusWord = s.LastStatusWord;
    snap.lastCommand = s.LastCommand;
    snap.lastReplyText = s.LastReplyText;
    snap.statusBytes = s.StatusBits.bytes;
    snap.taxRates = s.TaxRates;
    snap.jobWaiting = kvitor::JobWaiting();
    // A problem of the error log comes first; the journal's shows only while the error log has
    // none.
    snap.logProblem = ErrorLogProblem().empty() ? State().journalProblem : ErrorLogProblem();
    snap.jobFile = s.JobFile;
    snap.dataFileFolder = s.DataFileFolder;
    snap.portNumber = s.PortNumber;
    snap.dialogShown = s.DialogShown;
    snap.zReportPending = s.ZReportPending;
    snap.clockPending = s.DateTimePending;
    snap.cashPending = s.CashPending;
    snap.articlesPending = s.ArticleReportPending;
    return snap;
}

} // namespace

namespace engine_internal {
// Hands out a copy made under the mutex, so the observers can be called with it released and may
// themselves subscribe or unsubscribe. One removed in the meantime may still be called from the
// copy.
std::vector<std::pair<int, OutcomeObserver>> Observers() {
    std::lock_guard lock(ObserversMutex());
    return State().observers;
}
} // namespace engine_internal

namespace engine_internal {
void EndIfStopRequested() {
    if (!g_stopRequested.load()) return;
    // The host decides how to end. Without one, _Exit ends the process at once, running no
    // destructors or exit handlers.
    if (EngineHost* host = Host()) host->endProgramNow();
    else std::_Exit(0);
}
} // namespace engine_internal

Engine& Engine::instance() {
    static Engine engine;
    return engine;
}

// Keeps the pointer only: the host must live as long as it is set here.
void Engine::setHost(EngineHost* host) { Program.Host = host; }

void Engine::configure(const EngineSettings& settings) {
    bindJobFile(settings.dataFile);
    Program.PortNumber = settings.portNumber;
    Program.PortSpeed = settings.portSpeed;
    Program.OperatorPassword = settings.operatorPassword;
    // The callback that readTaxRates hands to the printer call; checkPrinterAtStartUp swaps it for
    // a while and puts it back.
    Program.ActiveCallback = &PrinterReply;
    State().unattendedZReport = settings.unattendedZReport;
    State().startJobAge = settings.startJobAge;
    State().fastReceipts = settings.fastReceipts;
}

void Engine::bindJobFile(const std::string& path) { BindJobFile(path); }

void Engine::recoverAtStartUp() { RecoverAtStartUp(); }

StartUpCheck Engine::checkPrinterAtStartUp() {
    StartUpCheck check;
    // Cleared first, so that an earlier answer is not taken for one to this check.
    Program.PrinterReady = false;
    Program.ActiveCallback = &StartUpReply;
    // Opening fails with -1. The question is still put and the port closed; the result keeps the
    // two findings apart.
    check.portOpened = InitFPport(Program.PortNumber, Program.PortSpeed) != -1;
    GetDiagnosticInfo(nullptr, Program.ActiveCallback, 0, -1);
    CloseFPport();
    Program.ActiveCallback = &PrinterReply;
    // StartUpReply must have run by now, since its flag is the only sign of an answer. The flag
    // keeps its value after the check.
    check.printerAnswered = Program.PrinterReady;
    return check;
}

void Engine::readTaxRates() {
    InitFPport(Program.PortNumber, Program.PortSpeed);
    GetCurrentTaxRates(nullptr, Program.ActiveCallback, 0);
    CloseFPport();
}

void Engine::setPrinterReady(bool ready) { Program.PrinterReady = ready; }

void Engine::Timer1Timer() { kvitor::Timer1Timer(); }

std::string Engine::submitJob(const std::string& bytes, const std::string& key) { return RunSubmittedJob(bytes, key); }

bool Engine::JobWaiting() const {
    // The namespace is spelled out because the bare name would find this member and call it
    // without end. Other threads get the last published value, which may be older than the live
    // one.
    if (OnEngineThread()) return kvitor::JobWaiting();
    std::lock_guard lock(ThePublished().mutex);
    return ThePublished().snapshot.jobWaiting;
}

std::optional<JobOutcome> Engine::waitingJobOutcome() const {
    if (OnEngineThread()) return kvitor::WaitingJobOutcome();
    std::lock_guard lock(ThePublished().mutex);
    return ThePublished().waiting;
}

int Engine::subscribe(OutcomeObserver observer) {
    std::lock_guard lock(ObserversMutex());
    EngineState& e = State();
    // Raised before use, so an id is not given out twice until reset starts the state afresh.
    const int id = ++e.lastSubscription;
    e.observers.emplace_back(id, std::move(observer));
    return id;
}

void Engine::unsubscribe(int subscription) {
    std::lock_guard lock(ObserversMutex());
    auto& list = State().observers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == subscription) {
            // Erasing makes the iterator invalid, so the loop must end here. An unknown id changes
            // nothing.
            list.erase(it);
            return;
        }
    }
}

void Engine::N3Click() { kvitor::N3Click(); }
void Engine::N4Click() { kvitor::N4Click(); }
void Engine::N10Click() { kvitor::N10Click(); }
void Engine::Z1Click() { kvitor::Z1Click(); }
void Engine::N8Click() { kvitor::N8Click(); }
void Engine::N9Click() { kvitor::N9Click(); }
void Engine::N11Click() { kvitor::N11Click(); }

// Closes the dialog and turns its answer into the fields that the pending operations read. A "no"
// drops all four of them.
void Engine::answerDialog(const DialogAnswer& a) {
    ProgramState& s = Program;
    s.DialogShown = false;
    s.InputText1.clear();
    s.InputText2.clear();
    if (!a.yes) {
        s.ZReportPending = false;
        s.DateTimePending = false;
        s.CashPending = false;
        s.ArticleReportPending = false;
        return;
    }
    // "Так" opens the gate of the pending operations at the next tick.
    s.PosCount = 1;
    // Cash, articles and clock each cancel a Z report pending beside them, so the period branch at
    // the end is reached only when the report is pending alone. With the clock and a Z report both
    // pending, the texts stay the date and time and are not overwritten by a period's dates.
    if (s.CashPending) {
        s.ZReportPending = false;
        s.ItemPrices[1] = a.cashAmount;
        if (a.cashAmount == 0.0) {
            // Nothing to book: nothing is sent.
            s.PosCount = 0;
            s.CashPending = false;
        }
    }
    if (s.ArticleReportPending) {
        s.ZReportPending = false;
        s.ReportKind = a.reportKind;
    }
    if (s.DateTimePending) {
        s.ZReportPending = false;
        s.InputText1 = a.clockDate;
        s.InputText2 = a.clockTime;
    }
    if (s.ZReportPending && a.period) {
        s.InputText1 = a.firstDate;
        s.InputText2 = a.lastDate;
        s.PeriodReport = true;
    }
}

bool Engine::CheckPrinterStatus() { return kvitor::CheckPrinterStatus(); }

EngineSnapshot Engine::snapshot() const {
    if (OnEngineThread()) return LiveSnapshot();
    std::lock_guard lock(ThePublished().mutex);
    return ThePublished().snapshot;
}

void Engine::publishSnapshot() {
    // Gathered before the mutex is taken, so readers wait only while the two values are moved in.
    // Both change under one lock and belong to the same moment.
    EngineSnapshot snap = LiveSnapshot();
    std::optional<JobOutcome> waiting = kvitor::WaitingJobOutcome();
    std::lock_guard lock(ThePublished().mutex);
    ThePublished().snapshot = std::move(snap);
    ThePublished().waiting = std::move(waiting);
}

void Engine::bindToThisThread(bool bind) {
    // Published before the thread is bound: from then on other threads read the published copy,
    // which must already be filled. Unbinding sends every thread back to the live state.
    if (bind) publishSnapshot();
    g_engineThread.store(bind ? std::this_thread::get_id() : std::thread::id{});
}

void Engine::reset() {
    std::lock_guard lock(ObserversMutex());
    // The whole state is replaced, observers, settings and clock included, hence the observers'
    // mutex. The stop flag, the bound thread and the published copy lie outside it and stay as
    // they are.
    State() = EngineState{};
}

// Only the address is kept, so the clock must outlive its use by the engine.
void Engine::setClock(EngineClock& clock) { State().clock = &clock; }

} // namespace kvitor
