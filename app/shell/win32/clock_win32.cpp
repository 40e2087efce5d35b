/*
 * Paints the analogue clock in a child window of its own and keeps it moving. The peer creates the
 * window and starts a one-second timer; a tick only marks the window for repainting, and the
 * WM_PAINT that follows has the peer draw the whole clock into a memory bitmap, which is then
 * copied to the screen. The time is read afresh at each painting, so a late tick delays the hands
 * but no error adds up.
 */
#include "peer_makers_win32.h"
#include "peer_win32.h"

#include <cmath>

namespace kvitor::win32 {

namespace {

constexpr UINT_PTR kClockTick = 1;

// The system colour marker is tested first because it stands for a lookup, not for red, green and
// blue. Otherwise red comes from bits 16 to 23 and blue from the low byte, the reverse of a
// COLORREF: 0xFF8000 becomes RGB(255, 128, 0), stored as 0x0080FF.
COLORREF ToColorRef(ui::Color c)
{
    if (c == ui::kSystemScrollBar)
        return GetSysColor(COLOR_SCROLLBAR);
    return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// The analogue clock, drawn by us: a face in the clock's face colour with
// sixty dots (the twelve hour dots larger), the hands in the text colour,
// repainted every second while it is shown.
class ClockPeer final : public ChildPeer {
public:
    ClockPeer(BackendWin32& b, ui::AnalogueClock& clock) : ChildPeer(b, clock), clock_(clock)
    {
        create(kClockClass, 0);
        // Over the dialog's first line, whose leading blanks reach into it.
        SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        SetTimer(hwnd_, kClockTick, 1000, nullptr);
    }
    void showText() override {}

    void paint(HDC dc, const RECT& area)
    {
        const int w = area.right, h = area.bottom;
        HBRUSH face = CreateSolidBrush(ToColorRef(clock_.faceColor));
        FillRect(dc, &area, face);
        DeleteObject(face);
        const double cx = w / 2.0, cy = h / 2.0;
        // The margin of 3 keeps the hour dots, which reach 2 pixels beyond their centre, inside
        // the window: an area of 100 x 80 gives a radius of 37.
        const double radius = (w < h ? w : h) / 2.0 - 3.0;
        if (radius < 4)
            return;
        HBRUSH dots = CreateSolidBrush(ToColorRef(clock_.dotColor));
        HGDIOBJ oldBrush = SelectObject(dc, dots);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        for (int i = 0; i < 60; ++i) {
            // The angle runs clockwise from twelve, hence sine for x and minus cosine for y, which
            // grows downwards: i = 15 gives a quarter turn, the dot at three o'clock.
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
        // Each hand takes in the fraction of the next smaller unit, so it creeps instead of
        // jumping: at 15:30:00 hour is 3.5 and its hand stands at 105 degrees.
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

} // namespace

LRESULT CALLBACK ClockProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* clock = static_cast<ClockPeer*>(PeerBase::of(h));
    switch (msg) {
    case WM_TIMER:
        if (IsWindowVisible(h))
            InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_ERASEBKGND:
        // Claiming the erasure prevents a flash of background; the painting covers the whole
        // client area anyway.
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

std::unique_ptr<ui::ControlPeer> MakeClockPeer(BackendWin32& b, ui::AnalogueClock& clock)
{
    return std::make_unique<ClockPeer>(b, clock);
}

} // namespace kvitor::win32
