/*
 * Drives the host side of a serial exchange and takes replies apart. An exchange drops stale
 * input, writes the request, which restarts the clock, then collects bytes until a reply ends or
 * the line falls quiet. The free functions work on the result of frame(), since they expect 01 at
 * index 0.
 */
#include "raw_line.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace fpsim_test {

size_t Received::synCount() const {
    size_t n = 0;
    for (uint8_t b : bytes) {
        if (b == 0x01) break;
        n += b == 0x16;
    }
    return n;
}

Bytes Received::frame() const {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == 0x01 || bytes[i] == 0x15) return Bytes(bytes.begin() + static_cast<long>(i), bytes.end());
    return {};
}

RawLine::RawLine(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    // Without raw mode the terminal layer could echo, translate or act on control bytes such as
    // 03.
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
}

RawLine::~RawLine() {
    if (fd_ >= 0) close(fd_);
}

void RawLine::write(const Bytes& bytes) {
    written_ = std::chrono::steady_clock::now();
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
        if (n > 0) off += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    }
}

Received RawLine::read(std::chrono::milliseconds quiet) {
    Received r;
    bool inFrame = false;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(quiet.count()));
        if (n < 0 && errno == EINTR) continue;
        // The quiet limit restarts with each poll; on timeout the partial bytes are returned with
        // complete still false.
        if (n <= 0) return r;
        uint8_t buf[256];
        ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got <= 0) continue;
        // Bytes fetched by one read share one arrival time.
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written_).count();
        for (ssize_t i = 0; i < got; ++i) {
            r.bytes.push_back(buf[i]);
            r.arrivalsMs.push_back(ms);
            if (buf[i] == 0x01) inFrame = true;
            // Inside a frame 15 is ordinary content, and 03 before any 01 ends nothing.
            if ((!inFrame && buf[i] == 0x15) || (inFrame && buf[i] == 0x03)) r.complete = true;
        }
        if (r.complete) return r;
    }
}

Received RawLine::exchange(const Bytes& request, std::chrono::milliseconds quiet) {
    tcflush(fd_, TCIFLUSH);
    write(request);
    return read(quiet);
}

namespace {

// Index of the 04 status mark of a reply frame.
size_t statusMark(const Bytes& f) {
    if (f.size() < 17 || f[0] != 0x01) return 0;
    // With f[1] = 0x2E, m is 3: data fills indexes 4 to 6 and the mark is at 7.
    size_t m = static_cast<size_t>(f[1]) - 0x2B;
    return 4 + m;
}

} // namespace

std::string replyData(const Bytes& f) {
    size_t at = statusMark(f);
    if (at == 0) return {};
    return std::string(f.begin() + 4, f.begin() + static_cast<long>(at));
}

std::vector<uint8_t> replyStatus(const Bytes& f) {
    size_t at = statusMark(f);
    if (at == 0 || at + 7 > f.size()) return {};
    return std::vector<uint8_t>(f.begin() + static_cast<long>(at) + 1, f.begin() + static_cast<long>(at) + 7);
}

bool replyCheckOk(const Bytes& f) {
    if (f.size() < 17) return false;
    uint32_t sum = 0;
    // Sums from index 1 up to the four check bytes; a 17-byte frame sums indexes 1 to 11.
    for (size_t i = 1; i + 5 < f.size(); ++i) sum += f[i];
    uint32_t got = 0;
    // Each check byte carries one hex digit above 0x30: 30 32 3A 3F gives 0x02AF.
    for (size_t i = f.size() - 5; i + 1 < f.size(); ++i) got = got * 16 + (f[i] - 0x30u);
    return got == (sum & 0xFFFF) && f.back() == 0x03;
}

} // namespace fpsim_test
