#pragma once

#include "backend_win32.h"
#include "icon_win32.h"
#include "wide_text.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace kvitor::win32 {

// The application window's timer that tries a missing tray icon again.
inline constexpr UINT_PTR kTrayRetry = 1;
inline constexpr UINT kTrayRetryMs = 2000;

// The tray icon: shown while the control is active, with the control's
// picture (the program's icon while it has none) and its text as its tip;
// its notifications are balloons; right-clicking it opens its popup menu.
// When there is no notification area yet (NIM_ADD fails), the icon is tried
// again every two seconds; when Explorer starts again (TaskbarCreated) it is
// added again.
class TrayPeer final : public ui::ControlPeer {
public:
    TrayPeer(BackendWin32& b, ui::TrayIcon& tray) : backend_(b), tray_(tray), id_(b.addTray(this)) {}
    ~TrayPeer() override
    {
        remove();
        backend_.removeTray(id_);
    }
    void sync(ui::Property p) override
    {
        if (p == ui::Property::All || p == ui::Property::Active) {
            if (tray_.active())
                add();
            else
                remove();
        } else if ((p == ui::Property::Text || p == ui::Property::Picture) && shown_) {
            NOTIFYICONDATAW data = describe();
            Shell_NotifyIconW(NIM_MODIFY, &data);
        } else if (p == ui::Property::Message && shown_) {
            NOTIFYICONDATAW data = describe();
            data.uFlags |= NIF_INFO;
            data.dwInfoFlags = NIIF_WARNING;
            const std::wstring title = Widen(tray_.messageTitle());
            const std::wstring text = Widen(tray_.messageText());
            wcsncpy(data.szInfoTitle, title.c_str(), sizeof data.szInfoTitle / sizeof data.szInfoTitle[0] - 1);
            wcsncpy(data.szInfo, text.c_str(), sizeof data.szInfo / sizeof data.szInfo[0] - 1);
            Shell_NotifyIconW(NIM_MODIFY, &data);
        }
    }
    void add()
    {
        if (shown_ || !tray_.active())
            return;
        NOTIFYICONDATAW data = describe();
        shown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
        if (!shown_)
            SetTimer(backend_.applicationWindow(), kTrayRetry, kTrayRetryMs, nullptr);
    }
    void remove()
    {
        if (!shown_)
            return;
        NOTIFYICONDATAW data = describe();
        Shell_NotifyIconW(NIM_DELETE, &data);
        shown_ = false;
    }
    // Explorer started again: its notification area is empty.
    void readd()
    {
        shown_ = false;
        add();
    }
    bool waiting() const { return tray_.active() && !shown_; }
    void mouse(UINT msg)
    {
        if ((msg == WM_RBUTTONUP || msg == WM_CONTEXTMENU) && shown_ && tray_.menu())
            backend_.showTrayMenu(*tray_.menu());
    }

private:
    BackendWin32& backend_;
    ui::TrayIcon& tray_;
    UINT id_;
    bool shown_ = false;

    NOTIFYICONDATAW describe() const
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = backend_.applicationWindow();
        data.uID = id_;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = BackendWin32::kTrayMessage;
        data.hIcon = tray_.icon() ? IconOfBitmap(*tray_.icon(), GetSystemMetrics(SM_CXSMICON)) : nullptr;
        if (!data.hIcon)
            data.hIcon = backend_.programIcon(true);
        const std::wstring tip = Widen(tray_.text());
        wcsncpy(data.szTip, tip.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
        return data;
    }
};

} // namespace kvitor::win32
