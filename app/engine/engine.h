// The job engine's entry points: the polling tick, the reply callback and the
// service operations of the tray menu. All run on the GUI thread; each one
// returns when its printer commands are done (every command waits up to about
// five seconds for the printer; a failing command is repeated at most twice).
#pragma once

#include "job_outcome.h"
#include "kasalink.h"
#include "program_state.h"

#include <optional>

namespace kvitor {

// Timer1's handler, once a second: the pending service operations, then the
// data file's job. Switches Timer1 off while the job runs and on again after.
void Timer1Timer();

// The ReplyCallback passed with every printer command after start-up: keeps
// StatusBits, TaxRates, SumDue and LastReplyText, and rewrites "error.log".
void KASALINK_CALL PrinterReply(CmdReply* reply);

// Immediate service operations (tray menu, or X, N, F lines of a job).
void N3Click();  // "Х - звіт": X report
void N4Click();  // "Нульовий чек": zero receipt
void N10Click(); // "Обнулити чек": cancel an open receipt

// Pending service operations: set the flag, hide the main window, show the
// dialog in the operation's mode. The tick runs them after "Так".
void Z1Click();  // "Z - звіт" (also the Z line of a job)
void N8Click();  // "Корегування часу"
void N9Click();  // "Внесення / Вилучення"
void N11Click(); // "Звіти по актикулах"

// True while a job waits for the printer, which fell silent while the job's
// receipt was open: its file stays until the printer answers and the
// receipt is finished or cancelled. The tray can show it.
bool JobWaiting();
// The outcome so far of the job that waits: its receipt Unresolved while the
// printer is silent, or awaitingOperator while its Z report's dialog is
// open. Nothing when no job waits.
std::optional<JobOutcome> WaitingJobOutcome();

// Runs the pending operations in the order cash, articles report, date and
// time, Z report. Called by the tick when PosCount is above 0.
void RunPendingOperations();

// Asks the printer for its status (one GetStatus over its own opening of
// the link), for the tray's picture of the printer; "error.log" is not
// touched. True when the printer answered (and while a job or an operation
// runs, when it does nothing).
bool CheckPrinterStatus();

} // namespace kvitor
