/*
 * Gives an amount field its Windows edit box and a pop-up calculator that writes back into the
 * same control. CalcEditPeer reports each change of the text to the CalcEdit and filters typed
 * characters in its subclass procedure. The button inside the edit finishes the typed text first,
 * then opens CalculatorPopup on the field's value. Clicks and typed characters reach the popup
 * through CalculatorProc, which hands both to key(). The popup's window is made at the first
 * opening and afterwards only hidden and shown again; its class must be registered before that.
 */
#include "peer_makers_win32.h"
#include "peer_win32.h"

#include <commctrl.h>

#include <cwchar>

namespace kvitor::win32 {

namespace {

// The pop-up calculator of the amount field: a small window below the field
// with the digits, the decimal comma, the four operations, "=", "C" (clear)
// and "←" (the last digit), and "OK", which puts the result into the field.
// It closes without a change when it loses the activation or on Esc.
class CalculatorPopup {
public:
    static constexpr int kKey = 30, kGap = 2, kMargin = 4, kDisplay = 20;

    CalculatorPopup(BackendWin32& b, ui::CalcEdit& edit) : backend_(b), edit_(edit) {}
    ~CalculatorPopup()
    {
        // The popup is owned by the form's window, and Windows destroys owned windows with their
        // owner, so the handle may already be dead here.
        if (hwnd_ && IsWindow(hwnd_))
            DestroyWindow(hwnd_);
    }

    void open(HWND anchor)
    {
        if (!hwnd_)
            create(GetAncestor(anchor, GA_ROOT));
        // Each opening starts anew from the field's value, marked fresh. With 12,5 in the field,
        // the keys * 2 = give 25: the operator takes 12,5 as the left operand, and the 2 starts a
        // new entry.
        accumulator_ = edit_.value();
        pending_ = 0;
        entry_ = Number(accumulator_);
        fresh_ = true;
        show();
        RECT r;
        GetWindowRect(anchor, &r);
        SetWindowPos(hwnd_, HWND_TOP, r.left, r.bottom, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        // The popup must be the active window to lose the activation later, which is what hides it
        // when the user clicks elsewhere.
        SetForegroundWindow(hwnd_);
    }
    HWND hwnd() const { return hwnd_; }

    // A key typed or a button pressed (its command id is its key's character).
    void key(wchar_t k)
    {
        if (k >= L'0' && k <= L'9') {
            // A result or a lone zero is replaced, not added to: 0 and then 5 gives "5", not "05".
            if (fresh_ || entry_ == L"0")
                entry_.clear();
            fresh_ = false;
            // The limit counts the comma as well; further digits are ignored.
            if (entry_.size() < 15)
                entry_ += k;
        } else if (k == L',' || k == L'.') {
            // A comma in place of a result starts a new number, "0,".
            if (fresh_)
                entry_ = L"0";
            fresh_ = false;
            if (entry_.find(L',') == std::wstring::npos)
                entry_ += L',';
        } else if (k == L'+' || k == L'-' || k == L'*' || k == L'/') {
            // Operations run from left to right without precedence: 2 + 3 * 4 = gives 20, as the *
            // first works out 2 + 3. Right after another operator nothing is worked out and the
            // new one just takes its place.
            if (!fresh_ || pending_ == 0)
                apply();
            pending_ = k;
            fresh_ = true;
        } else if (k == L'=') {
            // Straight after an operator the number shown serves as the second operand too: 5 + =
            // gives 10.
            apply();
            fresh_ = true;
        } else if (k == L'C' || k == L'c') {
            accumulator_ = 0;
            pending_ = 0;
            entry_ = L"0";
            fresh_ = true;
        } else if (k == 0x2190 || k == L'\b') {
            // Only a number being typed loses its last digit; a result stays whole.
            if (!fresh_ && !entry_.empty())
                entry_.pop_back();
            if (entry_.empty() || entry_ == L"-")
                entry_ = L"0";
        } else if (k == L'\r') {
            // OK and Enter finish a waiting operation first, so 5 + 3 and OK puts 8 into the
            // field. The window is hidden before the value is set.
            apply();
            ShowWindow(hwnd_, SW_HIDE);
            edit_.setValue(accumulator_);
            return;
        } else if (k == 0x1B) {
            ShowWindow(hwnd_, SW_HIDE);
            return;
        }
        show();
    }

private:
    BackendWin32& backend_;
    ui::CalcEdit& edit_;
    HWND hwnd_ = nullptr;
    HWND display_ = nullptr;
    // The left operand of the waiting operation, or the last result.
    double accumulator_ = 0;
    // The operator waiting for its second operand; 0 for none.
    wchar_t pending_ = 0;
    // The number as shown, with a decimal comma; apply() reads its operand from this text.
    std::wstring entry_;
    // True while entry_ holds a result or the opening value, which the next digit replaces.
    bool fresh_ = true;

    // The key's character is its button's command id.
    static constexpr const wchar_t* kLayout[] = {L"789/", L"456*", L"123-", L"0,=+", L"C\x2190\r"};

    void create(HWND owner)
    {
        // Four columns of keys: 2 * 4 + 4 * 30 + 3 * 2 = 134 pixels. The keys are 22 high, and the
        // window gets 2 more each way for its border.
        const int width = 2 * kMargin + 4 * kKey + 3 * kGap;
        const int height = 2 * kMargin + kDisplay + kGap + 5 * (kKey - 8) + 4 * kGap;
        hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kCalculatorClass, L"", WS_POPUP | WS_BORDER, 0, 0, width + 2,
                                height + 2, owner, nullptr, backend_.instance(), this);
        display_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_RIGHT | SS_NOPREFIX,
                                   kMargin, kMargin, width - 2 * kMargin, kDisplay, hwnd_, nullptr,
                                   backend_.instance(), nullptr);
        SendMessageW(display_, WM_SETFONT, reinterpret_cast<WPARAM>(backend_.font(true)), FALSE);
        for (int row = 0; row < 5; ++row) {
            const std::wstring keys = kLayout[row];
            for (std::size_t col = 0; col < keys.size(); ++col) {
                const wchar_t k = keys[col];
                const wchar_t* label = k == L'\r' ? L"OK" : nullptr;
                wchar_t one[2] = {k, 0};
                // The last row has three keys, so OK takes two columns and the gap between them,
                // 62 pixels, to end level with the rows above.
                const int span = (k == L'\r') ? 2 : 1;
                const int x = kMargin + static_cast<int>(col) * (kKey + kGap);
                const int y = kMargin + kDisplay + kGap + row * (kKey - 8 + kGap);
                HWND b = CreateWindowExW(0, L"BUTTON", label ? label : one, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x,
                                         y, span * kKey + (span - 1) * kGap, kKey - 8, hwnd_,
                                         reinterpret_cast<HMENU>(static_cast<UINT_PTR>(k)), backend_.instance(),
                                         nullptr);
                SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(backend_.font(false)), FALSE);
            }
        }
    }

    static std::wstring Number(double v)
    {
        wchar_t buf[64];
        // Ten significant digits without trailing zeros: 12.50 becomes "12,5", and ten thousand
        // million becomes "1e+10", which Value() reads back.
        swprintf(buf, 64, L"%.10g", v);
        std::wstring s = buf;
        for (wchar_t& c : s)
            if (c == L'.')
                c = L',';
        return s;
    }
    static double Value(std::wstring s)
    {
        for (wchar_t& c : s)
            if (c == L',')
                c = L'.';
        // Relies on "." being the decimal point of the C locale in force, as Number() does.
        return std::wcstod(s.c_str(), nullptr);
    }
    void apply()
    {
        const double v = Value(entry_);
        switch (pending_) {
        case L'+': accumulator_ += v; break;
        case L'-': accumulator_ -= v; break;
        case L'*': accumulator_ *= v; break;
        // Dividing by zero gives 0, so no infinity gets into the display or the field.
        case L'/': accumulator_ = v != 0 ? accumulator_ / v : 0; break;
        default: accumulator_ = v; break;
        }
        // With no operator left, another "=" takes the number shown as it is and does not repeat
        // the operation.
        pending_ = 0;
        entry_ = Number(accumulator_);
    }
    void show() { SetWindowTextW(display_, entry_.c_str()); }
};

// The amount field: a right-aligned edit that takes digits, one sign and a
// decimal comma ("." typed is taken as ","); leaving it shows the value in
// the display format again. The button at its right end opens the pop-up
// calculator.
class CalcEditPeer final : public ChildPeer {
public:
    static constexpr int kButtonWidth = 17;
    static constexpr UINT_PTR kButtonId = 1;

    CalcEditPeer(BackendWin32& b, ui::CalcEdit& edit) : ChildPeer(b, edit), edit_(edit), calculator_(b, edit)
    {
        create(L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | ES_RIGHT | WS_CLIPCHILDREN, WS_EX_CLIENTEDGE);
        // Set before the button is made: the button's clicks and drawing requests go to its
        // parent, the edit, and are handled in SubclassProc.
        SetWindowSubclass(hwnd_, &CalcEditPeer::SubclassProc, 2, reinterpret_cast<DWORD_PTR>(this));
        // The button lives inside the edit, so it shows, hides and moves with it.
        // Drawn by us: a themed button inside an edit would take the edit's
        // face for its own.
        button_ = CreateWindowExW(0, L"BUTTON", L"=", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, kButtonWidth, 10,
                                  hwnd_, reinterpret_cast<HMENU>(kButtonId), b.instance(), nullptr);
        SendMessageW(button_, WM_SETFONT, reinterpret_cast<WPARAM>(b.font(false)), FALSE);
        // Keeps the right-aligned text clear of the button, with 2 pixels between them.
        SendMessageW(hwnd_, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, kButtonWidth + 2));
        placeButton();
    }
    ~CalcEditPeer() override
    {
        // SubclassProc holds a pointer to this object, so it must be taken off while the object is
        // still whole.
        if (hwnd_ && IsWindow(hwnd_))
            RemoveWindowSubclass(hwnd_, &CalcEditPeer::SubclassProc, 2);
    }
    void command(WORD code) override
    {
        if (syncing_)
            return;
        if (code == EN_CHANGE)
            edit_.userSetText(Narrow(WindowText(hwnd_)));
        else if (code == EN_KILLFOCUS)
            edit_.userFinishedEditing();
    }
    HWND calculatorButton() const { return button_; }

protected:
    void syncMore(ui::Property p) override
    {
        if (p == ui::Property::All || p == ui::Property::Bounds)
            placeButton();
    }

private:
    ui::CalcEdit& edit_;
    CalculatorPopup calculator_;
    HWND button_ = nullptr;

    void placeButton()
    {
        // WM_SIZE can arrive before the constructor has made the button.
        if (!button_)
            return;
        RECT r;
        GetClientRect(hwnd_, &r);
        SetWindowPos(button_, HWND_TOP, r.right - kButtonWidth, 0, kButtonWidth, r.bottom, SWP_NOACTIVATE);
    }

    static LRESULT CALLBACK SubclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref)
    {
        auto* self = reinterpret_cast<CalcEditPeer*>(ref);
        if (msg == WM_COMMAND && reinterpret_cast<HWND>(lp) == self->button_ && HIWORD(wp) == BN_CLICKED) {
            // The typed text is finished first because open() starts from the control's value.
            self->edit_.userFinishedEditing();
            self->calculator_.open(h);
            return 0;
        }
        if (msg == WM_SIZE) {
            // The edit handles its new size first; then the button is moved to the new right edge.
            const LRESULT r = DefSubclassProc(h, msg, wp, lp);
            self->placeButton();
            return r;
        }
        if (msg == WM_DRAWITEM) {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
            if (item->hwndItem == self->button_) {
                RECT r = item->rcItem;
                DrawFrameControl(item->hDC, &r, DFC_BUTTON,
                                 DFCS_BUTTONPUSH | ((item->itemState & ODS_SELECTED) ? DFCS_PUSHED : 0));
                SetBkMode(item->hDC, TRANSPARENT);
                SetTextColor(item->hDC, GetSysColor(COLOR_BTNTEXT));
                HGDIOBJ old = SelectObject(item->hDC, self->backend_.font(true));
                DrawTextW(item->hDC, L"=", 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                // The DC is lent for this message only and must get its own font back.
                SelectObject(item->hDC, old);
                return TRUE;
            }
        }
        if (msg == WM_CHAR) {
            const wchar_t c = static_cast<wchar_t>(wp);
            if (c == L'.')
                return DefSubclassProc(h, msg, L',', lp);
            if (c == L'\r') {
                // Enter finishes the entry and is not passed on, as a single-line edit would beep
                // at it.
                self->edit_.userFinishedEditing();
                return 0;
            }
            // Control characters pass, since Backspace and Ctrl+C, Ctrl+V and the like arrive as
            // codes below 0x20.
            const bool allowed = (c >= L'0' && c <= L'9') || c == L',' || c == L'-' || c == L'+' || c == L' ' ||
                                 c < 0x20;
            if (!allowed)
                return 0;
        }
        return DefSubclassProc(h, msg, wp, lp);
    }
};

} // namespace

LRESULT CALLBACK CalculatorProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    // create() passes the popup as the creation parameter. It is stored at WM_NCCREATE; a message
    // that comes earlier finds no object and gets the default handling.
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(h, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* self = reinterpret_cast<CalculatorPopup*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED)
            self->key(static_cast<wchar_t>(LOWORD(wp)));
        return 0;
    case WM_CHAR:
        self->key(static_cast<wchar_t>(wp));
        return 0;
    case WM_ACTIVATE:
        // Hiding drops the calculation: the field is left alone, and open() sets the state anew.
        if (LOWORD(wp) == WA_INACTIVE)
            ShowWindow(h, SW_HIDE);
        return 0;
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_WINDOW));
        // A system brush, which must not be deleted.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
        break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

std::unique_ptr<ui::ControlPeer> MakeCalcEditPeer(BackendWin32& b, ui::CalcEdit& edit)
{
    return std::make_unique<CalcEditPeer>(b, edit);
}

} // namespace kvitor::win32
