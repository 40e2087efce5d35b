#include "text_charsets.h"

namespace kvitor::http {
namespace {

// The next code point of UTF-8 text, or nothing for a malformed sequence.
std::optional<char32_t> NextCodePoint(std::string_view s, std::size_t& i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size())
        return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char t = b(i + static_cast<std::size_t>(k));
        if ((t & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms and surrogates are not UTF-8.
    static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return std::nullopt;
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

} // namespace

std::optional<std::string> Utf8ToCodePage(std::string_view utf8, bool windowsCodePage, std::size_t* badAt)
{
    const char32_t* high = windowsCodePage ? kCp1251High : kCp1125High;
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t at = i;
        const std::optional<char32_t> cp = NextCodePoint(utf8, i);
        if (!cp) {
            if (badAt)
                *badAt = at;
            return std::nullopt;
        }
        if (*cp < 0x80) {
            out += static_cast<char>(*cp);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 128; ++k)
            if (high[k] == *cp) {
                found = k;
                break;
            }
        if (found < 0) {
            if (badAt)
                *badAt = at;
            return std::nullopt;
        }
        out += static_cast<char>(0x80 + found);
    }
    return out;
}

} // namespace kvitor::http
