// What the job engine needs of kvitor's windows. The application shell
// implements it over its control layer; engine tests implement it in memory.
#pragma once

#include "job_outcome.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kvitor {

// The four modes of the confirmation and input dialog.
enum class DialogMode { ZReport, Clock, Cash, Articles };

// The operator's operations of the tray menu, as the printer carries them out.
enum class ServiceOperation { XReport, ZeroReceipt, CancelReceipt, Cash, ArticlesReport, DateTime, ZReport, PeriodReport };

// What one operation of the operator came to at the printer: the replies of
// its commands folded together. Told to the host when a menu item's
// operation is done, and when the tick has run what the dialog confirmed.
struct OperationOutcome {
    ServiceOperation operation = ServiceOperation::XReport;
    int answered = 0;    // commands the printer answered
    int notSent = 0;     // commands the link library refused for their arguments
    bool noLink = false; // the port could not be opened, or the printer stayed silent or garbled
    std::array<std::uint8_t, 6> statusBytes{}; // status bytes of the answered commands, OR-ed
};

class EngineHost {
public:
    virtual ~EngineHost() = default;
    virtual std::string dataFileText() const = 0; // current text of DataFile
    virtual bool windowsCodePage() const = 0;     // CheckBox1, "Код Windows"
    virtual bool pricesWithoutVat() const = 0;    // CheckBox2, " Ціни без ПДВ"
    virtual bool trayActive() const = 0;          // mdTray1 active
    virtual void showMainWindow() = 0;
    virtual void hideMainWindow() = 0;
    virtual void setPollingTimer(bool on) = 0; // Timer1
    // Shows the dialog in a mode. The clock mode presets the dialog's date
    // and time fields with the computer's local date and time.
    virtual void showDialog(DialogMode mode) = 0;
    // An operation of the operator is done (whatever the printer made of it).
    virtual void operationFinished(const OperationOutcome&) {}
    // A job ended (of the data file or of the HTTP interface), whatever its
    // outcome; "error.log" says the same.
    virtual void jobEnded(const JobOutcome&) {}
    // error.log could not be written (the reason), or can be again (empty):
    // the job's file stays until it is. Shown to the operator.
    virtual void showLogProblem(const std::string& reason) { (void)reason; }
    // A stop was asked for (Engine::requestStop) and the engine is at a safe
    // point between two printer commands: end the process now. Everything a
    // restart needs is on the disk already (the journal is written before
    // each step); the port and the locks go with the process.
    virtual void endProgramNow() { std::_Exit(0); }
};

} // namespace kvitor
