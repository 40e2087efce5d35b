// The backend of the Linux service (kvitor --headless): Qt's event loop
// without a display. The windows and their controls live in memory only;
// the timers are QTimers with their wake files, as on the desktop, so the
// job file, the HTTP interface and the state for GET /status work as always.
// What the main window would show goes to the log instead: the status line,
// the cause of a missing link and the latest event, each time it changes.
// Nobody answers a dialog: one that opens is answered at once as Esc would
// answer it (the Z report's dialog: "Ні"), and the log says so.
#pragma once

#include "controls/controls.h"

namespace kvitor::ui {

class QtServiceBackend : public Backend {
public:
    std::unique_ptr<ControlPeer> createPeer(Control& control) override;
    std::optional<std::string> runFileOpenDialog(const FileOpenDialog&) override { return std::nullopt; }
    void setApplicationTitle(Application&) override {}
    void minimiseApplication(Application&) override {}
    void restoreApplication(Application&) override {}
    int runMessageLoop(Application& app) override;
    void terminate(Application& app) override;
    void showError(Application& app, const std::string& message) override;
    bool hasNotificationArea() override { return false; }
    void postToGuiThread(std::function<void()> task) override;
    // Told each new status line, after it is logged (systemd's STATUS=).
    std::function<void(const std::string&)> onStatus;
};

} // namespace kvitor::ui
