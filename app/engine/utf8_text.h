// UTF-8, read and written one character at a time: for job files written in
// UTF-8 or UTF-16 and for the HTTP interface's JSON text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvitor {

// The character at s[i], advancing i past it; nothing for a malformed
// sequence (overlong forms and surrogates included), i then unchanged.
std::optional<char32_t> NextUtf8(std::string_view s, std::size_t& i);
// Appends the UTF-8 bytes of one character.
void AppendUtf8(std::string& out, char32_t character);

} // namespace kvitor
