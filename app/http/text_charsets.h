// Text of the HTTP interface (JSON, or text/plain in UTF-8) turned into the
// bytes of the data file's code page, as a sales program writing the job
// file would have written them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvitor::http {

extern const char32_t kCp1251High[128];
extern const char32_t kCp1125High[128];

// UTF-8 to code page 1251 (windowsCodePage) or 1125. Nothing when the text is
// not UTF-8 or holds a character the code page lacks; badAt is then the
// 0-based byte offset of the offending character.
std::optional<std::string> Utf8ToCodePage(std::string_view utf8, bool windowsCodePage, std::size_t* badAt = nullptr);

} // namespace kvitor::http
