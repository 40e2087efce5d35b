// The tray icon's popup menu.

#include "backend_win32.h"
#include "wide_text.h"

namespace kvitor::win32 {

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

} // namespace kvitor::win32
