#include "data_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kasalink {

DataText& DataText::append(const char* s, std::size_t n) {
    if (!fits_ || n > kMaxDataText - len_) {
        fits_ = false;
        return *this;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = '\0';
    return *this;
}

DataText& DataText::pad(char c, std::size_t n) {
    if (!fits_ || n > kMaxDataText - len_) {
        fits_ = false;
        return *this;
    }
    std::memset(buf_ + len_, c, n);
    len_ += n;
    buf_[len_] = '\0';
    return *this;
}

DataText& DataText::text(const char* s) {
    if (s == nullptr) {
        return *this;
    }
    // Reads no further than one character past what could still fit.
    const std::size_t n = strnlen(s, kMaxDataText + 1);
    return append(s, n);
}

DataText& DataText::textRight(const char* s, int width) {
    const std::size_t n = s == nullptr ? 0 : strnlen(s, kMaxDataText + 1);
    if (n < static_cast<std::size_t>(width)) {
        pad(' ', static_cast<std::size_t>(width) - n);
    }
    return text(s);
}

DataText& DataText::ch(char c) {
    if (c == '\0') {
        return *this; // printf's %c of 0 ends the C text there
    }
    return append(&c, 1);
}

DataText& DataText::dec(std::int32_t v) {
    return decPadded(v, 0, ' ');
}

DataText& DataText::decPadded(std::int32_t v, int width, char padChar) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    (void)ec; // 16 characters hold every int32
    std::size_t n = static_cast<std::size_t>(end - digits);
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    if (n >= w) {
        return append(digits, n);
    }
    if (padChar == '0' && digits[0] == '-') {
        // printf puts the zeros between the sign and the digits: -1 as -001.
        append(digits, 1);
        pad('0', w - n);
        return append(digits + 1, n - 1);
    }
    pad(padChar, w - n);
    return append(digits, n);
}

DataText& DataText::unsignedZeroPadded(std::uint32_t v, int width) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    (void)ec;
    const std::size_t n = static_cast<std::size_t>(end - digits);
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    if (n < w) {
        pad('0', w - n);
    }
    return append(digits, n);
}

DataText& DataText::fixed(double v, int decimals, int width) {
    // No fixed rendering of a finite double with at most 3 decimals that is
    // longer than this buffer can fit into a data text anyway.
    char digits[kMaxDataText + 2];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) {
        fits_ = false;
        return *this;
    }
    std::size_t n = static_cast<std::size_t>(end - digits);
    if (decimals == 0 && std::isfinite(v)) {
        if (n == sizeof digits) {
            fits_ = false;
            return *this;
        }
        digits[n++] = '.'; // the "#" of "%-#.0lf"
    }
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    if (n < w) {
        pad(' ', w - n);
    }
    return append(digits, n);
}

} // namespace kasalink
