// The job engine, one object: the polling tick, the reply callback, the
// service operations of the tray menu, the job in progress, the printer's
// status table, the journal, the pending operator operations and the
// clock. kvitor's windows and its HTTP interface reach it only through the
// members below; everything else of the engine is its own.
//
// One printer per process is the design (the port and the data file are
// locked per machine): there is one Engine, Engine::instance(), because the
// printer's reply callback gets nothing but the reply record and must still
// reach it. The engine runs on a thread of its own (EngineWorker, in
// engine_worker.h): the windows and the HTTP interface give it their work as
// tasks, one at a time, and hear of it through EngineHost (whose actions the
// host carries to its GUI thread). Each member returns when its printer
// commands are done (every command waits up to about five seconds for the
// printer; a failing command is repeated at most twice), and is called on
// the engine's thread only, except where it says otherwise: snapshot(),
// JobWaiting(), waitingJobOutcome(), subscribe(), unsubscribe() and
// requestStop() may be called from any thread. Before a thread binds the
// engine (bindToThisThread), the thread that calls it is its thread.
#pragma once

#include "engine_clock.h"
#include "engine_host.h"
#include "job_outcome.h"
#include "kasalink.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kvitor {

struct JobIdentity;

// What kvitor's settings give the engine at start-up.
struct EngineSettings {
    std::string dataFile;                  // the data file path: the job file, and the folder of "error.log"
    std::int32_t portNumber = 1;           // COMn
    std::int32_t portSpeed = 19200;
    std::string operatorPassword = "5286"; // four digits
    // A job's Z line runs the daily Z report without asking the operator
    // (ZUNATTENDED=1: the day is closed from the sales program at night).
    bool unattendedZReport = false;
    // A job file found at start-up that the journal has never seen is carried
    // out when kvitor takes it at most this long after the file's time
    // (STARTJOBAGE); older, it is told LEFTOVER. 0: never carried out.
    std::chrono::seconds startJobAge{60};
    // A receipt sends only what the printer needs (FAST=1): no status request
    // where the last reply told the status, no article read where the engine
    // knows the printer's record, no reprice where the price is the same.
    // The outcome, "error.log" and the tape are those of the default series.
    bool fastReceipts = false;
};

// What the engine knows of the printer and of its own work, for the status
// line, the tray and the HTTP status page.
struct EngineSnapshot {
    bool printerReady = false;           // the printer answered at start-up, and the program polls
    std::uint32_t replyCount = 0;        // replies delivered since start-up
    std::uint32_t lastStatusWord = 0;    // StatusWord of the last reply (link bits 24 to 26)
    std::int32_t lastCommand = 0;        // the command of that reply
    std::string lastReplyText;           // the reply text of the last command other than 74 and 49
    std::array<std::uint8_t, 6> statusBytes{}; // the status of the last reply the printer vouched for
    std::array<std::int32_t, 4> taxRates{};    // whole percent of А, Б, В, Г
    bool jobWaiting = false;             // a job waits for the printer, the operator or its log
    std::string logProblem;              // why "error.log" cannot be written; empty when it can
    std::string jobFile;                 // the bound data file path
    std::string dataFileFolder;          // its folder, with the trailing separator
    std::int32_t portNumber = 1;
    // The operations the dialog asks for; the dialog is open while `dialogShown`.
    bool dialogShown = false;
    bool zReportPending = false, clockPending = false, cashPending = false, articlesPending = false;

    bool linkFault() const;
    bool statusBit(int byte, int bit) const { return (statusBytes[static_cast<std::size_t>(byte)] >> bit) & 1; }
};

// The operator's answer to the dialog that the engine asked for.
struct DialogAnswer {
    bool yes = false;                   // "Так"; "Ні" cancels every operation the dialog asked for
    double cashAmount = 0.0;            // cash in (+) or out (-); 0 sends nothing
    char reportKind = ' ';              // the articles report: 'S', 'P' or 'G'
    std::string clockDate, clockTime;   // the clock: "DD-MM-YY", "HH:MM:SS"
    bool period = false;                // in the Z report's dialog: the report of a period instead
    std::string firstDate, lastDate;    // the period: "DDMMYY"
};

// What the start-up check found (90 over its own opening of the link).
struct StartUpCheck {
    bool portOpened = false;
    bool printerAnswered = false; // with a non-empty reply text
};

// Told of every job's outcome as the journal records it.
using OutcomeObserver = std::function<void(const JobIdentity& identity, const JobOutcome& outcome)>;

class Engine {
public:
    // The one engine of the process.
    static Engine& instance();

    // Asks that the program end at the engine's next safe point: before the
    // next printer command of a job or an operation, the program ends as if
    // it were stopped there (the journal settles the job at the next start,
    // told INTERRUPTED); a long job does not keep it running. Idle, nothing
    // happens here: the caller ends the program as "Вихід" does. Safe to
    // call from a signal handler.
    static void requestStop();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- Start-up
    void setHost(EngineHost* host);
    void configure(const EngineSettings& settings);
    // Fixes the job file binding and the folder of "error.log".
    void bindJobFile(const std::string& path);
    // Reads the journal: a job an earlier run left in progress is resolved
    // with the printer at the first tick; a data file left over that was
    // never begun is told (LEFTOVER=1) and deleted, not carried out.
    void recoverAtStartUp();
    // Asks the printer for its diagnostic information (90); the printer is
    // ready when it answered.
    StartUpCheck checkPrinterAtStartUp();
    // The tax rates (97), for prices given without VAT.
    void readTaxRates();
    // Polling stops (the operator's "Зупинити") or starts again.
    void setPrinterReady(bool ready);

    // --- Jobs
    // Timer1's handler, once a second: a waiting job, the pending service
    // operations, then the data file's job.
    void Timer1Timer();
    // A job given as a data file's bytes (the HTTP interface), carried out
    // exactly as a job file's; returns what "error.log" would hold after it.
    // `key` names the job in the journal, so that its record is never taken
    // for another job of the same lines (an HTTP job's idempotency key).
    std::string submitJob(const std::string& bytes, const std::string& key = std::string());
    // True while a job waits: for the printer (silent while its receipt may
    // be open), for the operator's answer to its Z report, or for its log.
    // Any thread (from another one: as of the last publishSnapshot).
    bool JobWaiting() const;
    // The outcome so far of the job that waits; nothing when none waits.
    // Any thread (from another one: as of the last publishSnapshot).
    std::optional<JobOutcome> waitingJobOutcome() const;
    // Every job's outcome, told on the engine's thread; the number given
    // back removes the observer. Any thread.
    int subscribe(OutcomeObserver observer);
    void unsubscribe(int subscription);

    // --- The operator's operations
    void N3Click();  // "Х - звіт": X report
    void N4Click();  // "Нульовий чек": zero receipt
    void N10Click(); // "Обнулити чек": cancel an open receipt
    // These ask the dialog first; the tick runs them after "Так".
    void Z1Click();  // "Z - звіт"
    void N8Click();  // "Корегування часу"
    void N9Click();  // "Внесення / Вилучення"
    void N11Click(); // "Звіти по актикулах"
    void answerDialog(const DialogAnswer& answer);

    // --- The printer's state
    // One status request over its own opening of the link, for the tray's
    // picture of the printer; "error.log" is not touched. True when the
    // printer answered (and while a job or an operation runs).
    bool CheckPrinterStatus();
    // The state now on the engine's thread; on any other thread a copy of
    // it as the engine last published it (after each task of its worker,
    // and before each action it asks of its host).
    EngineSnapshot snapshot() const;

    // --- Threads
    // The calling thread becomes the engine's own (false: none is), and the
    // state now is published for the others.
    void bindToThisThread(bool bind = true);
    // Engine's thread: copies the state for the other threads' snapshot().
    void publishSnapshot();

    // --- For tests: the engine as right after the program started.
    void reset();
    void setClock(EngineClock& clock);

private:
    Engine();
};

} // namespace kvitor
