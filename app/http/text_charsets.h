// Text of the HTTP interface (JSON, or text/plain in UTF-8) turned into the
// bytes of the data file's code page, as a sales program writing the job
// file would have written them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvitor::http {

// The characters of the bytes 0x80 to 0xFF of DOS code page 1125 (0 where
// a byte is not taken from JSON text). Code page 1251 is the engine's
// (code_pages.h).
extern const char32_t kCp1125High[128];

// UTF-8 to code page 1251 (windowsCodePage) or 1125. Nothing when the text is
// not UTF-8 or holds a character the code page lacks; badAt is then the
// 0-based byte offset of the offending character.
std::optional<std::string> Utf8ToCodePage(std::string_view utf8, bool windowsCodePage, std::size_t* badAt = nullptr);

} // namespace kvitor::http
