/*
 * Reads a window's text and finds the window of the form that a control sits on.
 */
#include "peer_win32.h"

namespace kvitor::win32 {

std::wstring WindowText(HWND h)
{
    const int n = GetWindowTextLengthW(h);
    // One more than the length, for the null that GetWindowTextW writes; the resize below drops
    // it.
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(h, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

HWND FormOf(const ui::Control& c)
{
    if (!c.window() || !c.window()->peer())
        return nullptr;
    return static_cast<PeerBase*>(c.window()->peer())->hwnd();
}

} // namespace kvitor::win32
