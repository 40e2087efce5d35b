// A scripted printer for the Windows tests, run natively beside wine: it
// holds the master side of a pseudo-terminal, prints the slave's path as its
// first line, and answers every request frame that arrives on it.
//
// A request with a good LEN and good check characters is answered with a
// reply frame that carries the request's SEQ, CMD and data text unchanged
// and six status bytes 0x80 (no status bit set). A malformed request gets
// a NAK. A few data texts make it behave otherwise:
//   "!nak"   NAK instead of a reply
//   "!syn"   five SYN bytes, then the reply
//   "!mute"  no answer at all
//   "!line"  reply data: the line settings of the pseudo-terminal as the
//            Windows side left them, e.g. "19200 8N1"
//   "!later" the reply, then, 200 ms later, 32 stray bytes "x"
//
// Usage: pty_responder [--log FILE]  (one line of hex per request received)
// It runs until it is sent SIGTERM or SIGINT, or for at most ten minutes.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

using Bytes = std::vector<std::uint8_t>;

void writeAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                ::usleep(1000);
                continue;
            }
            std::perror("pty_responder: write");
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void appendCheck(Bytes& frame, std::uint32_t sum) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        frame.push_back(static_cast<std::uint8_t>(((sum >> shift) & 0xF) + 0x30));
    }
}

Bytes replyFrame(std::uint8_t seq, std::uint8_t cmd, const Bytes& data) {
    Bytes frame;
    frame.reserve(data.size() + 17);
    frame.push_back(0x01);
    frame.push_back(static_cast<std::uint8_t>(data.size() + 11 + 0x20));
    frame.push_back(seq);
    frame.push_back(cmd);
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0x04);
    frame.insert(frame.end(), 6, 0x80);
    frame.push_back(0x05);
    std::uint32_t sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        sum += frame[i];
    }
    appendCheck(frame, sum);
    frame.push_back(0x03);
    return frame;
}

// `body` is what came between 0x01 and 0x03: LEN SEQ CMD DATA 05 C1..C4.
// Returns false when the LEN or the check characters are wrong.
bool parseRequest(const Bytes& body, std::uint8_t& seq, std::uint8_t& cmd, Bytes& data) {
    if (body.size() < 8 || body[body.size() - 5] != 0x05) {
        return false;
    }
    const std::size_t covered = body.size() - 4;
    if (body[0] != covered + 0x20) {
        return false;
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < covered; ++i) {
        sum += body[i];
    }
    Bytes check;
    appendCheck(check, sum & 0xFFFF);
    if (!std::equal(check.begin(), check.end(), body.end() - 4)) {
        return false;
    }
    seq = body[1];
    cmd = body[2];
    data.assign(body.begin() + 3, body.begin() + static_cast<std::ptrdiff_t>(covered - 1));
    return true;
}

std::string lineSettings(int slave) {
    termios t{};
    if (::tcgetattr(slave, &t) != 0) {
        return "tcgetattr failed";
    }
    const speed_t speed = ::cfgetospeed(&t);
    const char* baud = speed == B19200 ? "19200" : speed == B9600 ? "9600" : "other";
    const char bits = (t.c_cflag & CSIZE) == CS8 ? '8' : (t.c_cflag & CSIZE) == CS7 ? '7' : '?';
    const char parity = (t.c_cflag & PARENB) == 0 ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    const char stop = (t.c_cflag & CSTOPB) ? '2' : '1';
    return std::string(baud) + " " + bits + parity + stop;
}

void logRequest(std::FILE* log, const Bytes& body) {
    if (log == nullptr) {
        return;
    }
    std::fprintf(log, "01");
    for (std::uint8_t b : body) {
        std::fprintf(log, " %02X", b);
    }
    std::fprintf(log, " 03\n");
    std::fflush(log);
}

void answer(int master, int slave, const Bytes& body) {
    std::uint8_t seq = 0;
    std::uint8_t cmd = 0;
    Bytes data;
    if (!parseRequest(body, seq, cmd, data)) {
        writeAll(master, {0x15});
        return;
    }
    const std::string text(data.begin(), data.end());
    if (text == "!mute") {
        return;
    }
    if (text == "!nak") {
        writeAll(master, {0x15});
        return;
    }
    if (text == "!syn") {
        writeAll(master, Bytes(5, 0x16));
    }
    if (text == "!line") {
        const std::string line = lineSettings(slave);
        data.assign(line.begin(), line.end());
    }
    writeAll(master, replyFrame(seq, cmd, data));
    if (text == "!later") {
        ::usleep(200 * 1000);
        writeAll(master, Bytes(32, 'x'));
    }
}

} // namespace

int main(int argc, char** argv) {
    std::FILE* log = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            log = std::fopen(argv[++i], "a");
            if (log == nullptr) {
                std::perror("pty_responder: --log");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: pty_responder [--log FILE]\n");
            return 2;
        }
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("pty_responder: posix_openpt");
        return 1;
    }
    const char* slavePath = ::ptsname(master);
    if (slavePath == nullptr) {
        std::perror("pty_responder: ptsname");
        return 1;
    }
    // Holding the slave open keeps the master readable while the Windows
    // side closes and reopens its port, and lets us read the line settings.
    const int slave = ::open(slavePath, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        std::perror("pty_responder: open slave");
        return 1;
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::printf("%s\n", slavePath);
    std::fflush(stdout);

    const std::time_t deadline = std::time(nullptr) + 600;
    bool inFrame = false;
    Bytes body;
    while (g_stop == 0 && std::time(nullptr) < deadline) {
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready <= 0) {
            continue;
        }
        std::uint8_t chunk[256];
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) {
            ::usleep(10 * 1000);
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const std::uint8_t b = chunk[i];
            if (b == 0x01) {
                inFrame = true;
                body.clear();
            } else if (b == 0x03 && inFrame) {
                inFrame = false;
                logRequest(log, body);
                answer(master, slave, body);
            } else if (inFrame) {
                body.push_back(b);
            }
        }
    }
    if (log != nullptr) {
        std::fclose(log);
    }
    ::close(slave);
    ::close(master);
    return 0;
}
