// What the job engine needs of kvitor's windows. The application shell
// implements it over its control layer; engine tests implement it in memory.
#pragma once

#include <string>

namespace kvitor {

// The four modes of the confirmation and input dialog.
enum class DialogMode { ZReport, Clock, Cash, Articles };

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
};

} // namespace kvitor
