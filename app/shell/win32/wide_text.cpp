/*
 * Converts text between UTF-8 and UTF-16 with two system calls each way, one to measure and one to
 * fill.
 */
#include "wide_text.h"

#include <windows.h>

namespace kvitor::win32 {

std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // The explicit length leaves no terminating null in the count: the two bytes of "А" give n =
    // 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const wchar_t* wide, int length)
{
    // The converter rejects length 0 and takes -1 as null-terminated.
    if (length <= 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string Narrow(const std::wstring& wide)
{
    return Narrow(wide.data(), static_cast<int>(wide.size()));
}

} // namespace kvitor::win32
