// The service operations of the tray menu (and of the X, Z, N, F lines of a
// job): the immediate ones send at once; the pending ones ask the dialog
// first and run at the tick.
//
// Every command here that prints or moves money (the reports, the zero
// receipt, the cash operation) is not repeated after silence: a printer that
// lost its power has forgotten the last SEQ and would carry it out again.
// While a job waits with its receipt possibly open on the printer, the
// operations that would touch that receipt or print beside it wait: they
// send nothing, and the operator is told why.
#include "engine_internal.h"
#include "engine_state.h"

namespace kvitor {
using namespace engine_internal;

namespace {

// A job waits for the printer with its receipt possibly open.
bool JobReceiptWaits() {
    const auto& active = State().active;
    return active && active->receipt && active->outcome.receipt == JobOutcome::Receipt::Unresolved;
}

// Tells the operator that the operation sent nothing because a job's receipt
// waits: nothing answered, and the bit of an open fiscal receipt, which no
// reply set (an operation with answered 0 has no status of its own).
void TellJobReceiptWaits(ServiceOperation operation) {
    OperationOutcome outcome;
    outcome.operation = operation;
    outcome.statusBytes[2] = 1u << 3;
    if (EngineHost* host = Host()) host->operationFinished(outcome);
}

// A menu item while a job's receipt waits: told, and false.
bool MayTouchThePrinter(ServiceOperation operation) {
    if (!JobReceiptWaits()) return true;
    if (OperationDepth() == 0) TellJobReceiptWaits(operation);
    return false;
}

} // namespace

void N3Click() {
    if (!MayTouchThePrinter(ServiceOperation::XReport)) return;
    Operation operation;
    // From the tray menu the operator hears the outcome; from a job's line the job's log tells it.
    OutcomeCollector outcome(ServiceOperation::XReport, OperationDepth() == 1);
    Program.ActiveCallback = PrinterReply;
    LinkGroup link;
    Send([] { FiscalClosure(nullptr, Cb(), 0, Program.OperatorPassword.c_str(), '2'); }, Repeat::NotAfterSilence);
}

void N4Click() {
    if (!MayTouchThePrinter(ServiceOperation::ZeroReceipt)) return;
    Operation operation;
    OutcomeCollector outcome(ServiceOperation::ZeroReceipt, OperationDepth() == 1);
    Program.ActiveCallback = PrinterReply;
    // Windows code page 1251: "НУЛЬОВИЙ ЧЕК" and "ЗВІРТЕ ДАТУ ТА ЧАС".
    static const char* const lines[4] = {
        "            ",
        "             \xCD\xD3\xCB\xDC\xCE\xC2\xC8\xC9 \xD7\xC5\xCA",
        "          \xC7\xC2\xB2\xD0\xD2\xC5 \xC4\xC0\xD2\xD3 \xD2\xC0 \xD7\xC0\xD1",
        "            ",
    };
    LinkGroup link;
    Send([] { OpenNonfiscalReceipt(nullptr, Cb(), 0); }, Repeat::NotAfterSilence);
    for (const char* line : lines) Send([&] { PrintNonfiscalText(nullptr, Cb(), 0, line); }, Repeat::NotAfterSilence);
    GetStatus0();
    Send([] { CloseNonfiscalReceipt(nullptr, Cb(), 0); }, Repeat::NotAfterSilence);
    GetStatus0();
}

void N10Click() {
    if (!MayTouchThePrinter(ServiceOperation::CancelReceipt)) return;
    Operation operation;
    OutcomeCollector outcome(ServiceOperation::CancelReceipt, OperationDepth() == 1);
    Program.ActiveCallback = PrinterReply;
    LinkGroup link;
    ClearOpenReceipts(true);
}

namespace {
void AskDialog(bool& flag, DialogMode mode) {
    flag = true;
    Program.DialogShown = true;
    if (EngineHost* host = Host()) {
        host->hideMainWindow();
        host->showDialog(mode);
    }
}
} // namespace


bool engine_internal::ZReportQueued() { return State().zReportQueued; }

std::optional<std::optional<LineFailure>> engine_internal::TakeZReportResult() {
    std::optional<std::optional<LineFailure>> result = State().zReportResult;
    State().zReportResult.reset();
    return result;
}

std::optional<LineFailure> engine_internal::DailyZReport(bool tell) {
    const std::string& pwd = Program.OperatorPassword;
    Program.ActiveCallback = PrinterReply;
    OutcomeCollector outcome(ServiceOperation::ZReport, tell);
    std::optional<LineFailure> failure;
    const auto note = [&](CommandResult result, int command) {
        if (result != CommandResult::Done && !failure) failure = FailureOf(result, 0, command);
    };
    LinkGroup link;
    if (!link.open()) note(CommandResult::NotSent, 0);
    note(Send([&] { FiscalClosure(nullptr, Cb(), 0, pwd.c_str(), '0'); }, Repeat::NotAfterSilence), 69);
    note(Send([&] { DeleteArticle(nullptr, Cb(), 0, 0, pwd.c_str()); }), 107);
    return failure;
}

void engine_internal::QueueZReport() {
    // Unattended, the job runs its Z report itself once its other lines are done.
    if (State().unattendedZReport) return;
    State().zReportResult.reset(); // a report of the menu's is not this job's
    if (Program.DialogShown) State().zReportQueued = true;
    else Z1Click();
}

void engine_internal::ShowQueuedZReport() {
    if (!State().zReportQueued || Program.DialogShown) return;
    State().zReportQueued = false;
    Z1Click();
}

void Z1Click() { AskDialog(Program.ZReportPending, DialogMode::ZReport); }
void N8Click() { AskDialog(Program.DateTimePending, DialogMode::Clock); }
void N9Click() { AskDialog(Program.CashPending, DialogMode::Cash); }
void N11Click() { AskDialog(Program.ArticleReportPending, DialogMode::Articles); }

void RunPendingOperations() {
    ProgramState& s = Program;
    // Before "Так" or "Ні" the operations lack their inputs: they wait.
    if (s.DialogShown) return;
    if (JobReceiptWaits()) {
        // They stay pending, and run once the job's receipt is settled.
        if (s.CashPending) TellJobReceiptWaits(ServiceOperation::Cash);
        if (s.ArticleReportPending) TellJobReceiptWaits(ServiceOperation::ArticlesReport);
        if (s.DateTimePending) TellJobReceiptWaits(ServiceOperation::DateTime);
        if (s.ZReportPending)
            TellJobReceiptWaits(s.PeriodReport ? ServiceOperation::PeriodReport : ServiceOperation::ZReport);
        return;
    }
    Operation operation;
    const std::string& pwd = s.OperatorPassword;
    if (s.CashPending) {
        {
            OutcomeCollector outcome(ServiceOperation::Cash, true);
            LinkGroup link;
            GetStatus0();
            Send([] { ServiceInputOutput(nullptr, Cb(), 0, Program.ItemPrices[1]); }, Repeat::NotAfterSilence);
            GetStatus0();
        }
        s.CashPending = false;
    }
    if (s.ArticleReportPending) {
        s.ActiveCallback = PrinterReply;
        {
            OutcomeCollector outcome(ServiceOperation::ArticlesReport, true);
            LinkGroup link;
            Send([&] { ArticulsReport(nullptr, Cb(), 0, pwd.c_str(), static_cast<unsigned char>(s.ReportKind)); },
                 Repeat::NotAfterSilence);
        }
        s.ReportKind = ' ';
        s.ArticleReportPending = false;
    }
    if (s.DateTimePending) {
        {
            OutcomeCollector outcome(ServiceOperation::DateTime, true);
            LinkGroup link;
            GetStatus0();
            Send([&] { SetDateTime(nullptr, Cb(), 0, s.InputText1.c_str(), s.InputText2.c_str()); });
        }
        s.DateTimePending = false;
    }
    if (s.ZReportPending) {
        if (s.PeriodReport) {
            OutcomeCollector outcome(ServiceOperation::PeriodReport, true);
            LinkGroup link;
            // The operator chose the period report in the Z report's dialog.
            const CommandResult result = Send(
                [&] { PrintReportByDate(nullptr, Cb(), 0, pwd.c_str(), s.InputText1.c_str(), s.InputText2.c_str()); },
                Repeat::NotAfterSilence);
            State().zReportResult = result == CommandResult::Done ? std::optional<LineFailure>()
                                                            : std::optional<LineFailure>(FailureOf(result, 0, 94));
        } else {
            State().zReportResult = DailyZReport(true);
        }
        s.PeriodReport = false;
        s.ZReportPending = false;
    }
}

} // namespace kvitor
