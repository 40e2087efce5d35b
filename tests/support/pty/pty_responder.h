// Test fixtures for code that talks to a printer over a serial line:
// a pseudo-terminal pair, a scripted responder on its master side, and the
// printer's reply frame, encoded here on its own (not with the link's code)
// so that a shared mistake cannot hide on both sides.
//
//   PtyPair pty;                                  // SetPortDevice(1, pty.slavePath())
//   ScriptedResponder printer(pty.master());      // answers every request
//   printer.queue({replyFrame(0x21, 0x4A, "X")}); // ...or with scripted bytes
//   ... run the code under test on the slave side ...
//   printer.requests()                            // the request frames it read
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ptytest {

using Bytes = std::vector<std::uint8_t>;

// Opens a pseudo-terminal pair; both ends are closed on destruction. The
// slave end stays open here in raw mode, so the line never hangs up while
// the code under test opens and closes slavePath().
class PtyPair {
public:
    PtyPair(); // throws std::runtime_error when no pseudo-terminal is available
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    int slave() const { return slave_; } // for termios checks
    const std::string& slavePath() const { return path_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Six status bytes with only bit 7 set: a printer with nothing to report.
inline constexpr std::array<std::uint8_t, 6> kQuietStatus = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// 01 LEN SEQ CMD DATA 04 S0..S5 05 C1..C4 03, LEN = data length + 0x2B.
Bytes replyFrame(std::uint8_t seq, std::uint8_t cmd, std::string_view data,
                 const std::array<std::uint8_t, 6>& status = kQuietStatus);

// Four check characters of the sum of LEN through the closing 05 mark.
std::array<std::uint8_t, 4> checkCharacters(std::uint32_t sum);

// One request frame as the responder read it, from 01 through 03.
struct Request {
    Bytes frame;
    std::uint8_t seq() const { return frame.size() > 2 ? frame[2] : 0; }
    std::uint8_t cmd() const { return frame.size() > 3 ? frame[3] : 0; }
    // DATA: the bytes between CMD and the 05 mark.
    std::string data() const;
};

// What the responder sends after one request.
struct Answer {
    Bytes bytes;                              // nothing: stay silent
    std::chrono::microseconds byteTime{0};    // pause before each byte
    std::chrono::milliseconds delay{0};       // pause before the first byte
};

class ScriptedResponder {
public:
    using Script = std::function<Answer(const Request&)>;

    // Answers every request with Script (by default emptyReply), unless
    // queued answers are waiting: those go first, one per request.
    explicit ScriptedResponder(int masterFd, Script script = emptyReply);
    ~ScriptedResponder();
    ScriptedResponder(const ScriptedResponder&) = delete;
    ScriptedResponder& operator=(const ScriptedResponder&) = delete;

    void queue(Answer answer);
    void setScript(Script script);

    // Behave like a line of `byteTime` per byte: each answer begins only once
    // the request itself would have crossed the line, and every byte of it
    // is paced (19200 baud, 10 bits a byte: 521 us).
    void setLineTime(std::chrono::microseconds byteTime);

    // Writes bytes to the line now, outside any answer.
    void sendNow(const Bytes& bytes);

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t bytesRead() const;    // request bytes, frames and anything else
    std::size_t bytesWritten() const; // answer bytes

    // A reply with empty data that echoes the request's SEQ and CMD.
    static Answer emptyReply(const Request& request);

private:
    void run();
    void answer(const Request& request);
    bool pauseFor(std::chrono::nanoseconds d); // false when stopping
    void writeAll(const std::uint8_t* bytes, std::size_t count);

    int master_;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    Script script_;
    std::deque<Answer> queued_;
    std::vector<Request> requests_;
    std::chrono::microseconds lineTime_{0};
    std::size_t bytesRead_ = 0;
    std::size_t bytesWritten_ = 0;
    std::thread thread_;
};

} // namespace ptytest
