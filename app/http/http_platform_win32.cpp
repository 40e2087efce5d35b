#include "http_platform.h"

#include <windows.h>
#include <sddl.h>

#include <string>

namespace kvitor::http {
namespace {

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

// "D:P(A;;FA;;;<the user's SID>)": protected, full access for this user alone.
std::wstring OwnerOnlyDescriptor()
{
    HANDLE process = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process))
        return {};
    DWORD size = 0;
    GetTokenInformation(process, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    std::wstring descriptor;
    if (size && GetTokenInformation(process, TokenUser, buffer.data(), size, &size)) {
        LPWSTR sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            descriptor = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
            LocalFree(sid);
        }
    }
    CloseHandle(process);
    return descriptor;
}

bool IsToken(const std::string& t)
{
    if (t.size() != 64)
        return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

bool ReplaceDurably(const std::string& path, const std::string& bytes)
{
    const std::wstring temp = Wide(path + ".new");
    DeleteFileW(temp.c_str());
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                written == bytes.size());
    ok = ok && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    if (!ok || !MoveFileExW(temp.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

TokenFile LoadOrCreateToken(const std::string& folder)
{
    TokenFile f;
    f.path = folder + "kvitor.token";
    const std::wstring path = Wide(f.path);
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring descriptor = OwnerOnlyDescriptor();
    if (descriptor.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        f.problem = "the access list of " + f.path + " could not be made";
        return f;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(sd);
    if (h != INVALID_HANDLE_VALUE) {
        const std::string token = NewToken();
        const std::string line = token + "\r\n";
        DWORD written = 0;
        const bool ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                        written == line.size() && FlushFileBuffers(h);
        CloseHandle(h);
        if (ok)
            f.token = token;
        else
            f.problem = f.path + " could not be written";
        return f;
    }
    h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        f.problem = f.path + " cannot be opened";
        return f;
    }
    char buf[128];
    DWORD n = 0;
    const bool read = ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    std::string text(buf, read ? n : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (IsToken(text))
        f.token = text;
    else
        f.problem = f.path + " does not hold a token of 64 hex digits";
    return f;
}

bool AppendDurably(const std::string& path, const std::string& line)
{
    HANDLE h = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size() && FlushFileBuffers(h);
    CloseHandle(h);
    return ok;
}

} // namespace kvitor::http
