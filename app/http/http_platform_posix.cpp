/*
 * Keeps the token and the journal files on POSIX systems so that a link at the name is not
 * followed and a successful call means the data was flushed. Each function opens a descriptor and
 * then works on it, so the checks apply to the very file that is read or written. New files get
 * mode 0600 at creation, and replacement goes through a ".new" file beside the target, which keeps
 * the last step within one file system.
 */
#include "http_platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvitor::http {
namespace {

// Exactly 64 characters, lower-case hex only; "A" to "F" are refused.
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
    const std::string temp = path + ".new";
    ::unlink(temp.c_str());
    // O_EXCL fails if anything has the name again since the unlink, so the bytes go into a file
    // made here.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    // write may take only part: of 10 bytes it may take 4, and the next round starts at offset 4.
    // An interrupted call is repeated; any other error, or 0, ends the loop as a failure.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    // The content must be on the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself on the disk: the folder's entry.
    const std::size_t slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/", and "b" gives ".". From here on the new file is already in
    // place; false means only that the folder's entry was not confirmed on the disk.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

TokenFile LoadOrCreateToken(const std::string& folder)
{
    TokenFile f;
    f.path = folder + "kvitor.token";
    int fd = ::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Written beside the final name with its mode from the start, then
        // renamed: never seen half-written or readable by others.
        const std::string token = NewToken();
        const std::string temp = f.path + ".new";
        ::unlink(temp.c_str());
        const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            f.problem = f.path + " could not be created";
            return f;
        }
        const std::string line = token + "\n";
        const bool ok = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(out) == 0;
        ::close(out);
        // link fails when the name already exists, where rename would replace it, so a token made
        // meanwhile by another process is kept and read instead.
        if (!ok || ::link(temp.c_str(), f.path.c_str()) != 0) {
            ::unlink(temp.c_str());
            // Another kvitor made it first: read that one.
            fd = ::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                f.problem = f.path + " could not be created";
                return f;
            }
        } else {
            ::unlink(temp.c_str());
            f.token = token;
            return f;
        }
    }
    if (fd < 0) {
        f.problem = f.path + " cannot be opened (a symbolic link, or no permission)";
        return f;
    }
    struct stat st{};
    // From here on an existing file is judged, by its descriptor and not its name. A mode of 0640
    // gives 040 under the mask 077 and is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        f.problem = f.path + " is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        f.problem = f.path + " belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        f.problem = f.path + " can be read or written by others (chmod 600 it)";
    } else {
        char buf[128];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        // Drops the line end written at creation, or one left by an editor, before the length is
        // checked.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (IsToken(text))
            f.token = text;
        else
            f.problem = f.path + " does not hold a token of 64 hex digits";
    }
    ::close(fd);
    return f;
}

bool AppendDurably(const std::string& path, const std::string& line)
{
    // A link planted at the name is never followed (the open fails), and what
    // was opened must be a regular file of one name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st{};
    // A second hard link means the file is also known under another name, so it is not written.
    const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    // A short write counts as a failure, and the line is not tried again here. fdatasync also
    // covers the new file size, without which the appended bytes could not be read back.
    const bool ok = own && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                    ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace kvitor::http
