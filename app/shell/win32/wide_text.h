// The program's texts are UTF-8; the Win32 API is called with wide
// characters, so the Ukrainian captions show on any Windows locale.
#pragma once

#include <string>

namespace kvitor::win32 {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
std::string Narrow(const wchar_t* wide, int length);

} // namespace kvitor::win32
