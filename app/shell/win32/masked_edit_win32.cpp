/*
 * Keeps a native EDIT window in step with a ui::MaskedEdit whose mask fixes what may stand at each
 * position. parseMask() turns the mask into slots_; the subclass procedure sees the keys before
 * the EDIT control does, key() works out the new text, and change() stores it in edit_ and has
 * render() show it from there. Blanks stand for empty slots in the stored text; placeholders are
 * put in only for display.
 */
#include "peer_makers_win32.h"
#include "peer_win32.h"

#include <commctrl.h>

#include <vector>

namespace kvitor::win32 {

namespace {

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
        // Must happen here, before ~PeerBase destroys the window: messages sent during destruction
        // would otherwise reach a MaskedEditPeer whose members are already gone.
        if (hwnd_ && IsWindow(hwnd_))
            RemoveWindowSubclass(hwnd_, &MaskedEditPeer::SubclassProc, 1);
    }

protected:
    void showText() override { render(); }
    void syncMore(ui::Property p) override
    {
        // ChildPeer::sync() has already called showText(), with the slots of the old mask, so the
        // text is drawn once more after parsing.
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

    // Reads a mask of up to three parts split by semicolons. "!90:00;1;*" gives five slots (digit,
    // digit, colon, digit, digit) and the placeholder '*'; the middle part is not used.
    void parseMask(const std::string& maskText)
    {
        const std::wstring mask = Widen(maskText);
        std::wstring body = mask.substr(0, mask.find(L';'));
        const auto last = mask.rfind(L';');
        // Only a mask with two or more semicolons names a placeholder; with one, the text after it
        // is not taken for it.
        if (last != std::wstring::npos && last + 1 < mask.size() && mask.find(L';') != last)
            placeholder_ = mask[last + 1];
        slots_.clear();
        for (std::size_t i = 0; i < body.size(); ++i) {
            const wchar_t c = body[i];
            if (c == L'!' || c == L'>' || c == L'<')
                continue;
            // A backslash makes the next character a literal, so "\0" shows a zero instead of
            // opening a digit slot.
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
        // Characters are matched by position and never shifted: with the mask 00:00 the text
        // "1234" becomes "12:4 ", as the '3' stands where the colon belongs. The result is as long
        // as slots_, which key() relies on when it writes to text[pos].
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
        // Restored rather than cleared: render() also runs inside ChildPeer::sync(), which needs
        // the flag to stay set until it ends.
        const bool was = syncing_;
        syncing_ = true;
        SetWindowTextW(hwnd_, shown.c_str());
        syncing_ = was;
        // Setting the text sends the caret to the start, so it is put back; a selection shrinks to
        // its first position.
        SendMessageW(hwnd_, EM_SETSEL, start, start);
    }

    void change(std::wstring text, std::size_t caret)
    {
        edit_.userSetText(Narrow(text));
        render();
        // After render(), which has just put the caret back where it was before the key.
        SendMessageW(hwnd_, EM_SETSEL, caret, caret);
    }

    std::size_t caret() const
    {
        DWORD start = 0, end = 0;
        SendMessageW(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return start;
    }

    // True means the key is used up and the EDIT control must not see it. Without a mask the keys
    // go on to the control.
    bool key(UINT msg, WPARAM wp)
    {
        if (slots_.empty())
            return false;
        std::wstring text = normalised();
        std::size_t pos = caret();
        if (msg == WM_CHAR) {
            const wchar_t c = static_cast<wchar_t>(wp);
            if (c >= L'0' && c <= L'9') {
                // With "12:34" and the caret at 2, typing 5 skips the colon, gives "12:54" and
                // leaves the caret at 4.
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
                // With "12:34" and the caret at 3, Backspace steps back over the colon and blanks
                // the 2: "1 :34", caret at 1.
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
            // The caret stays, so Delete pressed again does nothing more; on a literal it has no
            // effect at all.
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
        // These would change the text without passing through key(), and could remove literals or
        // alter the length.
        case WM_PASTE:
        case WM_CUT:
        case WM_CLEAR:
        case WM_UNDO:
        case EM_UNDO:
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            // The EDIT control handles the focus change first; then the text is drawn again with
            // placeholders or with blanks.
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

} // namespace

std::unique_ptr<ui::ControlPeer> MakeMaskedEditPeer(BackendWin32& b, ui::MaskedEdit& edit)
{
    return std::make_unique<MaskedEditPeer>(b, edit);
}

} // namespace kvitor::win32
