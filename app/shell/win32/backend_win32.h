// The Win32 backend of kvitor's control layer: each control becomes a
// window of the system's own classes (EDIT, BUTTON, STATIC, COMBOBOX, the
// common controls' date picker) or of a small class of ours (the analogue
// clock, the picture); the tray icon is Shell_NotifyIconW, the timers are
// SetTimer (its wake file a ReadDirectoryChangesW that the message loop
// waits on), the file dialog is GetOpenFileNameW. All texts go through the
// wide-character API.
//
// Like the VCL, the program has one hidden application window besides its
// forms: it owns the forms, carries the application's title on the taskbar
// button, receives the timers and the tray icon's messages, and is the
// window that SetForegroundWindow raises before the tray menu opens.
#pragma once

#include "controls/controls.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kvitor::win32 {

class TimerPeer;
class TrayPeer;

class BackendWin32 final : public ui::Backend {
public:
    explicit BackendWin32(HINSTANCE instance);
    ~BackendWin32() override;
    BackendWin32(const BackendWin32&) = delete;
    BackendWin32& operator=(const BackendWin32&) = delete;

    std::unique_ptr<ui::ControlPeer> createPeer(ui::Control& control) override;
    std::optional<std::string> runFileOpenDialog(const ui::FileOpenDialog& dialog) override;
    void setApplicationTitle(ui::Application& app) override;
    void minimiseApplication(ui::Application& app) override;
    void restoreApplication(ui::Application& app) override;
    int runMessageLoop(ui::Application& app) override;
    void terminate(ui::Application& app) override;
    void showError(ui::Application& app, const std::string& message) override;
    void postToGuiThread(std::function<void()> task) override;

    // Window messages of the tray icons; an external test driver may post
    // kTrayMessage (wParam the icon's id, lParam WM_RBUTTONUP) as the shell
    // does when the user right-clicks the icon.
    static constexpr UINT kTrayMessage = WM_APP + 1;
    // Tells the application window that postToGuiThread left tasks.
    static constexpr UINT kPostedMessage = WM_APP + 2;
    static constexpr const wchar_t* kApplicationClass = L"KvitorApplication";
    static constexpr const wchar_t* kFormClass = L"KvitorForm";

    // The window that shows a control (null for those without one: timers,
    // menus, bevels, the tray icon, or a control not yet realised).
    static HWND handleOf(const ui::Control& control);

    // Used by the peers.
    HINSTANCE instance() const { return instance_; }
    HWND applicationWindow() const { return appWindow_; }
    HFONT font(bool bold) const { return bold ? boldFont_ : font_; }
    HICON programIcon(bool small) const { return small ? smallIcon_ : bigIcon_; }
    ui::Application* application() const { return app_; }
    UINT addTimer(TimerPeer* peer);
    void removeTimer(UINT id);
    // A handle the message loop waits on beside the messages; ready runs in
    // the loop each time it is signalled (the handle must not stay signalled).
    void addWait(HANDLE handle, std::function<void()> ready);
    void removeWait(HANDLE handle);
    UINT addTray(TrayPeer* peer);
    void removeTray(UINT id);
    void noteMainForm(HWND form);
    void showTrayMenu(const ui::PopupMenu& menu);

private:
    static LRESULT CALLBACK ApplicationProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT applicationMessage(UINT msg, WPARAM wp, LPARAM lp);

    HINSTANCE instance_;
    HWND appWindow_ = nullptr;
    HWND mainForm_ = nullptr;
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    UINT taskbarCreated_ = 0;
    ui::Application* app_ = nullptr;
    std::map<UINT, TimerPeer*> timers_;
    std::map<UINT, TrayPeer*> trays_;
    std::map<HANDLE, std::function<void()>> waits_;
    UINT nextTimerId_ = 100;
    UINT nextTrayId_ = 1;
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
};

} // namespace kvitor::win32
