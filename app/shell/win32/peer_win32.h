// What every control's peer shares: the window it shows, the way its form
// hands it the window's commands and notifications, and for the child
// controls their place, visibility, enabled state and text.
#pragma once

#include "backend_win32.h"
#include "wide_text.h"

#include <windows.h>

#include <algorithm>

#include <string>

namespace kvitor::win32 {

inline constexpr const wchar_t* kPeerProp = L"KvitorPeer";

std::wstring WindowText(HWND h);
// The window of the form the control sits on (null before the form has one).
HWND FormOf(const ui::Control& c);

class PeerBase : public ui::ControlPeer {
public:
    PeerBase(BackendWin32& backend, ui::Control& control) : backend_(backend), control_(control) {}
    ~PeerBase() override
    {
        if (hwnd_ && IsWindow(hwnd_)) {
            RemovePropW(hwnd_, kPeerProp);
            DestroyWindow(hwnd_);
        }
    }
    HWND hwnd() const { return hwnd_; }
    ui::Control& control() const { return control_; }

    // WM_COMMAND and WM_NOTIFY from the control, routed by its form.
    virtual void command(WORD) {}
    virtual void notify(const NMHDR&) {}
    // WM_CTLCOLOR*: true when the control is drawn on the form's face.
    virtual bool onFormFace() const { return false; }

    static PeerBase* of(HWND h) { return h ? static_cast<PeerBase*>(GetPropW(h, kPeerProp)) : nullptr; }

protected:
    BackendWin32& backend_;
    ui::Control& control_;
    HWND hwnd_ = nullptr;
    bool syncing_ = false; // set while the program's change is shown

    void attach(HWND h)
    {
        hwnd_ = h;
        if (h) {
            SetPropW(h, kPeerProp, this);
            SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(backend_.font(false)), FALSE);
        }
    }
};

// The common part of the child controls: place, visibility, enabled state, text.
class ChildPeer : public PeerBase {
public:
    ChildPeer(BackendWin32& backend, ui::Control& control) : PeerBase(backend, control) {}

    void sync(ui::Property p) override
    {
        using ui::Property;
        if (p == Property::Focus) {
            SetFocus(hwnd_);
            return;
        }
        syncing_ = true;
        if (p == Property::All || p == Property::Text)
            showText();
        if (p == Property::All || p == Property::Bounds || (p == Property::Text && autoSized()))
            place();
        if (p == Property::All || p == Property::Enabled)
            EnableWindow(hwnd_, control_.enabled());
        syncMore(p);
        if (p == Property::All || p == Property::Visible)
            ShowWindow(hwnd_, control_.visible() ? SW_SHOWNA : SW_HIDE);
        syncing_ = false;
    }

protected:
    void create(const wchar_t* cls, DWORD style, DWORD exStyle = 0, int extraHeight = 0)
    {
        const ui::Rect& b = control_.bounds();
        HWND h = CreateWindowExW(exStyle, cls, L"", WS_CHILD | WS_CLIPSIBLINGS | style, b.left, b.top, b.width,
                                 b.height + extraHeight, FormOf(control_), nullptr, backend_.instance(), nullptr);
        attach(h);
    }
    virtual void showText() { SetWindowTextW(hwnd_, Widen(control_.text()).c_str()); }
    virtual void syncMore(ui::Property) {}
    virtual int extraHeight() const { return 0; }
    // Room beside the caption (a check box's box); a caption that the form's
    // width would cut widens the control instead. Negative: the width stays.
    virtual int captionMargin() const { return -1; }
    bool autoSized() const { return control_.width() == 0 || control_.height() == 0; }

    SIZE captionExtent(int* lineHeight = nullptr) const
    {
        HDC dc = GetDC(hwnd_);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
        const std::wstring text = WindowText(hwnd_);
        SIZE size{0, 0};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        TEXTMETRICW tm;
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
        if (lineHeight)
            *lineHeight = tm.tmHeight;
        return size;
    }

    void place()
    {
        const ui::Rect& b = control_.bounds();
        int w = b.width, h = b.height, left = b.left;
        if (autoSized()) {
            int line = 0;
            const SIZE size = captionExtent(&line);
            if (w == 0)
                w = size.cx;
            if (h == 0)
                h = line;
            // The face of MS Sans Serif that wine has is a little wider than
            // Windows' own: a label sized to its text that would run past
            // its window's right edge moves left to stay whole.
            RECT client{};
            if (b.width == 0 && GetClientRect(GetParent(hwnd_), &client) && left + w > client.right - 2)
                left = std::max(0, static_cast<int>(client.right) - 2 - w);
        } else if (captionMargin() >= 0) {
            w = std::max(w, static_cast<int>(captionExtent().cx) + captionMargin());
        }
        SetWindowPos(hwnd_, nullptr, left, b.top, w, h + extraHeight(), SWP_NOZORDER | SWP_NOACTIVATE);
        if (autoSized()) // a label grown with its new text: paint all of it anew
            RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
};

} // namespace kvitor::win32
