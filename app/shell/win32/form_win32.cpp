// The forms, the bevels they draw on their face, and the window procedure
// that hands the controls their commands, notifications and colours.

#include "peer_makers_win32.h"
#include "peer_win32.h"

namespace kvitor::win32 {

namespace {

// The window behind a ui::Window. State flows out through sync(), one property at a time or all at
// once, while what the user does comes in through FormProc, which finds this peer by the window's
// property and calls the ui::Window.
class FormPeer final : public PeerBase {
public:
    FormPeer(BackendWin32& backend, ui::Window& window) : PeerBase(backend, window), window_(window)
    {
        // The last argument reaches FormProc in WM_NCCREATE, which ties the peer to the window
        // while this call is still running. The size of 100 x 100 is only provisional until
        // place() sets the bounds. The owner given here is the window that FormProc later sends
        // SC_MINIMIZE to.
        HWND h = CreateWindowExW(WS_EX_CONTROLPARENT, BackendWin32::kFormClass, Widen(window.text()).c_str(),
                                 style(), CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, backend.applicationWindow(),
                                 nullptr, backend.instance(), this);
        attach(h);
        backend.noteMainForm(h);
    }

    void sync(ui::Property p) override
    {
        using ui::Property;
        ++depth_;
        if (p == Property::All) {
            // The style is replaced as a whole, so the visible bit has to be carried over. style()
            // knows no disabled bit either; the EnableWindow below, which also runs for All, sets
            // that state again.
            SetWindowLongW(hwnd_, GWL_STYLE, static_cast<LONG>(style() | (IsWindowVisible(hwnd_) ? WS_VISIBLE : 0)));
            SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(backend_.programIcon(false)));
            SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(backend_.programIcon(true)));
        }
        if (p == Property::All || p == Property::Text)
            SetWindowTextW(hwnd_, Widen(window_.text()).c_str());
        if (p == Property::All || p == Property::Bounds)
            place();
        if (p == Property::All || p == Property::Enabled)
            EnableWindow(hwnd_, window_.enabled());
        if (p == Property::All || p == Property::Visible) {
            if (window_.visible()) {
                // The first showing places the form once more, so that a centred one uses the work
                // area and size of that moment. A later change of Visible alone leaves it where
                // the user has moved it.
                if (!shownOnce_) {
                    shownOnce_ = true;
                    place();
                }
                ShowWindow(hwnd_, SW_SHOW);
                SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
                SetForegroundWindow(hwnd_);
            } else {
                ShowWindow(hwnd_, SW_HIDE);
            }
        }
        --depth_;
    }

    ui::Window& window() const { return window_; }

    void paintBevels(HDC dc)
    {
        for (ui::Control* c : window_.controls()) {
            if (c->kind() != ui::Kind::Bevel || !c->visible())
                continue;
            RECT r{c->left(), c->top(), c->left() + c->width(), c->top() + c->height()};
            // A lowered box: the shadow at the top and left, the light below and right.
            DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
        }
    }

private:
    ui::Window& window_;
    bool shownOnce_ = false;
    int depth_ = 0;

    DWORD style() const
    {
        DWORD s = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
        const unsigned icons = window_.borderIcons();
        if (icons & ui::kSystemMenu)
            s |= WS_SYSMENU;
        // Windows shows the minimise and maximise boxes only beside a system menu, so either icon
        // brings WS_SYSMENU with it even when kSystemMenu is not set.
        if (icons & ui::kMinimise)
            s |= WS_MINIMIZEBOX | WS_SYSMENU;
        if (icons & ui::kMaximise)
            s |= WS_MAXIMIZEBOX | WS_SYSMENU;
        return s;
    }

    void place()
    {
        const ui::Rect& b = window_.bounds();
        int x = b.left, y = b.top;
        if (window_.centred()) {
            RECT work;
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            // Centring ignores the bounds' left and top and adds the work area's own origin, which
            // a taskbar at the left or top shifts: with a work area from 60 to 1920 and a width of
            // 400, x is 60 + 1460 / 2 = 790.
            x = work.left + (work.right - work.left - b.width) / 2;
            y = work.top + (work.bottom - work.top - b.height) / 2;
        }
        SetWindowPos(hwnd_, nullptr, x, y, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
};

// Bevels are drawn by their form (they frame other controls, which a child
// window of their own would cover).
class BevelPeer final : public ui::ControlPeer {
public:
    explicit BevelPeer(ui::Control& bevel) : bevel_(bevel) {}
    void sync(ui::Property) override
    {
        // The whole form is repainted with its background erased, since a moved or hidden bevel
        // would otherwise leave its old edge behind. The test matters: InvalidateRect with a null
        // window repaints every window on the screen.
        HWND form = FormOf(bevel_);
        if (form)
            InvalidateRect(form, nullptr, TRUE);
    }

private:
    ui::Control& bevel_;
};

} // namespace

// Controls report to their parent window, so their messages arrive here and are passed to the peer
// found from the control's handle. Messages that come before WM_NCCREATE has stored the form's
// peer get the default handling.
LRESULT CALLBACK FormProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetPropW(h, kPeerProp, cs->lpCreateParams);
    }
    auto* form = static_cast<FormPeer*>(PeerBase::of(h));
    if (!form)
        return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
    case WM_COMMAND:
        // For a control's message lp is its handle and the high word of wp the notification code.
        // Only when lp leads to no peer is the low word read as the dialog manager's IDOK or
        // IDCANCEL.
        if (PeerBase* child = PeerBase::of(reinterpret_cast<HWND>(lp))) {
            child->command(HIWORD(wp));
        } else if (LOWORD(wp) == IDOK) {
            // Enter (the dialog manager's IDOK, since a form has no default
            // button of its own): the push button that has the focus acts.
            HWND focus = GetFocus();
            PeerBase* focused = IsChild(h, focus) ? PeerBase::of(focus) : nullptr;
            if (focused && focused->control().kind() == ui::Kind::Button && focused->control().enabled())
                focused->command(BN_CLICKED);
        } else if (LOWORD(wp) == IDCANCEL) {
            form->window().userEscape(); // Esc: the form's cancel button
        }
        return 0;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
        if (PeerBase* child = PeerBase::of(hdr->hwndFrom))
            child->notify(*hdr);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        PeerBase* child = PeerBase::of(reinterpret_cast<HWND>(lp));
        // The returned brush fills the control's background and belongs to the system, so nobody
        // deletes it. Other controls fall through to the default colours.
        if (child && child->onFormFace()) {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        form->paintBevels(dc);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wp) != WA_INACTIVE) {
            HWND focus = GetFocus();
            // A focus already inside the form is kept; otherwise the first tab stop gets it.
            // Returning 0 matters too, as the default handling would give the focus to the form
            // itself.
            if (!focus || !IsChild(h, focus)) {
                HWND first = GetNextDlgTabItem(h, nullptr, FALSE);
                if (first)
                    SetFocus(first);
            }
        }
        return 0;
    // Windows uses the low four bits of wp internally, so they are masked off before the
    // comparison.
    case WM_SYSCOMMAND:
        // Minimising a form minimises the application (the VCL's way): the
        // program's minimise event decides what becomes of the windows.
        if ((wp & 0xFFF0) == SC_MINIMIZE)
            return SendMessageW(GetWindow(h, GW_OWNER), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        break;
    case WM_CLOSE:
        // Returning without the default handling keeps the window from being destroyed here; what
        // closing means is left to userClose().
        form->window().userClose();
        return 0;
    case WM_NCDESTROY:
        RemovePropW(h, kPeerProp);
        break;
    default:
        break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

std::unique_ptr<ui::ControlPeer> MakeFormPeer(BackendWin32& b, ui::Window& window)
{
    return std::make_unique<FormPeer>(b, window);
}

std::unique_ptr<ui::ControlPeer> MakeBevelPeer(ui::Control& bevel)
{
    return std::make_unique<BevelPeer>(bevel);
}

} // namespace kvitor::win32
