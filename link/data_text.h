// Builds a command's data text in a fixed buffer, as printf would with the
// formats the command functions name ("%05lu", "%04d", "%3d", "%-#.2lf",
// "%4.2f", "%6s"), but always with "." as the decimal point and without
// allocating. A text that would grow past kMaxDataText characters is not
// written past that point: it is marked as not fitting, and the command
// that built it is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame.h"

namespace kasalink {

class DataText {
public:
    // `buffer` holds at least kMaxDataText + 1 characters.
    explicit DataText(char* buffer) : buf_(buffer) { buf_[0] = '\0'; }

    DataText& text(const char* s);                  // %s; a null text counts as empty
    DataText& textRight(const char* s, int width);  // %6s and the like
    DataText& ch(char c);                           // %c
    DataText& dec(std::int32_t v);                  // %d
    DataText& decPadded(std::int32_t v, int width, char pad); // %3d (' '), %04d ('0')
    DataText& unsignedZeroPadded(std::uint32_t v, int width); // %05lu
    // %-#.Nlf: at least one digit before the point, exactly `decimals` after
    // it, the point kept even with 0 decimals; right-aligned in `width`.
    DataText& fixed(double v, int decimals, int width = 0);

    bool fits() const { return fits_; }
    const char* c_str() const { return buf_; }
    std::size_t size() const { return len_; }

private:
    DataText& append(const char* s, std::size_t n);
    DataText& pad(char c, std::size_t n);

    char* buf_;
    std::size_t len_ = 0;
    bool fits_ = true;
};

} // namespace kasalink
