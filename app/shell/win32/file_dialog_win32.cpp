// The file-open dialog: the system's own, run modally over the form.

#include "backend_win32.h"
#include "peer_win32.h"
#include "wide_text.h"

#include <commdlg.h>

#include <cwchar>
#include <vector>

namespace kvitor::win32 {

std::optional<std::string> BackendWin32::runFileOpenDialog(const ui::FileOpenDialog& dialog)
{
    // The buffer serves both ways: the proposed name goes in and the chosen path comes back in its
    // place.
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring proposed = Widen(dialog.fileName);
    // wcsncpy writes no terminator when it cuts a name short; stopping one character early leaves
    // the buffer's last zero to end it.
    wcsncpy(file.data(), proposed.c_str(), file.size() - 1);
    const std::wstring folder = Widen(dialog.initialDir);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = FormOf(dialog);
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER;
    // Cancelling and a failure of the dialog both end here as no file.
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    return Narrow(std::wstring(file.data()));
}

} // namespace kvitor::win32
