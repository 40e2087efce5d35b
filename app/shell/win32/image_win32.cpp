/*
 * Shows a picture in a child window of its own class, pixel for pixel from the top left corner.
 * ImagePeer creates the window and invalidates it when the picture changes; Windows then sends
 * WM_PAINT to ImageProc, which finds the peer through the window's property and has it paint. The
 * peer keeps a reference to its ui::Image, so the control must outlive it.
 */
#include "peer_makers_win32.h"
#include "peer_win32.h"

#include <cstdint>
#include <vector>

namespace kvitor::win32 {

namespace {

class ImagePeer final : public ChildPeer {
public:
    ImagePeer(BackendWin32& b, ui::Image& image) : ChildPeer(b, image), image_(image)
    {
        create(kImageClass, 0);
    }
    void showText() override {}

    void paint(HDC dc, const RECT& area)
    {
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        const ui::Bitmap* pic = image_.picture();
        // rgb must hold three bytes a pixel, or the copy below would read past its end; a shorter
        // one leaves the plain face colour.
        if (!pic || pic->width <= 0 || pic->height <= 0 ||
            pic->rgb.size() < static_cast<std::size_t>(pic->width) * static_cast<std::size_t>(pic->height) * 3u)
            return;
        // DIB rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) &
        // ~3 = 16.
        const int stride = (pic->width * 3 + 3) & ~3;
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(stride) * static_cast<std::size_t>(pic->height));
        for (int y = 0; y < pic->height; ++y)
            for (int x = 0; x < pic->width; ++x) {
                const std::size_t src = (static_cast<std::size_t>(y) * pic->width + x) * 3u;
                const std::size_t dst = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3u;
                // The picture stores red first, a 24-bit DIB blue first.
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

} // namespace

LRESULT CALLBACK ImageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint run even when there is no peer: they mark the window as painted,
        // and without them WM_PAINT would keep coming.
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        if (auto* image = static_cast<ImagePeer*>(PeerBase::of(h)))
            image->paint(dc, r);
        EndPaint(h, &ps);
        return 0;
    }
    // paint() fills the whole client area itself; erasing first would only flicker.
    if (msg == WM_ERASEBKGND)
        return 1;
    return DefWindowProcW(h, msg, wp, lp);
}

std::unique_ptr<ui::ControlPeer> MakeImagePeer(BackendWin32& b, ui::Image& image)
{
    return std::make_unique<ImagePeer>(b, image);
}

} // namespace kvitor::win32
