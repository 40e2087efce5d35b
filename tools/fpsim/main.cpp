// fpsim: a virtual Datecs FP-3530T fiscal printer on a pseudo-terminal.
//
// It prints the slave path of its pseudo-terminal as the first line on
// stdout, then answers the frames it receives there as the printer would.
// See docs/fpsim.md for the options, the tape, the event log and the faults.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "cp1251.h"
#include "event_log.h"
#include "faults.h"
#include "frame_codec.h"
#include "kvitor_version.h"
#include "printer.h"
#include "work_time.h"

namespace {

using namespace fpsim;

// Set by the signal handler and read by the loops that wait or send, which end when they see it.
volatile sig_atomic_t g_stop = 0;
// The read end sits in the polls: a signal that comes between the test of g_stop and the poll
// still wakes it, because the byte is waiting there.
int g_wakePipe[2] = {-1, -1};

// Runs in signal context, so it does no more than set the flag and call write, which is allowed
// there. The pipe does not block, so a full one cannot hang the handler.
void onSignal(int) {
    g_stop = 1;
    if (g_wakePipe[1] >= 0) {
        char c = 1;
        ssize_t n = write(g_wakePipe[1], &c, 1);
        (void)n;
    }
}

// An empty path means that the file, link, FIFO or device was not asked for; the code that uses it
// tests for that.
struct Options {
    std::string link, device, state, tape, events, control, display;
    long baud = 19200;
    unsigned long long seed = 1;
    std::vector<std::string> faults;
    WorkTimes work;
};

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: fpsim [--link PATH] [--device PATH] [--baud N] [--state FILE] [--tape FILE]\n"
                 "             [--events FILE] [--control PATH] [--seed N] [--fault RULE]...\n"
                 "             [--processing-ms N] [--print-ms N] [--report-ms N] [--display FILE]\n"
                 "             [--line-ms N] [--feed-ms N] [--cut-ms N] [--zero-time]\n"
                 "       fpsim --help | --version\n");
}

// Every option and every fault rule; docs/fpsim.md says more.
void help() {
    std::printf("fpsim " KVITOR_VERSION ": a virtual Datecs FP-3530T fiscal printer on a pseudo-terminal.\n"
                "It prints the path of its line (the pseudo-terminal's slave) as its first line on stdout,\n"
                "then answers the printer's frames there until SIGTERM or SIGINT.\n\n");
    usage(stdout);
    // The text is a printf format, so a percent sign meant for the reader has to be doubled.
    std::printf("\n"
                "Options:\n"
                "  --link PATH         a symbolic link to the line (replaced if it exists, removed at exit)\n"
                "  --device PATH       serve a real serial device (8N1 at --baud) instead of a pseudo-terminal\n"
                "  --baud N            pace the bytes sent at N baud (default 19200; 0: as fast as possible)\n"
                "  --state FILE        the printer's memory, read at start and kept after every command\n"
                "  --tape FILE         the paper tape, appended, UTF-8\n"
                "  --events FILE       the event log, one JSON object a request, appended\n"
                "  --control PATH      a FIFO that takes fault rules while fpsim runs (made if missing)\n"
                "  --display FILE      the customer display's two lines, rewritten when they change\n"
                "  --seed N            seed of the random draws of the fault shares (default 1)\n"
                "  --fault RULE        a fault rule from the start; may be given several times\n"
                "  --processing-ms N   working time of every executed command (default 10)\n"
                "  --line-ms N         more for every line the command prints (default 40)\n"
                "  --feed-ms N         more for every line of paper fed without printing (default 20)\n"
                "  --cut-ms N          more for every cut (default 300)\n"
                "  --print-ms N        more, once, for every printing command (default 0)\n"
                "  --report-ms N       more, once, for a report: compiling its sums (default 600)\n"
                "  --zero-time         every working time 0 (the options after it still count)\n"
                "  --help, --version   this text, or the version; nothing is started\n"
                "\n"
                "Fault rules (--fault RULE, or a line written to the control FIFO; N counts the\n"
                "well-formed requests from the rule on, repeats included; in damage, drop, off,\n"
                "power and hold, \"cmd C\" for N strikes the next request with command code C):\n"
                "  damage N | damage P%%   one byte of the N-th reply from now (or of a share P) damaged\n"
                "  drop N | drop P%%       the N-th request from now (or a share) executed, its reply lost\n"
                "  nak N | nak P%%         the next N requests (or a share) get NAK, not executed\n"
                "  off [N]                switched off from the N-th request from now (default 1: at once)\n"
                "  on                     answers again (after power N: switched on, as power)\n"
                "  paper out              out of paper (S2.0): printing commands refused\n"
                "  paper low              paper nearly finished (S2.1): printing goes on\n"
                "  paper in               a new roll: ends paper out and paper low\n"
                "  cover open | cover close  cover open (S1.5): printing commands refused\n"
                "  power                  switched off and on: clears the password lock and the last SEQ\n"
                "  power N                carries out the N-th request, loses power before its reply; silent until on\n"
                "  hold N                 carries out the N-th request, keeps its reply back (SYN) until release\n"
                "  release                sends the held reply\n"
                "  babble S               at the next request another device sends text lines for S seconds\n"
                "  seed N                 restarts the random draws with seed N\n"
                "  clear                  removes every rule: answering, no reply held, paper in, cover closed\n"
                "\n"
                "Exit status: 0 after a clean stop, 1 when it cannot start, 2 for a bad option or rule.\n");
}

// Takes the options from left to right, a later one overwriting an earlier one. On a bad option it
// has already printed the reason and the usage when it returns false, and main only has to turn
// that into exit status 2.
bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the value, so the loop does not take it for an option. The next word is
        // accepted whatever it looks like, even with leading dashes; only the end of the arguments
        // makes it fail.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // The whole word must be a decimal number from 0 up: "40" passes, "40ms" stops at the m
        // and is refused, and so is "-1".
        auto number = [&](long& out) {
            std::string v;
            if (!value(v)) return false;
            char* end = nullptr;
            out = std::strtol(v.c_str(), &end, 10);
            return *end == '\0' && out >= 0;
        };
        std::string s;
        long n = 0;
        bool ok = true;
        // The branches with a comma store their value even when reading it failed. That does no
        // harm, because ok then ends the parsing and the options are not used.
        if (a == "--link") ok = value(o.link);
        else if (a == "--device") ok = value(o.device);
        else if (a == "--state") ok = value(o.state);
        else if (a == "--tape") ok = value(o.tape);
        else if (a == "--events") ok = value(o.events);
        else if (a == "--control") ok = value(o.control);
        else if (a == "--display") ok = value(o.display);
        else if (a == "--baud") ok = number(o.baud);
        else if (a == "--seed") ok = number(n), o.seed = static_cast<unsigned long long>(n);
        else if (a == "--fault") ok = value(s), o.faults.push_back(s);
        else if (a == "--processing-ms") ok = number(o.work.commandMs);
        else if (a == "--print-ms") ok = number(o.work.printMs);
        else if (a == "--report-ms") ok = number(o.work.reportMs);
        else if (a == "--line-ms") ok = number(o.work.lineMs);
        else if (a == "--feed-ms") ok = number(o.work.feedMs);
        else if (a == "--cut-ms") ok = number(o.work.cutMs);
        else if (a == "--zero-time") o.work = WorkTimes::zero();
        else if (a == "--help" || a == "-h") return help(), std::exit(std::fflush(stdout) == 0 ? 0 : 1), false;
        else if (a == "--version") return std::printf("fpsim %s\n", KVITOR_VERSION), std::exit(0), false;
        else ok = false;
        if (!ok) {
            std::fprintf(stderr, "fpsim: bad option %s\n", a.c_str());
            usage(stderr);
            return false;
        }
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Waits for a point in time, not for a length: after an early wake-up the rest is worked out again
// from the clock, so interruptions do not add up. It may return before t when a stop signal
// arrives, so callers that must not go on then test g_stop themselves.
void sleepUntil(Clock::time_point t) {
    for (;;) {
        auto now = Clock::now();
        if (now >= t) return;
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(t - now);
        // nanosleep takes whole seconds and a remainder below one second: 2.5 s becomes 2 and
        // 500000000.
        timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        nanosleep(&ts, nullptr);
        if (g_stop) return;
    }
}

// A rate outside the list gets 115200, and so does --baud 0, which switches off the pacing but
// still needs some speed for the port.
speed_t speedOf(long baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

// The serial line: the pty master (or the device) and the byte pacing.
class Line {
public:
    bool openPty(std::string& slavePath, std::string& error) {
        // Non-blocking, because the callers read until nothing is left and send waits for room by
        // itself. O_NOCTTY keeps the terminal from becoming the controlling one of this process.
        // The slave can be opened only after grantpt and unlockpt.
        fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0) {
            error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        char name[128];
        if (ptsname_r(fd_, name, sizeof name) != 0) {
            error = std::string("ptsname: ") + std::strerror(errno);
            return false;
        }
        slavePath = name;
        // Holding the slave open keeps the master usable while no client has
        // the port open: a client's close would otherwise hang it up.
        slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave_ < 0) {
            error = std::string("cannot open ") + name + ": " + std::strerror(errno);
            return false;
        }
        termios t{};
        if (tcgetattr(slave_, &t) == 0) {
            cfmakeraw(&t); // no echo of our own replies, no line editing
            tcsetattr(slave_, TCSANOW, &t);
        }
        return true;
    }

    bool openDevice(const std::string& path, long baud, std::string& error) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        termios t{};
        // Doubles as the test that the path is a terminal at all: a plain file opens well but
        // fails here.
        if (tcgetattr(fd_, &t) != 0) {
            error = path + " is not a serial device";
            return false;
        }
        cfmakeraw(&t);
        // CLOCAL ignores the modem lines, so the port works without a carrier, and CREAD enables
        // the receiver. With the next line clearing the second stop bit, parity and hardware flow
        // control, and the eight data bits from cfmakeraw, this makes 8N1.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
        cfsetispeed(&t, speedOf(baud));
        cfsetospeed(&t, speedOf(baud));
        if (tcsetattr(fd_, TCSANOW, &t) != 0) {
            error = "cannot set up " + path;
            return false;
        }
        return true;
    }

    // Ten bits a byte on the wire: start, eight data, stop. At 19200 baud that is 10,000,000,000 /
    // 19200 = 520833 ns; 0 stands for no pacing and must not reach the divisions in send.
    void setBaud(long baud) { byteTime_ = baud > 0 ? std::chrono::nanoseconds(10'000'000'000LL / baud) : std::chrono::nanoseconds(0); }
    std::chrono::nanoseconds byteTime() const { return byteTime_; }
    int fd() const { return fd_; }

    // Sends at the line's pace; returns the count of bytes put on the line.
    // A byte reaches the host once its stop bit is through, one byte time
    // after it began: the k-th byte (from 0) at (k + 1) byte times.
    // whileSending runs once the first byte is out and before the last one:
    // work that the host must find done when it has the whole frame, done in
    // the time the line needs anyway.
    size_t send(const Bytes& bytes, const std::function<void()>& whileSending = nullptr) {
        size_t i = 0;
        auto start = Clock::now();
        // True while the work is still to be done; an empty function counts as none.
        bool pending = static_cast<bool>(whileSending);
        // Runs the work on leaving if the loop has not come to it: after a stop, a failed write or
        // a frame too short to have a middle. So the work is done exactly once on every way out.
        // It holds a reference to pending and therefore sees it cleared.
        struct Finally {
            bool& pending;
            const std::function<void()>& work;
            ~Finally() {
                if (pending) work();
            }
        } finally{pending, whileSending};
        while (i < bytes.size()) {
            size_t due = bytes.size();
            if (byteTime_.count() > 0) {
                auto elapsed = Clock::now() - start;
                // Whole bytes whose time has passed by now: 1.6 ms after the start at 19200 baud,
                // three bytes are due. After a delay several go out together, so the frame as a
                // whole does not fall behind.
                due = std::min(bytes.size(), static_cast<size_t>(elapsed / byteTime_));
                if (due <= i) {
                    // Byte i is due when its own time is over, hence i + 1. The loop then reads
                    // the clock again instead of trusting the sleep.
                    sleepUntil(start + byteTime_ * static_cast<long>(i + 1));
                    if (g_stop) return i;
                    continue;
                }
            }
            // The first time round only one byte may go; the next time the work runs and the loop
            // starts over. Since due is then taken from the clock again, the time spent on the
            // work is made up for. Without pacing the same two steps apply, and the rest follows
            // at once.
            if (pending) {
                if (i > 0) {
                    pending = false;
                    whileSending();
                    continue;
                }
                due = 1;
            }
            while (i < due) {
                ssize_t n = write(fd_, bytes.data() + i, due - i);
                if (n > 0) {
                    i += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) {
                    // Nobody reads the line: wait a little, then let the rest go.
                    pollfd p{fd_, POLLOUT, 0};
                    if (poll(&p, 1, 100) > 0) continue;
                }
                // Reached when there was no room for 100 ms or the write failed otherwise. The
                // remaining bytes are dropped, and the count returned is short by them.
                return i;
            }
        }
        return i;
    }

private:
    int fd_ = -1;
    int slave_ = -1;
    std::chrono::nanoseconds byteTime_{0};
};

// The printer as seen from the line, all in one thread. run() feeds the received bytes to reader_;
// a complete frame goes to handleFrame, a broken one to handleBad, and each finishes its answer
// before the next byte is looked at. faults_ decides what happens to a request, printer_ executes
// it, line_ carries the answer and events_ records it.
class Simulator {
public:
    Simulator(const Options& o) : opt_(o), faults_(o.seed) {}

    int run();

private:
    void readControl();
    void applyControl(const std::string& line);
    void handleFrame(const Request& req, Clock::time_point firstByte, size_t frameBytes);
    void handleBad(const RequestReader& reader);
    size_t processing(long ms);
    size_t holdReply();
    size_t babble(long seconds);
    void saveState();
    void showDisplay();
    void logEvent(JsonLine& e);
    std::vector<std::string> displayUtf8() const {
        return {cp1251ToUtf8(printer_.display()[0]), cp1251ToUtf8(printer_.display()[1])};
    }

    Options opt_;
    Line line_;
    Printer printer_;
    Faults faults_;
    EventLog events_;
    RequestReader reader_;
    int control_ = -1;
    // Control text read so far without its newline; the rest of the line may come with a later
    // read.
    std::string controlPending_;
    // Bytes received since the last logged event, so noise between frames and abandoned partial
    // frames count towards the next one.
    long wireIn_ = 0;
    // SEQ of the last executed request. The -1 matches no request, because a SEQ is a byte.
    int lastSeq_ = -1;
    // The reply to that request as encoded, before any damage; empty when there is nothing to
    // repeat.
    Bytes lastReply_;
    // Kept with the status bytes for the event log: a repeat does not execute anything, so it has
    // no result of its own to report.
    std::string lastReplyData_;
    StatusBytes lastStatus_{};
};

void Simulator::applyControl(const std::string& text) {
    std::string err = faults_.apply(text);
    if (!err.empty()) std::fprintf(stderr, "fpsim: control: %s\n", err.c_str());
    else if (!text.empty()) std::fprintf(stderr, "fpsim: control: %s\n", text.c_str());
    // Taking the flag also clears it, so one "power" acts once. Without the stored SEQ and reply,
    // the next request is executed even if it carries the same SEQ as the last.
    if (faults_.takePowerCycle()) {
        printer_.powerCycle();
        lastSeq_ = -1;
        lastReply_.clear();
    }
}

// Called from the main loop, before each frame is dealt with and while a reply is held, so rules
// take effect without a second thread. The FIFO does not block: read fails once it is empty, and
// that ends the first loop.
void Simulator::readControl() {
    if (control_ < 0) return;
    char buf[512];
    for (;;) {
        ssize_t n = read(control_, buf, sizeof buf);
        if (n <= 0) break;
        controlPending_.append(buf, static_cast<size_t>(n));
    }
    size_t nl;
    // Only complete lines are applied: from "nak 2", a newline and "dro", the first rule runs and
    // "dro" stays pending.
    while ((nl = controlPending_.find('\n')) != std::string::npos) {
        std::string l = controlPending_.substr(0, nl);
        controlPending_.erase(0, nl + 1);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        applyControl(l);
    }
}

// The display's two lines on stderr and, with --display, in a small file
// (rewritten through a rename, so a reader never sees half of it).
void Simulator::showDisplay() {
    auto d = displayUtf8();
    std::fprintf(stderr, "fpsim: display: %s | %s\n", d[0].c_str(), d[1].c_str());
    if (opt_.display.empty()) return;
    // Next to the target, because rename cannot cross from one file system to another.
    std::string tmp = opt_.display + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "%s\n%s\n", d[0].c_str(), d[1].c_str());
    std::fclose(f);
    std::rename(tmp.c_str(), opt_.display.c_str());
}

void Simulator::saveState() {
    if (opt_.state.empty()) return;
    std::string err;
    // A failed save is only reported; the printer goes on answering.
    if (!printer_.save(opt_.state, err)) std::fprintf(stderr, "fpsim: %s\n", err.c_str());
}

void Simulator::logEvent(JsonLine& e) {
    // Every event passes through here as the last step. The count of received bytes starts again
    // at 0 afterwards, so callers must have put wireIn_ into the event before.
    e.texts("display", displayUtf8());
    events_.write(e);
    wireIn_ = 0;
}

// Waits the printer's working time; SYN every 60 ms until it is over.
size_t Simulator::processing(long ms) {
    size_t sent = 0;
    auto start = Clock::now();
    auto end = start + std::chrono::milliseconds(ms);
    auto nextSyn = start + std::chrono::milliseconds(60);
    // The end itself gets no SYN: the default 10 ms sends none, 120 ms sends one at 60, and 150 ms
    // sends two, at 60 and 120. The times run from start, so sending does not stretch the wait.
    while (nextSyn < end) {
        sleepUntil(nextSyn);
        sent += line_.send(Bytes{kSyn});
        nextSyn += std::chrono::milliseconds(60);
    }
    sleepUntil(end);
    return sent;
}

// A held reply: the printer seems to work on (SYN every 60 ms) until the
// rule "release" (or "clear") arrives on the control FIFO.
size_t Simulator::holdReply() {
    size_t sent = 0;
    while (faults_.holding() && !g_stop) {
        // poll ignores a negative descriptor, so this also works without a control FIFO; then only
        // a stop signal ends the hold.
        pollfd p[2] = {{control_, POLLIN, 0}, {g_wakePipe[0], POLLIN, 0}};
        // The timeout sets the pace of the SYN bytes, while a rule or a signal wakes it sooner.
        poll(p, 2, 60);
        readControl();
        // Asked again after reading the rules, so no SYN slips out between "release" and the
        // reply.
        if (faults_.holding()) sent += line_.send(Bytes{kSyn});
    }
    return sent;
}

// Another device on the line (a scale sending its weight): its text lines go
// out back to back for `seconds`; whatever arrives meanwhile never reaches
// the printer.
size_t Simulator::babble(long seconds) {
    static const std::string kLine = "WEIGHT    0.000 kg\r\n";
    const Bytes line(kLine.begin(), kLine.end());
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    size_t sent = 0;
    uint8_t drop[256];
    while (Clock::now() < end && !g_stop) {
        sent += line_.send(line);
        // Emptied after every line sent, so the input does not pile up and get answered later.
        // These bytes are not added to wireIn_.
        while (read(line_.fd(), drop, sizeof drop) > 0) {
        }
    }
    // Starts outside a frame again, so the tail of a request cut by the noise is ignored up to the
    // next 01. The request that handleFrame was given lives in this reader and is gone after this
    // line.
    reader_ = RequestReader{};
    return sent;
}

// Answers a broken frame with NAK, or not at all while switched off. It asks silentNow and not
// next, so such a frame uses up no rule's count: "drop 1" still waits for a well-formed request.
void Simulator::handleBad(const RequestReader& reader) {
    readControl();
    JsonLine e;
    e.text("time", isoNow())
        .number("seq", reader.seenSeq())
        .number("cmd", reader.seenCmd())
        .text("data", cp1251ToUtf8(reader.request().data))
        .text("data_hex", toHex(reader.request().data));
    if (faults_.silentNow()) {
        e.text("outcome", "silent").text("reply", "").text("reply_hex", "").text("status", "").text("fault", "off");
        e.text("reason", reader.badReason()).number("wire_bytes_in", wireIn_).number("wire_bytes_out", 0);
        logEvent(e);
        return;
    }
    e.text("outcome", "nak").text("reply", "").text("reply_hex", "").text("status", "");
    e.text("reason", reader.badReason()).number("wire_bytes_in", wireIn_).number("wire_bytes_out", 1);
    // Logged before the NAK is sent, so a host that has the NAK finds the event already written.
    logEvent(e);
    line_.send(Bytes{kNak});
}

// Takes one well-formed request from the pending rules to the answer. The fault action is drawn
// first; silence, babble and NAK end here without executing. Otherwise the request is executed or
// recognised as a repeat, the working time passes, and the reply is sent, damaged, held or lost.
// Exactly one event is logged on each path.
void Simulator::handleFrame(const Request& req, Clock::time_point firstByte, size_t frameBytes) {
    readControl(); // a rule written before this request applies to it
    // Passed on after the rules were read and before execute, so the command meets the paper and
    // cover as they are now.
    printer_.setPaperOut(faults_.paperOut());
    printer_.setPaperLow(faults_.paperLow());
    printer_.setCoverOpen(faults_.coverOpen());
    // On the real line the request's last byte arrives only now.
    sleepUntil(firstByte + line_.byteTime() * static_cast<long>(frameBytes));

    // Asked before the test for a repeat, because a repeated request counts for the rules too.
    Faults::Action action = faults_.next(req.cmd);
    JsonLine e;
    e.text("time", isoNow())
        .number("seq", req.seq)
        .number("cmd", req.cmd)
        .text("data", cp1251ToUtf8(req.data))
        .text("data_hex", toHex(req.data));
    // The stored SEQ and reply stay untouched, so a request that met silence is executed when the
    // host sends it again.
    if (action == Faults::Action::Silent) {
        e.text("outcome", "silent").text("reply", "").text("reply_hex", "").text("status", "").text("fault", "off");
        e.number("wire_bytes_in", wireIn_).number("wire_bytes_out", 0);
        logEvent(e);
        return;
    }
    if (action == Faults::Action::Babble) {
        e.text("outcome", "silent").text("reply", "").text("reply_hex", "").text("status", "").text("fault", "babble");
        e.number("wire_bytes_in", wireIn_).number("wire_bytes_out", 0);
        // Logged first, because babble lasts for seconds and resets the reader that req refers to.
        logEvent(e);
        babble(faults_.babbleSeconds());
        return;
    }
    // Nothing was executed and the SEQ is not stored, so the host's next try with the same SEQ is
    // not taken for a repeat of this one.
    if (action == Faults::Action::Nak) {
        e.text("outcome", "nak").text("reply", "").text("reply_hex", "").text("status", "").text("fault", "nak");
        e.number("wire_bytes_in", wireIn_).number("wire_bytes_out", 1);
        logEvent(e);
        line_.send(Bytes{kNak});
        return;
    }

    // Only the SEQ is compared, not the command or the data: a different command with the last SEQ
    // gets the old reply. The second test covers the start and a power cycle, when no reply is
    // stored.
    bool repeat = lastSeq_ == req.seq && !lastReply_.empty();
    // A repeat sends the stored reply again: nothing more is printed.
    long ms = opt_.work.commandMs;
    PaperWork paper;
    if (!repeat) {
        // The command takes effect here, before its working time has passed; the time is only
        // played out afterwards by processing.
        Printer::Result r = printer_.execute(req.cmd, req.data);
        paper = r.paper;
        ms = workTimeMs(opt_.work, r.work, r.paper);
        // Stored whatever the fault does to the reply. After a "drop" the host sends the same SEQ
        // again and gets this reply, and the receipt line is not printed twice.
        lastSeq_ = req.seq;
        lastReplyData_ = r.data;
        lastStatus_ = r.status;
        lastReply_ = encodeReply(req.seq, req.cmd, r.data, r.status);
    }
    // The printer's memory and the event log are written while the reply is
    // on the line (or before a reply that is lost or held): a host that has
    // the reply finds both, and the files cost the line no time.
    auto bookkeeping = [&] {
        // A repeat has changed neither the memory nor the display, so only its event is written.
        if (!repeat) {
            saveState();
            if (printer_.takeDisplayChanged()) showDisplay();
        }
        // The event is held by reference and gets its remaining fields further down, so
        // bookkeeping must not be called before they are all in.
        logEvent(e);
    };
    size_t out = processing(ms);
    // A copy, so damage spoils only what goes out now; a repeat sends the intact reply.
    Bytes frame = lastReply_;
    if (action == Faults::Action::Damage) faults_.damage(frame);
    // A power cut loses its reply just as a drop does, after the command was carried out.
    const bool lost = action == Faults::Action::Drop || action == Faults::Action::PowerCut;
    e.text("outcome", lost ? "dropped" : repeat ? "repeated" : "executed")
        .text("reply", cp1251ToUtf8(lastReplyData_))
        .text("reply_hex", toHex(lastReplyData_))
        .text("status", toHex(lastStatus_.data(), lastStatus_.size()));
    if (action != Faults::Action::None) e.text("fault", actionName(action));
    e.number("processing_ms", ms);
    e.number("printed_lines", paper.lines).number("fed_lines", paper.feeds).number("cuts", paper.cuts);
    e.number("wire_bytes_in", wireIn_);
    // Worked out before the frame is sent: the SYN bytes of the working time plus the frame, if it
    // is to go out. The SYN bytes of a hold come after the event is written and are not in it.
    e.number("wire_bytes_out", static_cast<long long>(out + (lost ? 0 : frame.size())));
    // In these cases there is no time on the line to hide the writing in: the reply never goes
    // out, waits for "release", or has no gap between first and last byte. So the files are
    // written first.
    if (lost || action == Faults::Action::Hold || frame.size() < 2) {
        bookkeeping();
        if (action == Faults::Action::Hold) holdReply();
        if (!lost) line_.send(frame);
        return;
    }
    // send runs the bookkeeping between the first and the last byte, and also when it breaks off
    // early, so the event is not lost.
    line_.send(frame, bookkeeping);
}

// Prepares the files and the line, then serves requests until a signal. What can prevent the start
// is tried before the path is printed, so whoever reads that first line can begin at once. Returns
// the exit status: 1 when it cannot start, 2 for a bad rule.
int Simulator::run() {
    std::string error, slavePath;
    line_.setBaud(opt_.baud);
    if (!opt_.tape.empty()) {
        // Opened only to find out now whether it can be written, with the system's reason if not.
        // Append mode creates a missing tape and leaves an existing one as it is.
        FILE* t = std::fopen(opt_.tape.c_str(), "ab");
        if (!t) {
            std::fprintf(stderr, "fpsim: cannot open the tape %s: %s\n", opt_.tape.c_str(), std::strerror(errno));
            return 1;
        }
        std::fclose(t);
        printer_.tape().open(opt_.tape);
    }
    if (!opt_.state.empty() && !printer_.load(opt_.state, error)) {
        std::fprintf(stderr, "fpsim: %s\n", error.c_str());
        return 1;
    }
    for (const auto& f : opt_.faults) {
        std::string err = faults_.apply(f);
        if (!err.empty()) {
            std::fprintf(stderr, "fpsim: --fault %s: %s\n", f.c_str(), err.c_str());
            return 2;
        }
    }
    if (!opt_.events.empty() && !events_.open(opt_.events)) {
        std::fprintf(stderr, "fpsim: cannot open %s\n", opt_.events.c_str());
        return 1;
    }
    if (!opt_.control.empty()) {
        // Follows symbolic links, so a link to a FIFO will do. Anything else that exists under the
        // name is refused, not replaced; a new FIFO is for the owner only.
        struct stat st{};
        if (stat(opt_.control.c_str(), &st) != 0) {
            if (mkfifo(opt_.control.c_str(), 0600) != 0) {
                std::fprintf(stderr, "fpsim: cannot make the FIFO %s: %s\n", opt_.control.c_str(),
                             std::strerror(errno));
                return 1;
            }
        } else if (!S_ISFIFO(st.st_mode)) {
            std::fprintf(stderr, "fpsim: %s exists and is not a FIFO\n", opt_.control.c_str());
            return 1;
        }
        // Read and write: the FIFO then never reports end of file between writers.
        control_ = open(opt_.control.c_str(), O_RDWR | O_NONBLOCK);
        if (control_ < 0) {
            std::fprintf(stderr, "fpsim: cannot open %s\n", opt_.control.c_str());
            return 1;
        }
    }
    bool ok = opt_.device.empty() ? line_.openPty(slavePath, error) : line_.openDevice(opt_.device, opt_.baud, error);
    if (!ok) {
        std::fprintf(stderr, "fpsim: %s\n", error.c_str());
        return 1;
    }
    if (!opt_.device.empty()) slavePath = opt_.device;
    if (!opt_.link.empty()) {
        struct stat st{};
        // lstat looks at the link itself, even a dangling one. A plain file under that name is not
        // removed; symlink then fails, which is reported but does not stop the start.
        if (lstat(opt_.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(opt_.link.c_str());
        if (symlink(slavePath.c_str(), opt_.link.c_str()) != 0)
            std::fprintf(stderr, "fpsim: cannot link %s: %s\n", opt_.link.c_str(), std::strerror(errno));
    }
    if (!opt_.display.empty()) showDisplay();
    std::printf("%s\n", slavePath.c_str());
    // Into a pipe stdout is buffered in blocks, so without the flush a script would wait for the
    // path in vain.
    std::fflush(stdout);
    // Makes the state file exist before the first command.
    saveState();

    // Both live outside the loop, because one frame may arrive over several reads.
    Clock::time_point firstByte = Clock::now();
    size_t frameBytes = 0;
    while (!g_stop) {
        // The control FIFO comes last, so that a count of 2 leaves it out when there is none.
        pollfd p[3] = {{line_.fd(), POLLIN, 0}, {g_wakePipe[0], POLLIN, 0}, {control_, POLLIN, 0}};
        int r = poll(p, control_ >= 0 ? 3 : 2, 1000);
        // An interrupted poll is no failure: the events are still 0, so the pass falls through to
        // the next test of g_stop.
        if (r < 0 && errno != EINTR) break;
        if (control_ >= 0 && (p[2].revents & POLLIN)) readControl();
        if (p[0].revents & (POLLHUP | POLLERR) && !(p[0].revents & POLLIN)) {
            usleep(10000); // no client on a device line; wait for one
            continue;
        }
        if (!(p[0].revents & POLLIN)) continue;
        uint8_t buf[256];
        ssize_t n = read(line_.fd(), buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR) usleep(10000);
            continue;
        }
        // One read may hold the end of one frame and the start of the next; the bytes are taken in
        // order, and the rest waits while a request is answered.
        for (ssize_t i = 0; i < n && !g_stop; ++i) {
            ++wireIn_;
            // The same byte restarts the reader, so the time and the count belong to the frame it
            // is reading. handleFrame uses both to wait until the frame would have come through:
            // 20 bytes at 19200 baud take about 10.4 ms.
            if (buf[i] == 0x01) {
                firstByte = Clock::now();
                frameBytes = 0;
            }
            ++frameBytes;
            switch (reader_.feed(buf[i])) {
            case RequestReader::Result::Frame: handleFrame(reader_.request(), firstByte, frameBytes); break;
            case RequestReader::Result::Bad: handleBad(reader_); break;
            case RequestReader::Result::None: break;
            }
        }
    }
    // Also reached when poll fails for good, not only after a signal.
    saveState();
    if (!opt_.link.empty()) unlink(opt_.link.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    // Made before the handlers are installed, so that the first signal already finds a pipe to
    // write to.
    if (pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    // No SA_RESTART among the flags, so an interrupted call returns with EINTR and the loops get
    // to see g_stop.
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a pipe whose reader has gone then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    Simulator sim(o);
    return sim.run();
}
