// The serial port on POSIX systems: termios, raw 8N1 at 19200 baud, a read of
// one byte that returns as soon as a byte is there or after 100 ms, and an
// exclusive open so that a second open fails as it does on Windows.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port.h"

namespace kasalink::port {
namespace {

constexpr int kMaxPortNumber = 64;
constexpr std::size_t kMaxPathLength = 127;
constexpr int kReadTimeoutMs = 100;

struct OpenPort {
    int fd = -1;
    bool restore = false;
    termios saved{};
};

// SetPortDevice's mappings, port 1 at index 0. No allocation.
char gDevicePaths[kMaxPortNumber][kMaxPathLength + 1];
OpenPort gOpen;

// Only the descriptor this layer opened: a stale number may by now belong to
// another file of the process.
bool isOurs(Handle h) {
    return h >= 0 && gOpen.fd >= 0 && h == gOpen.fd;
}

bool devicePath(int portNumber, char (&path)[kMaxPathLength + 1]) {
    if (portNumber >= 1 && portNumber <= kMaxPortNumber && gDevicePaths[portNumber - 1][0] != '\0') {
        std::memcpy(path, gDevicePaths[portNumber - 1], sizeof path);
        return true;
    }
    const int n = std::snprintf(path, sizeof path, "/dev/ttyS%d", portNumber - 1);
    return n > 0 && static_cast<std::size_t>(n) < sizeof path && portNumber >= 1;
}

bool configure(int fd, const termios& saved) {
    termios tio = saved;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0; // reads wait in poll(), not in the driver
    if (cfsetispeed(&tio, B19200) != 0 || cfsetospeed(&tio, B19200) != 0) {
        return false;
    }
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

void closeFd(int fd) {
    while (::close(fd) != 0 && errno == EINTR) {
    }
}

} // namespace

OpenResult open(int portNumber) {
    char path[kMaxPathLength + 1];
    if (!devicePath(portNumber, path)) {
        return {kInvalid, false};
    }
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {kInvalid, false};
    }
    // TIOCEXCL keeps other processes out (root excepted); pseudo-terminals and
    // some adapters refuse it, which counts as not supported. The flock also
    // makes a second open from this same process fail.
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL && errno != ENOSYS) {
        closeFd(fd);
        return {kInvalid, false};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        closeFd(fd);
        return {kInvalid, false};
    }
    // From here on the line is ours: a failure gives it back as it was.
    termios saved{};
    const bool haveSettings = tcgetattr(fd, &saved) == 0;
    auto giveBack = [&] {
        if (haveSettings) {
            tcsetattr(fd, TCSANOW, &saved);
        }
        ioctl(fd, TIOCNXCL);
        closeFd(fd);
        return OpenResult{kInvalid, false};
    };
    if (!haveSettings || !configure(fd, saved)) {
        return giveBack();
    }
    // The open did not wait for carrier; reads and writes block from now on.
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return giveBack();
    }
    tcflush(fd, TCIOFLUSH);
    gOpen.fd = fd;
    gOpen.saved = saved;
    gOpen.restore = true;
    return {fd, true};
}

bool close(Handle h) {
    if (!isOurs(h)) {
        return false;
    }
    const int fd = gOpen.fd;
    tcdrain(fd);
    tcflush(fd, TCIOFLUSH);
    if (gOpen.restore) {
        tcsetattr(fd, TCSANOW, &gOpen.saved);
    }
    // The exclusive mark stays on the line while anyone else holds it open.
    ioctl(fd, TIOCNXCL);
    gOpen = OpenPort{};
    return ::close(fd) == 0 || errno == EINTR;
}

ReadResult readByte(Handle h, std::uint8_t& byte) {
    if (!isOurs(h)) {
        return ReadResult::Error;
    }
    const int fd = static_cast<int>(h);
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kReadTimeoutMs);
    if (ready == 0) {
        return ReadResult::Empty;
    }
    if (ready < 0) {
        return errno == EINTR ? ReadResult::Empty : ReadResult::Error;
    }
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) {
        return ReadResult::Byte;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return ReadResult::Empty;
    }
    // End of file or an error (a hung-up line): nothing to clear on POSIX.
    return ReadResult::Error;
}

void write(Handle h, const std::uint8_t* bytes, std::size_t count) {
    if (!isOurs(h)) {
        return;
    }
    const int fd = static_cast<int>(h);
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

void flush(Handle h) {
    if (isOurs(h)) {
        tcdrain(static_cast<int>(h));
    }
}

void purge(Handle h, unsigned flags) {
    if (!isOurs(h)) {
        return;
    }
    const bool rx = (flags & (PurgeRxClear | PurgeRxAbort)) != 0;
    const bool tx = (flags & (PurgeTxClear | PurgeTxAbort)) != 0;
    if (rx || tx) {
        tcflush(static_cast<int>(h), rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH);
    }
}

std::uint32_t milliseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(t.tv_nsec) / 1000000u);
}

void postMessage(void*, unsigned, std::uintptr_t, std::intptr_t) {
    // No window messages here: a reply without a callback is dropped.
}

void lockMemory(const void* start, std::size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(start) & ~static_cast<std::uintptr_t>(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(start) + bytes;
    mlock(reinterpret_cast<const void*>(begin), end - begin); // best effort, as on Windows
}

bool setDevice(int portNumber, const char* path) {
    if (portNumber < 1 || portNumber > kMaxPortNumber) {
        return false;
    }
    char* slot = gDevicePaths[portNumber - 1];
    if (path == nullptr || path[0] == '\0') {
        slot[0] = '\0';
        return true;
    }
    const std::size_t n = strnlen(path, kMaxPathLength + 1);
    if (n > kMaxPathLength) {
        return false;
    }
    std::memcpy(slot, path, n + 1);
    return true;
}

} // namespace kasalink::port
