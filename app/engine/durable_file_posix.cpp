#include "durable_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvitor {
namespace {

// O_NOFOLLOW: a link at the last name makes the open fail (ELOOP); the
// descriptor then shows what was opened, whatever stands at the name now.
constexpr int kNoLink = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool OwnRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Clears O_NONBLOCK once the file is known to be a regular one (it only kept
// a FIFO from holding the open).
bool Blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A rename or a new name is on the disk once its folder is.
bool SyncFolder(const std::string& path) {
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = ::fsync(dir) == 0;
    return ::close(dir) == 0 && ok;
}

} // namespace

FileKind LookAtFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FileKind::Missing : FileKind::Other;
    if (S_ISLNK(st.st_mode)) return FileKind::Link;
    return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other;
}

bool AppendToFile(const std::string& path, std::string_view bytes, FileWriting how) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | kNoLink, how.mode);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && Blocking(fd);
    // A file made by an earlier kvitor with a wider mode is narrowed.
    if (ok && (st.st_mode & 0777 & ~how.mode) != 0) ok = ::fchmod(fd, st.st_mode & 0777 & how.mode) == 0;
    ok = ok && WriteAll(fd, bytes);
    if (how.durable) ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool ReplaceWhole(const std::string& path, std::string_view bytes, FileWriting how) {
    // mkostemp makes the name with O_EXCL: never an existing file or link.
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, how.mode) == 0 && WriteAll(fd, bytes);
    if (how.durable) ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    return !how.durable || SyncFolder(path);
}

bool OverwriteInPlace(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | kNoLink);
    if (fd < 0) return false;
    bool ok = OwnRegularFile(fd) && Blocking(fd) && WriteAll(fd, bytes);
    ok = ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    return ::close(fd) == 0 && ok;
}

bool CutFile(const std::string& path, std::uintmax_t length) {
    const int fd = ::open(path.c_str(), O_WRONLY | kNoLink);
    if (fd < 0) return false;
    const bool ok = OwnRegularFile(fd) && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    return ::close(fd) == 0 && ok;
}

std::optional<std::string> ReadOwnFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | kNoLink);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    if (OwnRegularFile(fd) && Blocking(fd)) {
        text.emplace();
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) text.reset();
            if (n <= 0) break;
            text->append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

} // namespace kvitor
