/*
 * Reads and writes UTF-8 one code point at a time, without state: the decoder takes the length
 * from the lead byte and moves the caller's index only once the whole sequence has passed its
 * checks.
 */
#include "utf8_text.h"

namespace kvitor {

// The caller makes sure that i < s.size(): the lead byte is read before any length check.
std::optional<char32_t> NextUtf8(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07u;
    } else {
        return std::nullopt;
    }
    // The last byte needed is at i + extra: a three-byte lead at 0 in a text of 2 gives 0 + 2 >=
    // 2, so a cut sequence is refused.
    if (i + static_cast<std::size_t>(extra) >= s.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char t = byte(i + static_cast<std::size_t>(k));
        if ((t & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (t & 0x3Fu);
    }
    static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by extra: C0 80 decodes to 0, below 0x80, so it is overlong.
    if (cp < kLeast[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example 0x456: 0xC0 | 0x11 is D1, then 0x80 | 0x16 is 96.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace kvitor
