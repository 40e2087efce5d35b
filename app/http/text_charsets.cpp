/*
 * Turns UTF-8 text into one-byte code page text, a character at a time; one character without a
 * byte rejects the whole text, and nothing is replaced or left out.
 */
#include "text_charsets.h"

#include "code_pages.h"
#include "utf8_text.h"

namespace kvitor::http {
namespace {

// The byte of a character in DOS code page 1125, or nothing.
std::optional<std::uint8_t> Cp1125Of(char32_t character)
{
    if (character < 0x80)
        return static_cast<std::uint8_t>(character);
    // An entry of 0 cannot match here, since characters below 0x80 have already returned.
    for (int k = 0; k < 128; ++k)
        if (kCp1125High[k] == character)
            return static_cast<std::uint8_t>(0x80 + k);
    return std::nullopt;
}

} // namespace

std::optional<std::string> Utf8ToCodePage(std::string_view utf8, bool windowsCodePage, std::size_t* badAt)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        // NextUtf8 moves i on, so the start is kept for badAt: a stray byte after "AB" is reported
        // as 2.
        const std::size_t at = i;
        const std::optional<char32_t> character = NextUtf8(utf8, i);
        const std::optional<std::uint8_t> byte =
            !character ? std::nullopt : windowsCodePage ? Cp1251Of(*character) : Cp1125Of(*character);
        if (!byte) {
            if (badAt)
                *badAt = at;
            return std::nullopt;
        }
        out += static_cast<char>(*byte);
    }
    return out;
}

} // namespace kvitor::http
