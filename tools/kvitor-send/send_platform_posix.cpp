/*
 * Does the lock, file and network work of kvitor-send with Linux calls. Where another program may
 * act at the same moment, check and act are one system call (flock, O_EXCL, a rename that refuses
 * to replace), so no gap lies between them. The results keep "somebody else was first" apart from
 * real failures. Only HandOverLock keeps something between calls: its open file descriptor.
 */
#include "send_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kvitor_send {

HandOverLock::~HandOverLock() { release(); }

// The descriptor stays open after Busy, so the next try goes straight to flock on the same file.
// `why` is set for Failed alone.
HandOverLock::Try HandOverLock::tryTake(const fs::path& lockFile, std::string& why)
{
    if (handle_ < 0) {
        // Never through a symbolic link; a FIFO in its place must not hold us.
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        // Another user's lock file: flock works on a file opened for reading.
        if (fd < 0 && errno == EACCES)
            fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            why = std::strerror(errno);
            return Try::Failed;
        }
        // Asked of the open descriptor, not of the path, so that the file checked is the very one
        // locked below.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            why = "not a regular file";
            return Try::Failed;
        }
        handle_ = fd;
    }
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0)
        return Try::Taken;
    if (errno == EWOULDBLOCK || errno == EINTR)
        return Try::Busy;
    why = std::strerror(errno);
    return Try::Failed;
}

// May be called again, as handle_ is then -1. The lock file stays on disk: were it deleted, one
// program could hold the old file while another locked a new one of the same name.
void HandOverLock::release()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_)); // the close drops the flock
    handle_ = -1;
}

Written WriteNewFile(const fs::path& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? Written::Exists : Written::Failed;
    std::size_t done = 0;
    // write may take only a part: if it takes 4 of 10 bytes, the next round writes the other 6
    // from offset 4.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The result of close counts too, since some file systems report a failed write only here.
    const bool closed = ::close(fd) == 0;
    return done == bytes.size() && closed ? Written::Done : Written::Failed;
}

Placed PlaceWithoutReplacing(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Placed::Done;
    if (errno == EEXIST)
        return Placed::Occupied;
    // These three can mean that the kernel or the file system lacks the no-replace flag; after
    // other errors, such as a missing source, the link below is not tried.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return Placed::Failed;
    // A file system without the no-replace rename: a hard link fails where
    // a file is already in place, and the temporary name then goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return Placed::Done;
    }
    return errno == EEXIST ? Placed::Occupied : Placed::Failed;
}

fs::path SelfPath(const char* argv0)
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self;
    return fs::absolute(argv0, ec);
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

bool SamePlace(const fs::path& a, const fs::path& b)
{
    if (a == b)
        return true;
    std::error_code ec1, ec2;
    // weakly_canonical resolves links in the part of the path that exists and normalizes the rest
    // as text, so a file not yet created can be compared too.
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
    return !ec1 && !ec2 && ca == cb;
}

bool LocalExchange(int port, const std::string& request, std::string& reply, std::string& why)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // Set before connect, because on Linux the send limit bounds connect as well.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    for (std::size_t sent = 0; ok && sent < request.size();) {
        // With MSG_NOSIGNAL a connection closed by the other side is an error here; otherwise
        // SIGPIPE would by default end the process.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        sent += ok ? static_cast<std::size_t>(n) : 0;
    }
    reply.clear();
    char buffer[4096];
    // A recv of 0 means the other side closed, the normal end of the reply, and leaves `ok` true.
    for (ssize_t n = 0; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) != 0;) {
        ok = n > 0 && reply.size() < (1u << 20);
        if (ok)
            reply.append(buffer, static_cast<std::size_t>(n));
    }
    if (!ok)
        why = std::strerror(errno);
    ::close(fd);
    return ok;
}

} // namespace kvitor_send
