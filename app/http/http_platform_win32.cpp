/*
 * Keeps the token and the journal files on Windows, with access lists in the place of POSIX modes.
 * The token file is created with a descriptor for the current user alone; one that already exists
 * is opened, its owner and access list are judged by TokenAccessProblem, and only then is it read.
 * Links are opened as themselves and not followed. Writes count as done only after
 * FlushFileBuffers succeeds.
 */
#include "http_platform.h"
#include "token_access_win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace kvitor::http {
namespace {

// The first call returns the length needed, the second fills the string. The length is passed
// explicitly, so no terminator is counted. Empty input returns early because MultiByteToWideChar
// fails on a length of 0.
std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

// The process's own user: a TOKEN_USER in a buffer (empty when unknown).
std::vector<char> CurrentUser()
{
    HANDLE process = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process))
        return {};
    // Asked without a buffer, the call fails but gives the size. It covers the SID too, which lies
    // in the same buffer behind the TOKEN_USER.
    DWORD size = 0;
    GetTokenInformation(process, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (!size || !GetTokenInformation(process, TokenUser, buffer.data(), size, &size))
        buffer.clear();
    CloseHandle(process);
    return buffer;
}

// The result points into user, so the buffer must outlive every use of the SID and must not be
// resized. Null when the user is unknown.
PSID UserSid(std::vector<char>& user)
{
    return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

// Serves messages only: a SID that cannot be turned into text becomes "?" and does not stop the
// check.
std::string SidText(PSID sid)
{
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text))
        return "?";
    std::string s = text;
    LocalFree(text);
    return s;
}

// "D:P(A;;FA;;;<the user's SID>)": protected, full access for this user alone.
std::wstring OwnerOnlyDescriptor(PSID user)
{
    // Stays empty when the user is unknown or the SID has no text form; LoadOrCreateToken then
    // makes no file at all.
    std::wstring descriptor;
    LPWSTR sid = nullptr;
    if (user && ConvertSidToStringSidW(user, &sid)) {
        descriptor = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
        LocalFree(sid);
    }
    return descriptor;
}

// The same form as on POSIX: 64 characters, digits and lower-case "a" to "f".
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

// Returns an empty string when the access is acceptable, otherwise the end of a sentence to which
// the caller adds the path in front. Whatever cannot be read or understood counts as a problem, so
// a doubtful file is refused.
std::string TokenAccessProblem(PSECURITY_DESCRIPTOR descriptor, PSID user)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!descriptor || !user || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner)
        return "has no owner that can be read";
    const bool ownerIsUser = EqualSid(owner, user);
    // The Administrators group is accepted as owner because Windows can assign it to files that an
    // elevated administrator creates.
    if (!ownerIsUser && !IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
        return "belongs to another user (" + SidText(owner) + ")";
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return "has an access list that cannot be read";
    // A missing or null list grants everyone full access. An empty list is different: it grants
    // nobody anything and passes the loop below without an entry.
    if (!present || !dacl)
        return "has no access list: everyone may read it";
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation))
        return "has an access list that cannot be read";
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return "has an access list that cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue; // for a folder's children, not for this file
        // An entry that denies can only take access away, so it needs no look at its SID.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        // Other kinds lay out their data differently, so SidStart below could not be relied on for
        // them.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return "has an access list entry of a kind not known here";
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inside the entry itself, beginning at SidStart; nothing is to be
        // freed.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // A mask of 0 grants nothing, whoever it names. The user, the accepted owner, the system
        // account and the administrators may have access; the first entry for anyone else ends the
        // check.
        if (allowed->Mask == 0 || EqualSid(sid, user) || EqualSid(sid, owner) ||
            IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            continue;
        return "can be read or written by others (its access list grants " + SidText(sid) +
               "; give its owner alone access)";
    }
    return {};
}

bool ReplaceDurably(const std::string& path, const std::string& bytes)
{
    const std::wstring temp = Wide(path + ".new");
    DeleteFileW(temp.c_str());
    // No sharing, and CREATE_NEW: if the name exists again after the delete, the call fails
    // instead of writing into that file.
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                written == bytes.size());
    // Flushed before the move, so that the final name does not come to stand for data that is not
    // yet on the disk.
    ok = ok && FlushFileBuffers(h);
    // Closed in any case, and before the move: the handle shares nothing, so the file could not be
    // renamed while it is open.
    ok = CloseHandle(h) && ok;
    if (!ok || !MoveFileExW(temp.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

// Tries to create the file first and reads an existing one only when that fails, so two processes
// starting together cannot both create it.
TokenFile LoadOrCreateToken(const std::string& folder)
{
    TokenFile f;
    f.path = folder + "kvitor.token";
    const std::wstring path = Wide(f.path);
    // This buffer must live to the end of the function, as UserSid points into it here and again
    // for the check of an existing file.
    std::vector<char> user = CurrentUser();
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring descriptor = OwnerOnlyDescriptor(UserSid(user));
    if (descriptor.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        f.problem = "the access list of " + f.path + " could not be made";
        return f;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // CREATE_NEW: never an existing file, nor what a link of that name points to.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The descriptor was needed only while the file was created; sa still points to it and must
    // not be used after this.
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
    // An existing one: opened itself (a link is not followed) and judged by
    // the owner and access list of what was opened.
    h = CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        f.problem = f.path + " cannot be opened";
        return f;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    PSECURITY_DESCRIPTOR existing = nullptr;
    std::string problem;
    // The checks go from the kind of file to its access list, and the first that fails sets the
    // problem. The security data is asked for by handle, so it belongs to the file that is read
    // below.
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        problem = "is not a regular file (a symbolic link?)";
    else if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, nullptr, nullptr, &existing) != ERROR_SUCCESS)
        problem = "has an access list that cannot be read";
    else
        problem = TokenAccessProblem(existing, UserSid(user));
    // Freed only after the check, since the owner and the list that TokenAccessProblem looks at
    // lie inside this block. The problem is a string of its own and stays.
    if (existing)
        LocalFree(existing);
    if (!problem.empty()) {
        CloseHandle(h);
        f.problem = f.path + " " + problem + ": not used";
        return f;
    }
    char buf[128];
    DWORD n = 0;
    const bool read = ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    // A failed read gives an empty text, which IsToken refuses. A file made here holds 66 bytes,
    // and the trimming below leaves the 64 digits.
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
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then not
    // written: only a regular file of one name is.
    HANDLE h = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Readers may have the file open meanwhile, but a second writer may not: its open fails, and
    // so does this one while another writes.
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    // GetFileType rules out devices and pipes; the link count of 1 rules out a file that has a
    // second name.
    const bool own = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                     (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                     info.nNumberOfLinks == 1;
    DWORD written = 0;
    // With append access alone the bytes go to the end of the file. All of them must be written
    // and flushed for the line to count.
    const bool ok = own && WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size() && FlushFileBuffers(h);
    // The handle is closed first, whatever ok says, so it is not leaked on failure.
    return CloseHandle(h) && ok;
}

} // namespace kvitor::http
