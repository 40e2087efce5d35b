// Icons drawn from the forms' bitmaps: the tray icon shows the printer's
// state, so it is made from the picture the main window gives it.
#include "icon_win32.h"

#include <map>

namespace kvitor::win32 {

HICON IconOfBitmap(const ui::Bitmap& picture, int size)
{
    // One icon per picture and size, kept for the program's life: the tray
    // switches between a handful of pictures.
    static std::map<std::pair<const ui::Bitmap*, int>, HICON> made;
    const auto key = std::make_pair(&picture, size);
    if (auto it = made.find(key); it != made.end())
        return it->second;
    if (picture.width <= 0 || picture.height <= 0 || size <= 0)
        return nullptr;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour || !bits)
        return nullptr;
    // Box filter down to the icon's size; every pixel opaque.
    auto* out = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int x0 = x * picture.width / size, x1 = std::max(x0 + 1, (x + 1) * picture.width / size);
            const int y0 = y * picture.height / size, y1 = std::max(y0 + 1, (y + 1) * picture.height / size);
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) {
                    const std::size_t i = static_cast<std::size_t>((yy * picture.width + xx) * 3);
                    r += picture.rgb[i];
                    g += picture.rgb[i + 1];
                    b += picture.rgb[i + 2];
                    ++n;
                }
            out[y * size + x] = 0xFF000000u | ((r / n) << 16) | ((g / n) << 8) | (b / n);
        }
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO icon{};
    icon.fIcon = TRUE;
    icon.hbmColor = colour;
    icon.hbmMask = mask;
    HICON h = CreateIconIndirect(&icon);
    DeleteObject(colour);
    DeleteObject(mask);
    made[key] = h;
    return h;
}

} // namespace kvitor::win32
