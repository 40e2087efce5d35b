// The Qt 6 backend of the control layer, for the Linux kvitor: each control
// becomes a widget at the place the forms give it; timers are QTimers; the
// tray icon is a QSystemTrayIcon, shown again as soon as a notification area
// appears (at login the panel may come up after kvitor).
#pragma once

#include "controls/controls.h"

#include <QString>

class QMenu;
class QWidget;

namespace kvitor::ui {

class QtBackend : public Backend {
public:
    QtBackend();
    ~QtBackend() override;
    std::unique_ptr<ControlPeer> createPeer(Control& control) override;
    std::optional<std::string> runFileOpenDialog(const FileOpenDialog& dialog) override;
    void setApplicationTitle(Application& app) override;
    void minimiseApplication(Application& app) override;
    void restoreApplication(Application& app) override;
    int runMessageLoop(Application& app) override;
    void terminate(Application& app) override;
    void showError(Application& app, const std::string& message) override;
    bool hasNotificationArea() override;

    // Where the file dialog opens: the folder of the proposed name (split at
    // "\\" and "/") when it exists, then the dialog's folder, then the
    // current one; the name's file part after it.
    static QString StartOfFileDialog(const QString& initialDir, const QString& fileName);
    void postToGuiThread(std::function<void()> task) override;

    // The top-level widget of a realised window (for screenshots).
    static QWidget* widgetOf(const Window& window);
    // The menu of a realised popup menu (for screenshots).
    static QMenu* menuOf(const PopupMenu& menu);
    // The application the windows report their minimising to.
    void setApplication(Application* app) { app_ = app; }
    Application* application() const { return app_; }

private:
    Application* app_ = nullptr;
    bool nameSet_ = false; // the application name is set once
};

} // namespace kvitor::ui
