/*
 * Keeps a date control and the system's date picker in step in both directions. The control's date
 * is set into the picker as a SYSTEMTIME, and a date the user picks goes back to the control as
 * text. A change reported while syncing_ is set is dropped, so it does not come back as user
 * input.
 */
#include "peer_makers_win32.h"
#include "peer_win32.h"

#include <commctrl.h>

#include <cstdio>

namespace kvitor::win32 {

namespace {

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
        // The remainders bound the fields to two, two and four digits, so the text always fits its
        // 16 characters: 5 March 2024 gives 05.03.2024, ten characters and the terminator.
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

} // namespace

std::unique_ptr<ui::ControlPeer> MakeDateEditPeer(BackendWin32& b, ui::DateEdit& edit)
{
    return std::make_unique<DateEditPeer>(b, edit);
}

} // namespace kvitor::win32
