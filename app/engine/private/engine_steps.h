// The engine's steps under the names kvitor's windows have always given
// them; the members of Engine::instance() call them, and the engine's own
// files and tests call them directly.
#pragma once

#include "job_outcome.h"
#include "kasalink.h"

#include <optional>

namespace kvitor {

// The ReplyCallback passed with every printer command after start-up: keeps
// the status table, the tax rates, the sum due and the last reply, and
// rewrites "error.log".
void KASALINK_CALL PrinterReply(CmdReply* reply);

void Timer1Timer();
void N3Click();
void N4Click();
void N10Click();
void Z1Click();
void N8Click();
void N9Click();
void N11Click();
bool JobWaiting();
// The outcome so far of the job that waits: its receipt Unresolved while the
// printer is silent, or awaitingOperator while its Z report's dialog is
// open. Nothing when no job waits.
std::optional<JobOutcome> WaitingJobOutcome();
// Runs the pending operations in the order cash, articles report, date and
// time, Z report. Called by the tick when PosCount is above 0.
void RunPendingOperations();
bool CheckPrinterStatus();

} // namespace kvitor
