// The about box, TForm3, and the emblem it shows.
#include "forms/forms.h"

#include "kvitor_version.h"

#include <cmath>
#include <cstdlib>

namespace kvitor {

TForm3::TForm3(ui::Backend& backend)
    : ui::Window(backend, "Form3"), Bevel1(*this, "Bevel1"), Image1(*this, "Image1"), Label1(*this, "Label1"),
      Label2(*this, "Label2"), Label4(*this, "Label4"), Label5(*this, "Label5")
{
    Form3 = this;
    setText("ОРЕЛАН");
    setBounds({236, 150, 363, 195});
    setBorderIcons(ui::kSystemMenu);
    setIcon(&Emblem());

    Bevel1.setBounds({8, 8, 121, 121});
    Image1.setBounds({16, 16, 105, 105});
    Image1.setPicture(&Emblem());
    Label1.setBounds({168, 8, 0, 0});
    Label1.setText("Драйвер для касового");
    Label2.setBounds({136, 32, 0, 0});
    Label2.setText("апарату \"DATECS FP3530T\"v1.00UA");
    Label4.setBounds({160, 56, 0, 0});
    Label4.setText("Розробка \"Орелан\"");
    Label5.setBounds({200, 80, 0, 0});
    Label5.setText("версія " KVITOR_VERSION);
    for (ui::Label* l : {&Label1, &Label2, &Label4, &Label5})
        l->setBold(true);
    // The close box only hides the box; the program goes on in the tray.
    onClose = [this] { hide(); };
    realise();
}

namespace {

ui::Bitmap DrawEmblem()
{
    // A gold ring around a blue disc holding a white receipt with a torn
    // edge and printed lines: the mark of a receipt printer's driver.
    constexpr int kSize = 100;
    ui::Bitmap b;
    b.width = kSize;
    b.height = kSize;
    b.rgb.assign(static_cast<std::size_t>(kSize * kSize * 3), 0xFF);
    auto put = [&](int x, int y, std::uint32_t rgb) {
        const std::size_t i = static_cast<std::size_t>((y * kSize + x) * 3);
        b.rgb[i] = static_cast<std::uint8_t>(rgb >> 16);
        b.rgb[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
        b.rgb[i + 2] = static_cast<std::uint8_t>(rgb);
    };
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double dx = x - 49.5, dy = y - 49.5;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r <= 48.5 && r > 43.5)
                put(x, y, 0xE0B020); // gold ring
            else if (r <= 43.5)
                put(x, y, 0x1F4E9A); // blue disc
            // The receipt: 34..65 wide, from 22 down to a zigzag near 76.
            const int zig = 74 + std::abs((x % 6) - 3);
            if (x >= 34 && x <= 65 && y >= 22 && y <= zig)
                put(x, y, 0xFFFFFF);
        }
    // Printed lines: a title, three item lines, a bold total.
    const int lines[][3] = {{38, 61, 28}, {38, 56, 36}, {38, 60, 42}, {38, 52, 48}, {38, 61, 57}, {38, 61, 58}};
    for (const auto& l : lines)
        for (int x = l[0]; x <= l[1]; ++x)
            put(x, l[2], 0x303030);
    return b;
}

} // namespace

const ui::Bitmap& Emblem()
{
    static const ui::Bitmap emblem = DrawEmblem();
    return emblem;
}

} // namespace kvitor
