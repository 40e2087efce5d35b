// The controls that are plain windows of the system's classes: labels,
// edits, combo boxes, buttons, check boxes and radio buttons.

#include "peer_makers_win32.h"
#include "peer_win32.h"

namespace kvitor::win32 {

namespace {

class LabelPeer final : public ChildPeer {
public:
    LabelPeer(BackendWin32& b, ui::Label& label) : ChildPeer(b, label), label_(label)
    {
        create(L"STATIC", SS_LEFT | SS_NOPREFIX);
        // Below every other control, as a label drawn on its form is: the
        // dialog's clock lies over the leading blanks of its first line.
        SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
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
            if (sel == CB_ERR || static_cast<std::size_t>(sel) >= combo_.items().size())
                return;
            // The row shows the port and its description; the text takes
            // the port alone, once the box has put the row into its edit.
            combo_.userSetText(combo_.items()[static_cast<std::size_t>(sel)]);
            PostMessageW(GetParent(hwnd_), WM_COMMAND, MAKEWPARAM(0, kShowChosenItem),
                         reinterpret_cast<LPARAM>(hwnd_));
        } else if (code == kShowChosenItem) {
            const bool was = syncing_;
            syncing_ = true;
            showText();
            syncing_ = was;
        }
    }

protected:
    static constexpr int kListHeight = 120;
    static constexpr WORD kShowChosenItem = 0x7F01; // our own notification code
    static constexpr int kListWidth = 260;
    int extraHeight() const override { return kListHeight; }
    void syncMore(ui::Property p) override
    {
        if (p == ui::Property::All || p == ui::Property::Items) {
            SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
            for (std::size_t i = 0; i < combo_.items().size(); ++i)
                SendMessageW(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(combo_.itemCaption(i)).c_str()));
            // The drop-down list as wide as its longest row.
            SendMessageW(hwnd_, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(kListWidth), 0);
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
template <class Box, DWORD kStyle>
class CheckablePeer final : public ChildPeer {
public:
    CheckablePeer(BackendWin32& b, Box& box) : ChildPeer(b, box), box_(box)
    {
        create(L"BUTTON", WS_TABSTOP | kStyle);
    }
    void command(WORD code) override
    {
        if (code == BN_CLICKED)
            box_.userClick();
    }
    bool onFormFace() const override { return true; }

protected:
    // The box and the gap before the caption.
    int captionMargin() const override { return GetSystemMetrics(SM_CXMENUCHECK) + 8; }
    void syncMore(ui::Property p) override
    {
        if (p == ui::Property::All || p == ui::Property::Checked)
            SendMessageW(hwnd_, BM_SETCHECK, box_.checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    }

private:
    Box& box_;
};

using CheckBoxPeer = CheckablePeer<ui::CheckBox, BS_CHECKBOX>;
using RadioPeer = CheckablePeer<ui::RadioButton, BS_RADIOBUTTON>;

} // namespace

std::unique_ptr<ui::ControlPeer> MakeLabelPeer(BackendWin32& b, ui::Label& label)
{
    return std::make_unique<LabelPeer>(b, label);
}

std::unique_ptr<ui::ControlPeer> MakeEditPeer(BackendWin32& b, ui::Edit& edit)
{
    return std::make_unique<EditPeer>(b, edit);
}

std::unique_ptr<ui::ControlPeer> MakeComboBoxPeer(BackendWin32& b, ui::ComboBox& combo)
{
    return std::make_unique<ComboBoxPeer>(b, combo);
}

std::unique_ptr<ui::ControlPeer> MakeButtonPeer(BackendWin32& b, ui::Button& button)
{
    return std::make_unique<ButtonPeer>(b, button);
}

std::unique_ptr<ui::ControlPeer> MakeCheckBoxPeer(BackendWin32& b, ui::CheckBox& box)
{
    return std::make_unique<CheckBoxPeer>(b, box);
}

std::unique_ptr<ui::ControlPeer> MakeRadioPeer(BackendWin32& b, ui::RadioButton& radio)
{
    return std::make_unique<RadioPeer>(b, radio);
}

} // namespace kvitor::win32
