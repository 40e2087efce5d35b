/*
 * Looks at, reads, appends to, overwrites, cuts and replaces files by name on Windows. Apart from
 * LookAtFile and ReplaceWhole, the public functions open the name without following a link, check
 * the opened handle with OwnRegularFile and only then touch the content, so what was checked is
 * what is used. ReplaceWhole writes a new file beside the target and moves it over the old one
 * when it is complete. A failure at any step, closing after a write included, is reported as false
 * or as no text.
 */
#include "durable_file.h"

#include "paths.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

namespace kvitor {
namespace {

std::wstring Wide(const std::string& path) { return PathFromText(path).wstring(); }

// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself, not
// what it points to; its handle then shows what was opened.
HANDLE OpenNoLink(const std::wstring& path, DWORD access, DWORD disposition) {
    // An empty name gives the same value as a failed open, so callers need only one check.
    if (path.empty()) return INVALID_HANDLE_VALUE;
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool OwnRegularFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    // The type comes first: a name can also open a console, a pipe or another device, which has no
    // file information to judge by.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) return false;
    const DWORD notAFile = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    // A file with a second hard link is refused, since writing to it would change what stands
    // under the other name too.
    return (info.dwFileAttributes & notAFile) == 0 && info.nNumberOfLinks == 1;
}

// "D:P(A;;FA;;;<the user's SID>)": a protected access list, full access for
// the user alone, for a file whose mode keeps it to its owner. Empty when
// the user cannot be told.
std::wstring OwnerOnly() {
    HANDLE process = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process)) return {};
    DWORD size = 0;
    // Called without a buffer to learn the size needed. If size stays 0, the step below is skipped
    // and the result is empty.
    GetTokenInformation(process, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    std::wstring descriptor;
    LPWSTR sid = nullptr;
    if (size && GetTokenInformation(process, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
        // The string was allocated by ConvertSidToStringSidW and is freed with LocalFree once
        // copied. The SID it was made from lies inside the user buffer, which must outlive the
        // conversion.
        descriptor = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
        LocalFree(sid);
    }
    CloseHandle(process);
    return descriptor;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done);
        // WriteFile may take fewer bytes than asked, hence the loop. Zero bytes written counts as
        // a failure, or the loop would never end.
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

} // namespace

FileKind LookAtFile(const std::string& path) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) return FileKind::Other;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Read at once, before another call can change it. A missing folder counts as a missing
        // file.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::Missing : FileKind::Other;
    }
    // Tested before the directory bit, because a junction carries both and must be told as a link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::Link;
    return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE) ? FileKind::Other : FileKind::Regular;
}

bool AppendToFile(const std::string& path, std::string_view bytes, FileWriting how) {
    const std::wstring wide = Wide(path);
    HANDLE file = INVALID_HANDLE_VALUE;
    // Tests the group and other bits: 0600 leaves 0 and takes this branch, 0640 leaves 040 and
    // takes the folder's access list.
    if ((how.mode & 077) == 0 && !wide.empty()) {
        // A file for its owner only is made with the user's access alone (an
        // existing one keeps its list); any other takes the folder's.
        PSECURITY_DESCRIPTOR sd = nullptr;
        const std::wstring owner = OwnerOnly();
        // Gives up rather than make the file with wider access than its mode asks for.
        if (owner.empty() ||
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(owner.c_str(), SDDL_REVISION_1, &sd, nullptr))
            return false;
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        // Append access alone, without the right to write data elsewhere, puts each write at the
        // end of the file, so no seek is needed.
        file = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        LocalFree(sd);
    } else {
        file = OpenNoLink(wide, FILE_APPEND_DATA, OPEN_ALWAYS);
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = OwnRegularFile(file) && WriteAll(file, bytes);
    if (how.durable) ok = ok && FlushFileBuffers(file);
    // CloseHandle stands first so that it runs even when ok is false.
    return CloseHandle(file) && ok;
}

bool OverwriteInPlace(const std::string& path, std::string_view bytes) {
    HANDLE file = OpenNoLink(Wide(path), GENERIC_WRITE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return false;
    // SetEndOfFile cuts at the position where the writing stopped: 4 bytes written over 10 leave a
    // file of 4.
    const bool ok = OwnRegularFile(file) && WriteAll(file, bytes) && SetEndOfFile(file);
    return CloseHandle(file) && ok;
}

bool ReplaceWhole(const std::string& path, std::string_view bytes, FileWriting how) {
    const std::wstring target = Wide(path);
    if (target.empty()) return false;
    static unsigned counter = 0;
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW never opens what exists (a file or a link of that name).
    for (int attempt = 0; attempt < 8 && file == INVALID_HANDLE_VALUE; ++attempt) {
        // The process id and the counter keep names apart between processes and between calls:
        // "a.txt" may become "a.txt.tmp-1234-1". The file lies in the target's folder, so the move
        // is a plain rename.
        temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // Only a name already taken is worth another try; other errors end the attempt at once.
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(file, bytes);
    if (how.durable) ok = ok && FlushFileBuffers(file);
    // Closed before the move: the file was opened without sharing, so moving it while open would
    // fail.
    ok = CloseHandle(file) && ok;
    if (ok && MoveFileExW(temp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | (how.durable ? MOVEFILE_WRITE_THROUGH : 0)))
        return true;
    // The handle is closed by now. The unfinished copy goes, and the target still has its old
    // content.
    DeleteFileW(temp.c_str());
    return false;
}

bool CutFile(const std::string& path, std::uintmax_t length) {
    HANDLE file = OpenNoLink(Wide(path), GENERIC_WRITE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(length);
    // SetEndOfFile acts at the file pointer, so the pointer is set first. A length past the end
    // makes the file longer.
    const bool ok = OwnRegularFile(file) && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    return CloseHandle(file) && ok;
}

std::optional<std::string> ReadOwnFile(const std::string& path) {
    HANDLE file = OpenNoLink(Wide(path), GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> text;
    if (OwnRegularFile(file)) {
        // From here an empty file gives an empty string, while a file that was refused gives
        // nothing.
        text.emplace();
        char chunk[65536];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
                // A failed read drops what was already gathered, so the caller does not take part
                // of a file for the whole.
                text.reset();
                break;
            }
            if (n == 0) break;
            text->append(chunk, n);
        }
    }
    CloseHandle(file);
    return text;
}

} // namespace kvitor
