#include "backend_win32.h"

#include "resource_ids.h"
#include "wide_text.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace kvitor::win32 {

namespace {

constexpr const wchar_t* kClockClass = L"KvitorClock";
constexpr const wchar_t* kImageClass = L"KvitorImage";
constexpr const wchar_t* kPeerProp = L"KvitorPeer";
constexpr UINT_PTR kClockTick = 1;
constexpr UINT_PTR kTrayRetry = 1;
constexpr UINT kTrayRetryMs = 2000;

COLORREF ToColorRef(ui::Color c)
{
    if (c == ui::kSystemScrollBar)
        return GetSysColor(COLOR_SCROLLBAR);
    return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

std::wstring WindowText(HWND h)
{
    const int n = GetWindowTextLengthW(h);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(h, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

} // namespace

// ---------------------------------------------------------------- peers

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

class FormPeer final : public PeerBase {
public:
    FormPeer(BackendWin32& backend, ui::Window& window) : PeerBase(backend, window), window_(window)
    {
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
            x = work.left + (work.right - work.left - b.width) / 2;
            y = work.top + (work.bottom - work.top - b.height) / 2;
        }
        SetWindowPos(hwnd_, nullptr, x, y, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
};

HWND FormOf(const ui::Control& c)
{
    if (!c.window() || !c.window()->peer())
        return nullptr;
    return static_cast<PeerBase*>(c.window()->peer())->hwnd();
}

// The common part of the child controls: place, visibility, enabled state, text.
class ChildPeer : public PeerBase {
public:
    ChildPeer(BackendWin32& backend, ui::Control& control) : PeerBase(backend, control) {}

    void sync(ui::Property p) override
    {
        using ui::Property;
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
    bool autoSized() const { return control_.width() == 0 || control_.height() == 0; }

    void place()
    {
        const ui::Rect& b = control_.bounds();
        int w = b.width, h = b.height;
        if (autoSized()) {
            HDC dc = GetDC(hwnd_);
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
            const std::wstring text = WindowText(hwnd_);
            SIZE size{0, 0};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            TEXTMETRICW tm;
            GetTextMetricsW(dc, &tm);
            SelectObject(dc, old);
            ReleaseDC(hwnd_, dc);
            if (w == 0)
                w = size.cx;
            if (h == 0)
                h = tm.tmHeight;
        }
        SetWindowPos(hwnd_, nullptr, b.left, b.top, w, h + extraHeight(), SWP_NOZORDER | SWP_NOACTIVATE);
        if (autoSized()) // a label grown with its new text: paint all of it anew
            RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
};

class LabelPeer final : public ChildPeer {
public:
    LabelPeer(BackendWin32& b, ui::Label& label) : ChildPeer(b, label), label_(label)
    {
        create(L"STATIC", SS_LEFT | SS_NOPREFIX);
    }
    bool onFormFace() const override { return true; }

protected:
    void syncMore(ui::Property p) override
    {
        if (p == ui::Property::All) {
            SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(backend_.font(label_.bold())), TRUE);
            place();
        }
    }

private:
    ui::Label& label_;
};

class EditPeer : public ChildPeer {
public:
    EditPeer(BackendWin32& b, ui::Edit& edit, DWORD extraStyle = 0) : ChildPeer(b, edit), edit_(edit)
    {
        create(L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | extraStyle | (edit.passwordChar() ? ES_PASSWORD : 0),
               WS_EX_CLIENTEDGE);
    }
    void command(WORD code) override
    {
        if (code == EN_CHANGE && !syncing_)
            edit_.userSetText(Narrow(WindowText(hwnd_)));
    }

protected:
    ui::Edit& edit_;
    void syncMore(ui::Property p) override
    {
        if (p != ui::Property::All)
            return;
        SendMessageW(hwnd_, EM_LIMITTEXT, static_cast<WPARAM>(edit_.maxLength()), 0);
        if (edit_.passwordChar() && edit_.passwordChar() < 0x10000)
            SendMessageW(hwnd_, EM_SETPASSWORDCHAR, static_cast<WPARAM>(edit_.passwordChar()), 0);
    }
};

// The masked edit of the time field: a fixed row of positions, each a digit
// slot or a literal. Typing overwrites the slot at the caret and steps over
// the literals; Backspace and Delete blank a slot; nothing else changes the
// text, so it always keeps its literals and its length. Empty slots are
// blanks in the text and show the placeholder while the field has the focus.
class MaskedEditPeer final : public ChildPeer {
public:
    MaskedEditPeer(BackendWin32& b, ui::MaskedEdit& edit) : ChildPeer(b, edit), edit_(edit)
    {
        parseMask(edit.editMask());
        create(L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
        SetWindowSubclass(hwnd_, &MaskedEditPeer::SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    ~MaskedEditPeer() override
    {
        if (hwnd_ && IsWindow(hwnd_))
            RemoveWindowSubclass(hwnd_, &MaskedEditPeer::SubclassProc, 1);
    }

protected:
    void showText() override { render(); }
    void syncMore(ui::Property p) override
    {
        if (p == ui::Property::All) {
            parseMask(edit_.editMask());
            render();
        }
    }

private:
    struct Slot {
        bool digit;    // a digit position; otherwise a literal
        wchar_t literal;
    };
    ui::MaskedEdit& edit_;
    std::vector<Slot> slots_;
    wchar_t placeholder_ = L'_';
    bool focused_ = false;

    void parseMask(const std::string& maskText)
    {
        const std::wstring mask = Widen(maskText);
        std::wstring body = mask.substr(0, mask.find(L';'));
        const auto last = mask.rfind(L';');
        if (last != std::wstring::npos && last + 1 < mask.size() && mask.find(L';') != last)
            placeholder_ = mask[last + 1];
        slots_.clear();
        for (std::size_t i = 0; i < body.size(); ++i) {
            const wchar_t c = body[i];
            if (c == L'!' || c == L'>' || c == L'<')
                continue;
            if (c == L'\\' && i + 1 < body.size()) {
                slots_.push_back({false, body[++i]});
                continue;
            }
            if (c == L'0' || c == L'9' || c == L'#')
                slots_.push_back({true, L' '});
            else
                slots_.push_back({false, c});
        }
    }

    // The text with every slot filled by its digit or a blank.
    std::wstring normalised() const
    {
        std::wstring text = Widen(edit_.text());
        if (slots_.empty())
            return text;
        std::wstring out;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            const wchar_t c = i < text.size() ? text[i] : L' ';
            if (slots_[i].digit)
                out += (c >= L'0' && c <= L'9') ? c : L' ';
            else
                out += slots_[i].literal;
        }
        return out;
    }

    void render()
    {
        std::wstring shown = normalised();
        if (focused_)
            for (std::size_t i = 0; i < shown.size() && i < slots_.size(); ++i)
                if (slots_[i].digit && shown[i] == L' ')
                    shown[i] = placeholder_;
        DWORD start = 0, end = 0;
        SendMessageW(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        const bool was = syncing_;
        syncing_ = true;
        SetWindowTextW(hwnd_, shown.c_str());
        syncing_ = was;
        SendMessageW(hwnd_, EM_SETSEL, start, start);
    }

    void change(std::wstring text, std::size_t caret)
    {
        edit_.userSetText(Narrow(text));
        render();
        SendMessageW(hwnd_, EM_SETSEL, caret, caret);
    }

    std::size_t caret() const
    {
        DWORD start = 0, end = 0;
        SendMessageW(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return start;
    }

    bool key(UINT msg, WPARAM wp)
    {
        if (slots_.empty())
            return false;
        std::wstring text = normalised();
        std::size_t pos = caret();
        if (msg == WM_CHAR) {
            const wchar_t c = static_cast<wchar_t>(wp);
            if (c >= L'0' && c <= L'9') {
                while (pos < slots_.size() && !slots_[pos].digit)
                    ++pos;
                if (pos >= slots_.size())
                    return true;
                text[pos] = c;
                ++pos;
                while (pos < slots_.size() && !slots_[pos].digit)
                    ++pos;
                change(text, pos);
            } else if (c == L'\b') {
                while (pos > 0 && !slots_[pos - 1].digit)
                    --pos;
                if (pos == 0)
                    return true;
                --pos;
                text[pos] = L' ';
                change(text, pos);
            } else if (c == L' ') {
                if (pos < slots_.size() && slots_[pos].digit) {
                    text[pos] = L' ';
                    change(text, pos + 1);
                }
            }
            return true; // letters, punctuation and control characters change nothing
        }
        if (msg == WM_KEYDOWN && wp == VK_DELETE) {
            if (pos < slots_.size() && slots_[pos].digit) {
                text[pos] = L' ';
                change(text, pos);
            }
            return true;
        }
        return false;
    }

    static LRESULT CALLBACK SubclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref)
    {
        auto* self = reinterpret_cast<MaskedEditPeer*>(ref);
        switch (msg) {
        case WM_CHAR:
        case WM_KEYDOWN:
            if (self->key(msg, wp))
                return 0;
            break;
        case WM_PASTE:
        case WM_CUT:
        case WM_CLEAR:
        case WM_UNDO:
        case EM_UNDO:
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            const LRESULT r = DefSubclassProc(h, msg, wp, lp);
            self->focused_ = msg == WM_SETFOCUS;
            self->render();
            return r;
        }
        default:
            break;
        }
        return DefSubclassProc(h, msg, wp, lp);
    }
};

class ComboBoxPeer final : public ChildPeer {
public:
    ComboBoxPeer(BackendWin32& b, ui::ComboBox& combo) : ChildPeer(b, combo), combo_(combo)
    {
        create(L"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0, kListHeight);
    }
    void command(WORD code) override
    {
        if (syncing_)
            return;
        if (code == CBN_EDITCHANGE) {
            combo_.userSetText(Narrow(WindowText(hwnd_)));
        } else if (code == CBN_SELCHANGE) {
            const LRESULT sel = SendMessageW(hwnd_, CB_GETCURSEL, 0, 0);
            if (sel == CB_ERR)
                return;
            const LRESULT n = SendMessageW(hwnd_, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
            std::wstring item(static_cast<std::size_t>(n > 0 ? n : 0) + 1, L'\0');
            SendMessageW(hwnd_, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(item.data()));
            item.resize(static_cast<std::size_t>(n > 0 ? n : 0));
            combo_.userSetText(Narrow(item));
        }
    }

protected:
    static constexpr int kListHeight = 120;
    int extraHeight() const override { return kListHeight; }
    void syncMore(ui::Property p) override
    {
        if (p == ui::Property::All || p == ui::Property::Items) {
            SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
            for (const std::string& item : combo_.items())
                SendMessageW(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
            // Emptying the list empties the edit part too.
            showText();
        }
    }

private:
    ui::ComboBox& combo_;
};

class ButtonPeer final : public ChildPeer {
public:
    ButtonPeer(BackendWin32& b, ui::Button& button) : ChildPeer(b, button), button_(button)
    {
        create(L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON);
    }
    void command(WORD code) override
    {
        if (code == BN_CLICKED)
            button_.userClick();
    }

private:
    ui::Button& button_;
};

// Check boxes and radio buttons of the plain (not automatic) styles: a click
// goes to the control, and the box shows the state the control then holds.
class CheckBoxPeer final : public ChildPeer {
public:
    CheckBoxPeer(BackendWin32& b, ui::CheckBox& box) : ChildPeer(b, box), box_(box)
    {
        create(L"BUTTON", WS_TABSTOP | BS_CHECKBOX);
    }
    void command(WORD code) override
    {
        if (code == BN_CLICKED)
            box_.userClick();
    }
    bool onFormFace() const override { return true; }

protected:
    void syncMore(ui::Property p) override
    {
        if (p == ui::Property::All || p == ui::Property::Checked)
            SendMessageW(hwnd_, BM_SETCHECK, box_.checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    }

private:
    ui::CheckBox& box_;
};

class RadioPeer final : public ChildPeer {
public:
    RadioPeer(BackendWin32& b, ui::RadioButton& radio) : ChildPeer(b, radio), radio_(radio)
    {
        create(L"BUTTON", WS_TABSTOP | BS_RADIOBUTTON);
    }
    void command(WORD code) override
    {
        if (code == BN_CLICKED)
            radio_.userClick();
    }
    bool onFormFace() const override { return true; }

protected:
    void syncMore(ui::Property p) override
    {
        if (p == ui::Property::All || p == ui::Property::Checked)
            SendMessageW(hwnd_, BM_SETCHECK, radio_.checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    }

private:
    ui::RadioButton& radio_;
};

// The date edit: the common controls' date picker with its drop-down
// calendar, always showing DD.MM.YYYY whatever the regional settings say.
class DateEditPeer final : public ChildPeer {
public:
    DateEditPeer(BackendWin32& b, ui::DateEdit& edit) : ChildPeer(b, edit), edit_(edit)
    {
        create(DATETIMEPICK_CLASSW, WS_TABSTOP | DTS_SHORTDATEFORMAT);
        SendMessageW(hwnd_, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"dd.MM.yyyy"));
    }
    void notify(const NMHDR& hdr) override
    {
        if (hdr.code != DTN_DATETIMECHANGE || syncing_)
            return;
        SYSTEMTIME st{};
        if (SendMessageW(hwnd_, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st)) != GDT_VALID)
            return;
        char text[16];
        std::snprintf(text, sizeof text, "%02u.%02u.%04u", static_cast<unsigned>(st.wDay) % 100u,
                      static_cast<unsigned>(st.wMonth) % 100u, static_cast<unsigned>(st.wYear) % 10000u);
        edit_.userSetText(text);
    }

protected:
    void showText() override
    {
        const auto date = edit_.date();
        if (!date)
            return; // the picker keeps showing its last date
        SYSTEMTIME st{};
        st.wYear = static_cast<WORD>(date->year);
        st.wMonth = static_cast<WORD>(date->month);
        st.wDay = static_cast<WORD>(date->day);
        SendMessageW(hwnd_, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
    }

private:
    ui::DateEdit& edit_;
};

// The pop-up calculator of the amount field: a small window below the field
// with the digits, the decimal comma, the four operations, "=", "C" (clear)
// and "←" (the last digit), and "OK", which puts the result into the field.
// It closes without a change when it loses the activation or on Esc.
class CalculatorPopup {
public:
    static constexpr const wchar_t* kClass = L"KvitorCalculator";
    static constexpr int kKey = 30, kGap = 2, kMargin = 4, kDisplay = 20;

    CalculatorPopup(BackendWin32& b, ui::CalcEdit& edit) : backend_(b), edit_(edit) {}
    ~CalculatorPopup()
    {
        if (hwnd_ && IsWindow(hwnd_))
            DestroyWindow(hwnd_);
    }

    void open(HWND anchor)
    {
        if (!hwnd_)
            create(GetAncestor(anchor, GA_ROOT));
        accumulator_ = edit_.value();
        pending_ = 0;
        entry_ = Number(accumulator_);
        fresh_ = true;
        show();
        RECT r;
        GetWindowRect(anchor, &r);
        SetWindowPos(hwnd_, HWND_TOP, r.left, r.bottom, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        SetForegroundWindow(hwnd_);
    }
    HWND hwnd() const { return hwnd_; }

    static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
    {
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
            if (LOWORD(wp) == WA_INACTIVE)
                ShowWindow(h, SW_HIDE);
            return 0;
        case WM_CTLCOLORSTATIC:
            SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        default:
            break;
        }
        return DefWindowProcW(h, msg, wp, lp);
    }

private:
    BackendWin32& backend_;
    ui::CalcEdit& edit_;
    HWND hwnd_ = nullptr;
    HWND display_ = nullptr;
    double accumulator_ = 0;
    wchar_t pending_ = 0;
    std::wstring entry_;
    bool fresh_ = true;

    // The key's character is its button's command id.
    static constexpr const wchar_t* kLayout[] = {L"789/", L"456*", L"123-", L"0,=+", L"C\x2190\r"};

    void create(HWND owner)
    {
        const int width = 2 * kMargin + 4 * kKey + 3 * kGap;
        const int height = 2 * kMargin + kDisplay + kGap + 5 * (kKey - 8) + 4 * kGap;
        hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP | WS_BORDER, 0, 0, width + 2, height + 2,
                                owner, nullptr, backend_.instance(), this);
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
        return std::wcstod(s.c_str(), nullptr);
    }
    void apply()
    {
        const double v = Value(entry_);
        switch (pending_) {
        case L'+': accumulator_ += v; break;
        case L'-': accumulator_ -= v; break;
        case L'*': accumulator_ *= v; break;
        case L'/': accumulator_ = v != 0 ? accumulator_ / v : 0; break;
        default: accumulator_ = v; break;
        }
        pending_ = 0;
        entry_ = Number(accumulator_);
    }
    void show() { SetWindowTextW(display_, entry_.c_str()); }

    void key(wchar_t k)
    {
        if (k >= L'0' && k <= L'9') {
            if (fresh_ || entry_ == L"0")
                entry_.clear();
            fresh_ = false;
            if (entry_.size() < 15)
                entry_ += k;
        } else if (k == L',' || k == L'.') {
            if (fresh_)
                entry_ = L"0";
            fresh_ = false;
            if (entry_.find(L',') == std::wstring::npos)
                entry_ += L',';
        } else if (k == L'+' || k == L'-' || k == L'*' || k == L'/') {
            if (!fresh_ || pending_ == 0)
                apply();
            pending_ = k;
            fresh_ = true;
        } else if (k == L'=') {
            apply();
            fresh_ = true;
        } else if (k == L'C' || k == L'c') {
            accumulator_ = 0;
            pending_ = 0;
            entry_ = L"0";
            fresh_ = true;
        } else if (k == 0x2190 || k == L'\b') {
            if (!fresh_ && !entry_.empty())
                entry_.pop_back();
            if (entry_.empty() || entry_ == L"-")
                entry_ = L"0";
        } else if (k == L'\r') {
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
        SetWindowSubclass(hwnd_, &CalcEditPeer::SubclassProc, 2, reinterpret_cast<DWORD_PTR>(this));
        // The button lives inside the edit, so it shows, hides and moves with it.
        // Drawn by us: a themed button inside an edit would take the edit's
        // face for its own.
        button_ = CreateWindowExW(0, L"BUTTON", L"=", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, kButtonWidth, 10,
                                  hwnd_, reinterpret_cast<HMENU>(kButtonId), b.instance(), nullptr);
        SendMessageW(button_, WM_SETFONT, reinterpret_cast<WPARAM>(b.font(false)), FALSE);
        SendMessageW(hwnd_, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, kButtonWidth + 2));
        placeButton();
    }
    ~CalcEditPeer() override
    {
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
            self->edit_.userFinishedEditing();
            self->calculator_.open(h);
            return 0;
        }
        if (msg == WM_SIZE) {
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
                SelectObject(item->hDC, old);
                return TRUE;
            }
        }
        if (msg == WM_CHAR) {
            const wchar_t c = static_cast<wchar_t>(wp);
            if (c == L'.')
                return DefSubclassProc(h, msg, L',', lp);
            if (c == L'\r') {
                self->edit_.userFinishedEditing();
                return 0;
            }
            const bool allowed = (c >= L'0' && c <= L'9') || c == L',' || c == L'-' || c == L'+' || c == L' ' ||
                                 c < 0x20;
            if (!allowed)
                return 0;
        }
        return DefSubclassProc(h, msg, wp, lp);
    }
};

// The analogue clock, drawn by us: a face in the clock's face colour with
// sixty dots (the twelve hour dots larger), the hands in the text colour,
// repainted every second while it is shown.
class ClockPeer final : public ChildPeer {
public:
    ClockPeer(BackendWin32& b, ui::AnalogueClock& clock) : ChildPeer(b, clock), clock_(clock)
    {
        const ui::Rect& r = clock.bounds();
        HWND h = CreateWindowExW(0, kClockClass, L"", WS_CHILD | WS_CLIPSIBLINGS, r.left, r.top, r.width, r.height,
                                 FormOf(clock), nullptr, b.instance(), nullptr);
        attach(h);
        SetTimer(h, kClockTick, 1000, nullptr);
    }
    void showText() override {}

    void paint(HDC dc, const RECT& area)
    {
        const int w = area.right, h = area.bottom;
        HBRUSH face = CreateSolidBrush(ToColorRef(clock_.faceColor));
        FillRect(dc, &area, face);
        DeleteObject(face);
        const double cx = w / 2.0, cy = h / 2.0;
        const double radius = (w < h ? w : h) / 2.0 - 3.0;
        if (radius < 4)
            return;
        HBRUSH dots = CreateSolidBrush(ToColorRef(clock_.dotColor));
        HGDIOBJ oldBrush = SelectObject(dc, dots);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        for (int i = 0; i < 60; ++i) {
            const double a = i * 3.14159265358979 / 30.0;
            const double x = cx + radius * std::sin(a), y = cy - radius * std::cos(a);
            const int d = (i % 5 == 0) ? 2 : 1;
            Ellipse(dc, static_cast<int>(x) - d, static_cast<int>(y) - d, static_cast<int>(x) + d + 1,
                    static_cast<int>(y) + d + 1);
        }
        SelectObject(dc, oldBrush);
        DeleteObject(dots);
        SYSTEMTIME st;
        GetLocalTime(&st);
        const double sec = st.wSecond, min = st.wMinute + sec / 60.0, hour = (st.wHour % 12) + min / 60.0;
        hand(dc, cx, cy, radius * 0.55, hour / 12.0, 3);
        hand(dc, cx, cy, radius * 0.80, min / 60.0, 2);
        hand(dc, cx, cy, radius * 0.85, sec / 60.0, 1);
        SelectObject(dc, oldPen);
    }

private:
    ui::AnalogueClock& clock_;

    void hand(HDC dc, double cx, double cy, double length, double turn, int width)
    {
        HPEN pen = CreatePen(PS_SOLID, width, ToColorRef(clock_.textColor));
        HGDIOBJ old = SelectObject(dc, pen);
        const double a = turn * 2 * 3.14159265358979;
        MoveToEx(dc, static_cast<int>(cx), static_cast<int>(cy), nullptr);
        LineTo(dc, static_cast<int>(cx + length * std::sin(a)), static_cast<int>(cy - length * std::cos(a)));
        SelectObject(dc, old);
        DeleteObject(pen);
    }
};

class ImagePeer final : public ChildPeer {
public:
    ImagePeer(BackendWin32& b, ui::Image& image) : ChildPeer(b, image), image_(image)
    {
        const ui::Rect& r = image.bounds();
        HWND h = CreateWindowExW(0, kImageClass, L"", WS_CHILD | WS_CLIPSIBLINGS, r.left, r.top, r.width, r.height,
                                 FormOf(image), nullptr, b.instance(), nullptr);
        attach(h);
    }
    void showText() override {}

    void paint(HDC dc, const RECT& area)
    {
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        const ui::Bitmap* pic = image_.picture();
        if (!pic || pic->width <= 0 || pic->height <= 0 ||
            pic->rgb.size() < static_cast<std::size_t>(pic->width) * static_cast<std::size_t>(pic->height) * 3u)
            return;
        const int stride = (pic->width * 3 + 3) & ~3;
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(stride) * static_cast<std::size_t>(pic->height));
        for (int y = 0; y < pic->height; ++y)
            for (int x = 0; x < pic->width; ++x) {
                const std::size_t src = (static_cast<std::size_t>(y) * pic->width + x) * 3u;
                const std::size_t dst = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3u;
                bgr[dst] = pic->rgb[src + 2];
                bgr[dst + 1] = pic->rgb[src + 1];
                bgr[dst + 2] = pic->rgb[src];
            }
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = pic->width;
        bi.bmiHeader.biHeight = -pic->height; // rows top to bottom
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        bi.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(pic->width), static_cast<DWORD>(pic->height), 0, 0, 0,
                          static_cast<UINT>(pic->height), bgr.data(), &bi, DIB_RGB_COLORS);
    }

protected:
    void syncMore(ui::Property p) override
    {
        if (p == ui::Property::Picture)
            InvalidateRect(hwnd_, nullptr, TRUE);
    }

private:
    ui::Image& image_;
};

// Bevels are drawn by their form (they frame other controls, which a child
// window of their own would cover).
class BevelPeer final : public ui::ControlPeer {
public:
    explicit BevelPeer(ui::Control& bevel) : bevel_(bevel) {}
    void sync(ui::Property) override
    {
        HWND form = FormOf(bevel_);
        if (form)
            InvalidateRect(form, nullptr, TRUE);
    }

private:
    ui::Control& bevel_;
};

class TimerPeer final : public ui::ControlPeer {
public:
    TimerPeer(BackendWin32& b, ui::Timer& timer) : backend_(b), timer_(timer), id_(b.addTimer(this)) {}
    ~TimerPeer() override
    {
        KillTimer(backend_.applicationWindow(), id_);
        backend_.removeTimer(id_);
    }
    void sync(ui::Property p) override
    {
        if (p != ui::Property::All && p != ui::Property::Active && p != ui::Property::Interval)
            return;
        // Switching a timer on or changing its interval starts a full interval.
        KillTimer(backend_.applicationWindow(), id_);
        if (timer_.enabled() && timer_.interval() > 0)
            SetTimer(backend_.applicationWindow(), id_, static_cast<UINT>(timer_.interval()), nullptr);
    }
    void elapsed()
    {
        if (!timer_.enabled()) {
            KillTimer(backend_.applicationWindow(), id_);
            return;
        }
        timer_.fire();
    }

private:
    BackendWin32& backend_;
    ui::Timer& timer_;
    UINT id_;
};

// The tray icon: shown while the control is active, with the program's icon
// and the control's text as its tip; right-clicking it opens its popup menu.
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
        data.hIcon = backend_.programIcon(true);
        const std::wstring tip = Widen(tray_.text());
        wcsncpy(data.szTip, tip.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
        return data;
    }
};

// ---------------------------------------------------------------- window procedures

namespace {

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
        if (PeerBase* child = PeerBase::of(reinterpret_cast<HWND>(lp)))
            child->command(HIWORD(wp));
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
            if (!focus || !IsChild(h, focus)) {
                HWND first = GetNextDlgTabItem(h, nullptr, FALSE);
                if (first)
                    SetFocus(first);
            }
        }
        return 0;
    case WM_SYSCOMMAND:
        // Minimising a form minimises the application (the VCL's way): the
        // program's minimise event decides what becomes of the windows.
        if ((wp & 0xFFF0) == SC_MINIMIZE)
            return SendMessageW(GetWindow(h, GW_OWNER), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        break;
    case WM_CLOSE:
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

LRESULT CALLBACK ClockProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* clock = static_cast<ClockPeer*>(PeerBase::of(h));
    switch (msg) {
    case WM_TIMER:
        if (IsWindowVisible(h))
            InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        // Drawn off the screen first, so the hands do not flicker.
        HDC mem = CreateCompatibleDC(dc);
        HBITMAP bmp = CreateCompatibleBitmap(dc, r.right, r.bottom);
        HGDIOBJ old = SelectObject(mem, bmp);
        if (clock)
            clock->paint(mem, r);
        BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_DESTROY:
        KillTimer(h, kClockTick);
        break;
    default:
        break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK ImageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        if (auto* image = static_cast<ImagePeer*>(PeerBase::of(h)))
            image->paint(dc, r);
        EndPaint(h, &ps);
        return 0;
    }
    if (msg == WM_ERASEBKGND)
        return 1;
    return DefWindowProcW(h, msg, wp, lp);
}

HFONT MakeFormFont(bool bold)
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(ui::kFormFontPoints, dpi, 72);
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    // The captions are Cyrillic: ask for the Cyrillic face of the font, which
    // a Windows of any locale has, rather than the one of the locale's code page.
    lf.lfCharSet = RUSSIAN_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    const std::wstring face = Widen(ui::kFormFontName);
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}

} // namespace

// ---------------------------------------------------------------- the backend

BackendWin32::BackendWin32(HINSTANCE instance) : instance_(instance)
{
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES};
    InitCommonControlsEx(&icc);

    bigIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KVITOR), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KVITOR), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (!bigIcon_)
        bigIcon_ = LoadIconW(nullptr, IDI_APPLICATION);
    if (!smallIcon_)
        smallIcon_ = bigIcon_;
    font_ = MakeFormFont(false);
    boldFont_ = MakeFormFont(true);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = bigIcon_;
    wc.hIconSm = smallIcon_;

    wc.lpfnWndProc = &BackendWin32::ApplicationProc;
    wc.lpszClassName = kApplicationClass;
    RegisterClassExW(&wc);

    wc.lpfnWndProc = FormProc;
    wc.lpszClassName = kFormClass;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassExW(&wc);

    wc.lpfnWndProc = ClockProc;
    wc.lpszClassName = kClockClass;
    wc.hbrBackground = nullptr;
    RegisterClassExW(&wc);

    wc.lpfnWndProc = ImageProc;
    wc.lpszClassName = kImageClass;
    RegisterClassExW(&wc);

    wc.lpfnWndProc = &CalculatorPopup::Proc;
    wc.lpszClassName = CalculatorPopup::kClass;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassExW(&wc);

    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");

    // The application window never shows a client area: zero size, centred,
    // it exists for its taskbar button and its messages.
    const int cx = GetSystemMetrics(SM_CXSCREEN) / 2, cy = GetSystemMetrics(SM_CYSCREEN) / 2;
    appWindow_ = CreateWindowExW(0, kApplicationClass, L"", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, cx,
                                 cy, 0, 0, nullptr, nullptr, instance, this);
}

BackendWin32::~BackendWin32()
{
    if (appWindow_)
        DestroyWindow(appWindow_);
    DeleteObject(font_);
    DeleteObject(boldFont_);
}

LRESULT CALLBACK BackendWin32::ApplicationProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<BackendWin32*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self || self->appWindow_ != h)
        return DefWindowProcW(h, msg, wp, lp);
    return self->applicationMessage(msg, wp, lp);
}

LRESULT BackendWin32::applicationMessage(UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
        for (auto& [id, tray] : trays_)
            tray->readd();
        return 0;
    }
    switch (msg) {
    case WM_TIMER:
        if (wp == kTrayRetry) {
            bool waiting = false;
            for (auto& [id, tray] : trays_) {
                tray->add();
                waiting = waiting || tray->waiting();
            }
            if (!waiting)
                KillTimer(appWindow_, kTrayRetry);
        } else {
            auto it = timers_.find(static_cast<UINT>(wp));
            if (it != timers_.end())
                it->second->elapsed();
        }
        return 0;
    case kTrayMessage: {
        auto it = trays_.find(static_cast<UINT>(wp));
        if (it != trays_.end())
            it->second->mouse(static_cast<UINT>(lp));
        return 0;
    }
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_MINIMIZE) {
            if (app_)
                app_->userMinimised();
            return 0;
        }
        if ((wp & 0xFFF0) == SC_RESTORE) {
            if (app_)
                app_->restore();
            return 0;
        }
        break;
    case WM_CLOSE:
        // "Close" on the taskbar button closes the main window.
        if (mainForm_)
            PostMessageW(mainForm_, WM_CLOSE, 0, 0);
        return 0;
    case WM_DESTROY:
        // No icon may stay behind in the notification area.
        for (auto& [id, tray] : trays_)
            tray->remove();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(appWindow_, msg, wp, lp);
}

UINT BackendWin32::addTimer(TimerPeer* peer)
{
    const UINT id = nextTimerId_++;
    timers_[id] = peer;
    return id;
}

void BackendWin32::removeTimer(UINT id)
{
    timers_.erase(id);
}

UINT BackendWin32::addTray(TrayPeer* peer)
{
    const UINT id = nextTrayId_++;
    trays_[id] = peer;
    return id;
}

void BackendWin32::removeTray(UINT id)
{
    trays_.erase(id);
}

void BackendWin32::noteMainForm(HWND form)
{
    // The first form made is the main window (TForm1).
    if (!mainForm_)
        mainForm_ = form;
}

void BackendWin32::showTrayMenu(const ui::PopupMenu& menu)
{
    HMENU popup = CreatePopupMenu();
    const auto& items = menu.items();
    for (std::size_t i = 0; i < items.size(); ++i)
        AppendMenuW(popup, MF_STRING, i + 1, Widen(items[i].caption).c_str());
    POINT at;
    GetCursorPos(&at);
    // Without this the menu does not close when the user clicks elsewhere.
    SetForegroundWindow(appWindow_);
    const int chosen = static_cast<int>(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                                       at.x, at.y, 0, appWindow_, nullptr));
    PostMessageW(appWindow_, WM_NULL, 0, 0);
    DestroyMenu(popup);
    if (chosen > 0)
        const_cast<ui::PopupMenu&>(menu).userChoose(static_cast<std::size_t>(chosen - 1));
}

HWND BackendWin32::handleOf(const ui::Control& control)
{
    auto* peer = dynamic_cast<PeerBase*>(control.peer());
    return peer ? peer->hwnd() : nullptr;
}

std::unique_ptr<ui::ControlPeer> BackendWin32::createPeer(ui::Control& c)
{
    using ui::Kind;
    switch (c.kind()) {
    case Kind::Window:
        return std::make_unique<FormPeer>(*this, static_cast<ui::Window&>(c));
    case Kind::Label:
        return std::make_unique<LabelPeer>(*this, static_cast<ui::Label&>(c));
    case Kind::Edit:
        return std::make_unique<EditPeer>(*this, static_cast<ui::Edit&>(c));
    case Kind::MaskedEdit:
        return std::make_unique<MaskedEditPeer>(*this, static_cast<ui::MaskedEdit&>(c));
    case Kind::ComboBox:
        return std::make_unique<ComboBoxPeer>(*this, static_cast<ui::ComboBox&>(c));
    case Kind::Button:
        return std::make_unique<ButtonPeer>(*this, static_cast<ui::Button&>(c));
    case Kind::CheckBox:
        return std::make_unique<CheckBoxPeer>(*this, static_cast<ui::CheckBox&>(c));
    case Kind::RadioButton:
        return std::make_unique<RadioPeer>(*this, static_cast<ui::RadioButton&>(c));
    case Kind::DateEdit:
        return std::make_unique<DateEditPeer>(*this, static_cast<ui::DateEdit&>(c));
    case Kind::CalcEdit:
        return std::make_unique<CalcEditPeer>(*this, static_cast<ui::CalcEdit&>(c));
    case Kind::AnalogueClock:
        return std::make_unique<ClockPeer>(*this, static_cast<ui::AnalogueClock&>(c));
    case Kind::Bevel:
        return std::make_unique<BevelPeer>(c);
    case Kind::Image:
        return std::make_unique<ImagePeer>(*this, static_cast<ui::Image&>(c));
    case Kind::TrayIcon:
        return std::make_unique<TrayPeer>(*this, static_cast<ui::TrayIcon&>(c));
    case Kind::Timer:
        return std::make_unique<TimerPeer>(*this, static_cast<ui::Timer&>(c));
    case Kind::PopupMenu:      // built when the tray icon opens it
    case Kind::FileOpenDialog: // run by runFileOpenDialog
        return nullptr;
    }
    return nullptr;
}

std::optional<std::string> BackendWin32::runFileOpenDialog(const ui::FileOpenDialog& dialog)
{
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring proposed = Widen(dialog.fileName);
    wcsncpy(file.data(), proposed.c_str(), file.size() - 1);
    const std::wstring folder = Widen(dialog.initialDir);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = FormOf(dialog);
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER;
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    return Narrow(std::wstring(file.data()));
}

void BackendWin32::setApplicationTitle(ui::Application& app)
{
    app_ = &app;
    SetWindowTextW(appWindow_, Widen(app.title()).c_str());
}

void BackendWin32::minimiseApplication(ui::Application& app)
{
    app_ = &app;
    // The taskbar button goes; the tray icon (the program's minimise event)
    // takes its place.
    ShowWindow(appWindow_, SW_HIDE);
}

void BackendWin32::restoreApplication(ui::Application& app)
{
    app_ = &app;
    ShowWindow(appWindow_, SW_SHOWNOACTIVATE);
}

int BackendWin32::runMessageLoop(ui::Application& app)
{
    app_ = &app;
    if (!app.minimised())
        ShowWindow(appWindow_, SW_SHOWNOACTIVATE);
    MSG msg{};
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1)
            break;
        // Tab and the arrow keys move between the controls of a form.
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && root != appWindow_ && PeerBase::of(root) && IsDialogMessageW(root, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return msg.message == WM_QUIT ? static_cast<int>(msg.wParam) : 0;
}

void BackendWin32::terminate(ui::Application& app)
{
    app_ = &app;
    PostQuitMessage(0);
}

void BackendWin32::showError(ui::Application& app, const std::string& message)
{
    app_ = &app;
    HWND owner = GetActiveWindow();
    MessageBoxW(owner ? owner : appWindow_, Widen(message).c_str(), Widen(app.title()).c_str(),
                MB_OK | MB_ICONERROR);
}

} // namespace kvitor::win32
