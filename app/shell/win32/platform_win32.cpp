/*
 * Provides settings in an ini file, the protected operator password, the local time, the program's
 * folder and the locks that keep two instances apart. PlatformWin32 is the entry point and hands
 * out the profile, secret store and lock objects, which the caller then owns. A password travels
 * from four digits through DPAPI to hex text in a small file, and back the same way. Both locks
 * are named global mutexes, held for as long as the returned object lives.
 */
#include "platform_win32.h"

#include "wide_text.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kvitor::win32 {

namespace {

// Binds the protected password to its purpose: another program's DPAPI blob
// pasted into "kvitor.ini" does not decrypt as ours.
constexpr char kEntropy[] = "kvitor operator password";

// High half first, as FromHex() expects: the byte 175 becomes "AF", read back as 10 * 16 + 15.
std::string ToHex(const BYTE* data, DWORD size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(size * 2u);
    for (DWORD i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0F];
    }
    return hex;
}

// Takes both cases of letters but no blanks, so the caller trims first. An empty text fails; after
// a failure out may hold the bytes decoded so far.
bool FromHex(const std::string& hex, std::vector<BYTE>& out)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

DATA_BLOB EntropyBlob()
{
    DATA_BLOB b;
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy));
    // Leaves out the closing null. Protecting and unprotecting must use the same bytes: with
    // another text or length, passwords already stored could no longer be read.
    b.cbData = sizeof kEntropy - 1;
    return b;
}

class MutexLock final : public ui::InstanceLock {
public:
    explicit MutexLock(HANDLE h) : handle_(h) {}
    // Closing is enough to give the lock up, because OwnGlobalMutex() tests whether the name
    // exists and does not wait for ownership. Windows closes the handle itself when the process
    // ends, so a crash leaves no lock behind.
    ~MutexLock() override { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

} // namespace

// Besides checking new passwords, this tells a password typed into the file from a protected one,
// whose hex is far longer than four characters.
bool IsOperatorPassword(const std::string& text)
{
    if (text.size() != 4)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

ProfileFileWin32::ProfileFileWin32(std::string path) : path_(std::move(path)) {}

std::string ProfileFileWin32::readString(const std::string& section, const std::string& key,
                                         const std::string& fallback)
{
    const std::wstring wsection = Widen(section), wkey = Widen(key), wfallback = Widen(fallback),
                       wpath = Widen(path_);
    std::vector<wchar_t> buffer(256);
    // The buffer grows from 256 by fours, 1024, 4096 and so on, and reaches 1 << 20 after six
    // steps; there the value is returned even if cut, so the loop ends.
    for (;;) {
        const DWORD n = GetPrivateProfileStringW(wsection.c_str(), wkey.c_str(), wfallback.c_str(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()), wpath.c_str());
        // n == size - 1 means the value was cut to fit.
        if (n + 1 < buffer.size() || buffer.size() >= (1u << 20))
            return Narrow(buffer.data(), static_cast<int>(n));
        buffer.resize(buffer.size() * 4);
    }
}

bool ProfileFileWin32::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    const std::wstring wpath = Widen(path_);
    if (!WritePrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(value).c_str(),
                                    wpath.c_str()))
        return false;
    // The profile functions may keep the file in a cache; the next program to
    // read "kvitor.ini" must see the value at once.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, wpath.c_str());
    // The write alone decides the result; what the flushing call returns is not looked at.
    return true;
}

namespace {

// The file's text, or nothing when it cannot be read (absent: *missing).
std::optional<std::string> ReadSmallFile(const std::wstring& path, bool* missing)
{
    *missing = false;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read before any other call can replace it. The caller creates an absent file but must
        // leave one it merely cannot open as it is.
        const DWORD e = GetLastError();
        *missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
        return std::nullopt;
    }
    std::string text;
    char buf[1024];
    DWORD got = 0;
    // The size is tested after each read, so the text stops growing once it holds 65536 bytes.
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0 && text.size() < 65536)
        text.append(buf, got);
    CloseHandle(h);
    return text;
}

// Written beside the old file and moved over it, so a failed write never
// leaves half a password behind.
bool WriteSmallFile(const std::wstring& path, const std::string& text)
{
    // In the same folder, hence on the same volume, where the move is a rename and not a copy.
    const std::wstring temp = path + L".new";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    // A short write counts as a failure, and the flush puts the data on the disk before the new
    // file takes the old one's place.
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                    put == text.size() && FlushFileBuffers(h);
    // Must come before the move: the file was opened without sharing, so it could not be renamed
    // while the handle is open.
    CloseHandle(h);
    if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

std::string Trimmed(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    // The cast keeps bytes from 0x80 up from turning negative and passing for blanks. What this
    // removes includes the line end that setOperatorPassword() adds.
    while (a < b && static_cast<unsigned char>(s[a]) <= 0x20)
        ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20)
        --b;
    return s.substr(a, b - a);
}

} // namespace

DpapiSecretStore::DpapiSecretStore(std::string path) : path_(std::move(path)) {}

// Returns a usable password or the fallback, and leaves in problem_ the reason when something went
// wrong; an empty problem_ means nothing did. When a stored password cannot be decoded the file is
// left untouched, so the account that protected it can still read it.
std::string DpapiSecretStore::operatorPassword(const std::string& fallback)
{
    problem_.clear();
    bool missing = false;
    const auto text = ReadSmallFile(Widen(path_), &missing);
    if (!text) {
        if (!missing) {
            problem_ = path_ + " cannot be read";
            return fallback;
        }
        // First start: the fallback is stored protected, and later calls read it from the file.
        if (!setOperatorPassword(fallback))
            problem_ = path_ + " cannot be written";
        return fallback;
    }
    std::string stored = Trimmed(*text);
    // Tested before FromHex(), since four digits are valid hex as well: "1234" would decode to two
    // bytes and then fail to decrypt.
    if (IsOperatorPassword(stored)) {
        // Typed into the file by hand: take it, and keep it protected from now on.
        if (!setOperatorPassword(stored))
            problem_ = path_ + " holds the password in the clear and cannot be written";
        return stored;
    }
    std::vector<BYTE> blob;
    if (!FromHex(stored, blob)) {
        problem_ = path_ + " holds no protected password";
        return fallback;
    }
    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB entropy = EntropyBlob();
    DATA_BLOB out{};
    // With UI forbidden DPAPI fails instead of showing a prompt.
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        problem_ = "the protected password in " + path_ + " cannot be read under this account";
        return fallback;
    }
    std::string password(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // LocalFree does not clear the memory, so the password is wiped from it first.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    if (!IsOperatorPassword(password)) {
        SecureZeroMemory(password.data(), password.size());
        problem_ = "the protected password in " + path_ + " is not four digits";
        return fallback;
    }
    return password;
}

// Protects the password for the current Windows account. Returns false for anything but four
// digits, and when protecting or writing fails; the old file then stays in place.
bool DpapiSecretStore::setOperatorPassword(const std::string& password)
{
    if (!IsOperatorPassword(password))
        return false;
    DATA_BLOB in{static_cast<DWORD>(password.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
    DATA_BLOB entropy = EntropyBlob();
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"kvitor", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    const std::string hex = ToHex(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return WriteSmallFile(Widen(path_), hex + "\r\n");
}

// Port 3 gives "Global\kvitor.port.COM3". Running copies exclude each other only while they build
// the same name.
std::string InstanceMutexName(int portNumber)
{
    // Global: the port is the computer's, whichever user started the program.
    return "Global\\kvitor.port.COM" + std::to_string(portNumber);
}

std::string PlatformWin32::executableFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A path that does not fit is cut and n equals the buffer's size, so only a smaller n
        // means it is whole.
        if (n < buffer.size()) {
            std::wstring path(buffer.data(), n);
            const auto slash = path.find_last_of(L"\\/");
            // The separator is kept: "C:\kvitor\kvitor.exe" gives "C:\kvitor\", to which a file
            // name can be added directly.
            return Narrow(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1));
        }
        buffer.resize(buffer.size() * 2);
    }
}

ui::LocalTime PlatformWin32::now()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    return ui::LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::unique_ptr<ui::ProfileFile> PlatformWin32::openProfile(const std::string& path)
{
    return std::make_unique<ProfileFileWin32>(path);
}

std::unique_ptr<ui::SecretStore> PlatformWin32::openSecretStore(const std::string& folder)
{
    // Joined as it stands, so the folder must end with a separator, as executableFolder() returns
    // it.
    return std::make_unique<DpapiSecretStore>(folder + DpapiSecretStore::kFileName);
}

// Gives one name to the different spellings of a path: it is made absolute, its slashes turned and
// its letters raised to capitals before hashing. The hash stands in for the path because a mutex
// name may hold no backslash after its prefix and is limited in length.
std::string DataFileMutexName(const std::string& path)
{
    std::wstring wide = Widen(path);
    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
        const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0)
            break; // not a path Windows can complete: the text as given
        if (n < full.size()) {
            wide.assign(full.data(), n);
            break;
        }
        // When the buffer is too small, n is the size needed, closing null included.
        full.resize(n + 1);
    }
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    if (!wide.empty())
        CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a over the UTF-16 units
    for (wchar_t c : wide) {
        // A whole 16-bit unit goes in at each step, not single bytes. Copies of the program that
        // hashed differently would not see each other's lock.
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = "Global\\kvitor.data.";
    // Sixteen digits, highest first and with leading zeros, so the name's length is constant.
    for (int shift = 60; shift >= 0; shift -= 4)
        name += digits[(hash >> shift) & 0xF];
    return name;
}

namespace {

// A mutex of the Global\ namespace, created and owned: null when any
// process of the computer (any session, any user) already has it.
std::unique_ptr<ui::InstanceLock> OwnGlobalMutex(const std::string& name)
{
    HANDLE h = CreateMutexW(nullptr, TRUE, Widen(name).c_str());
    if (!h)
        return nullptr; // another user's instance holds it (access denied)
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // CreateMutexW succeeded and opened the other holder's mutex; keeping this handle would
        // hold the name after that holder has gone.
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<MutexLock>(h);
}

} // namespace

// The port number alone makes the name; the second argument is not used.
std::unique_ptr<ui::InstanceLock> PlatformWin32::lockInstance(int portNumber, const std::string&)
{
    return OwnGlobalMutex(InstanceMutexName(portNumber));
}

// Separate from the port's lock: two instances on different ports still cannot both hold the same
// data file.
std::unique_ptr<ui::InstanceLock> PlatformWin32::lockDataFile(const std::string& path)
{
    return OwnGlobalMutex(DataFileMutexName(path));
}

} // namespace kvitor::win32
