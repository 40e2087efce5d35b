/*
 * Windows side of the sender: a lock file between processes, files created or moved without
 * overwriting, path comparison, and one request and reply over loopback TCP. The lock keeps its
 * state in one handle, opened on the first try and kept until release. The file functions turn
 * Windows error codes into small results, so a caller can tell a name already in use from other
 * failures. The other functions share no state.
 */
#include "send_platform.h"

#include <cwctype>
#include <winsock2.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace kvitor_send {

HandOverLock::~HandOverLock() { release(); }

HandOverLock::Try HandOverLock::tryTake(const fs::path& lockFile, std::string& why)
{
    // The handle outlives a Busy result, so a later try skips the open and only asks for the lock
    // again. Sharing is fully open, so rivals meet at the lock and not at the open.
    if (handle_ == -1) {
        // A reparse point (a symbolic link) in its place is opened itself,
        // never followed, and then refused.
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
        HANDLE h = CreateFileW(lockFile.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                               flags, nullptr);
        // Another user's lock file: LockFileEx works on a handle for reading.
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
            h = CreateFileW(lockFile.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            why = "cannot open it (error " + std::to_string(GetLastError()) + ")";
            return Try::Failed;
        }
        // The check runs on the open handle, so it describes the very file that will be locked,
        // whatever happens to the name meanwhile.
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            CloseHandle(h);
            why = "not a regular file";
            return Try::Failed;
        }
        handle_ = reinterpret_cast<std::intptr_t>(h);
    }
    // The zeroed structure gives offset 0, and the length is one byte. Windows allows locking past
    // the end, so an empty file works.
    OVERLAPPED at{};
    if (LockFileEx(reinterpret_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at))
        return Try::Taken;
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return Try::Busy;
    why = "cannot lock it (error " + std::to_string(error) + ")";
    return Try::Failed;
}

void HandOverLock::release()
{
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_)); // the close drops the lock
    // The reset makes a second release harmless, which matters because the destructor calls it
    // too, and lets tryTake open the file afresh.
    handle_ = -1;
}

Written WriteNewFile(const fs::path& path, const std::string& bytes)
{
    // CREATE_NEW fails on anything of that name, a link included.
    const HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Written::Exists : Written::Failed;
    }
    // Writes go in pieces of at most 65536 bytes: 150000 bytes take 65536, 65536 and 18928. A
    // short write just moves the start of the next piece.
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done > 65536 ? 65536 : bytes.size() - done);
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0)
            break;
        done += n;
    }
    // Done also needs a successful close.
    const bool closed = CloseHandle(h) != 0;
    return done == bytes.size() && closed ? Written::Done : Written::Failed;
}

Placed PlaceWithoutReplacing(const fs::path& from, const fs::path& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails where a file is.
    if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_WRITE_THROUGH))
        return Placed::Done;
    // A move to another volume ends as Failed, since copying isn't allowed in the flags.
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Placed::Occupied : Placed::Failed;
}

fs::path SelfPath(const char* argv0)
{
    wchar_t path[MAX_PATH];
    // A result equal to MAX_PATH means the path was cut short, so argv0 is used instead, resolved
    // against the current directory.
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        return fs::path(std::wstring(path, n));
    std::error_code ec;
    return fs::absolute(argv0, ec);
}

unsigned long ProcessId() { return static_cast<unsigned long>(GetCurrentProcessId()); }

bool SamePlace(const fs::path& a, const fs::path& b)
{
    // Both C:/Temp/A.txt and c:\temp\a.txt fold to the latter. The weak form accepts paths whose
    // last parts don't exist yet.
    const auto folded = [](const fs::path& p) {
        std::error_code ec;
        std::wstring text = fs::weakly_canonical(fs::absolute(p, ec), ec).wstring();
        if (ec)
            text = p.wstring();
        for (wchar_t& c : text)
            c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
        return text;
    };
    return folded(a) == folded(b);
}

bool LocalExchange(int port, const std::string& request, std::string& reply, std::string& why)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        why = "no Windows sockets";
        return false;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool ok = s != INVALID_SOCKET;
    if (ok) {
        // The limit applies to each send or receive, not to the whole exchange.
        const DWORD limit = 5000; // milliseconds
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<u_short>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    for (std::size_t sent = 0; ok && sent < request.size();) {
        const int n = ::send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        ok = n > 0;
        sent += ok ? static_cast<std::size_t>(n) : 0;
    }
    reply.clear();
    char buffer[4096];
    // The reply ends when the peer closes its side, so an empty reply is a success. The size is
    // tested before appending, so the reply can reach 1048575 + 4096 bytes.
    for (int n = 0; ok && (n = ::recv(s, buffer, sizeof buffer, 0)) != 0;) {
        ok = n > 0 && reply.size() < (1u << 20);
        if (ok)
            reply.append(buffer, static_cast<std::size_t>(n));
    }
    // The error is read before closesocket and WSACleanup, which could replace it.
    if (!ok)
        why = "Windows sockets error " + std::to_string(WSAGetLastError());
    if (s != INVALID_SOCKET)
        ::closesocket(s);
    WSACleanup();
    return ok;
}

} // namespace kvitor_send
