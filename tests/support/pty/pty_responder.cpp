/*
 * Plays the printer's end of a serial line over a pseudo-terminal. One thread, started by the
 * constructor, reads the master side, cuts the bytes into frames, records each frame and then
 * answers it before it looks at the next one. The caller's thread meanwhile queues answers,
 * changes the script and reads the records; mutex_ guards this shared state, and changed_
 * announces both new requests and the stop. The master descriptor is only borrowed, so the PtyPair
 * must outlive the responder.
 */
#include "pty_responder.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace ptytest {

using Clock = std::chrono::steady_clock;

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        // The destructor does not run when a constructor throws, so each failing step closes what
        // was opened before it.
        if (master_ >= 0) {
            ::close(master_);
        }
        throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        throw std::runtime_error("no pseudo-terminal name");
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        ::close(master_);
        throw std::runtime_error("pseudo-terminal slave does not open");
    }
    termios tio{};
    tcgetattr(slave_, &tio);
    // Raw mode passes every byte through unchanged. In the usual terminal mode 0x03 and 0x04,
    // which end the frame and its data, would act as interrupt and end-of-file, and echo would
    // send replies back to the master as if they were requests.
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
}

PtyPair::~PtyPair() {
    ::close(slave_);
    ::close(master_);
}

std::string Request::data() const {
    std::string d;
    // Starts after 01 LEN SEQ CMD and goes by the 05 mark, not by LEN. A frame of four bytes or
    // fewer gives an empty string.
    for (std::size_t i = 4; i < frame.size() && frame[i] != 0x05; ++i) {
        d.push_back(static_cast<char>(frame[i]));
    }
    return d;
}

Answer ScriptedResponder::emptyReply(const Request& request) {
    return {replyFrame(request.seq(), request.cmd(), ""), {}, {}};
}

ScriptedResponder::ScriptedResponder(int masterFd, Script script) : master_(masterFd), script_(std::move(script)) {
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    // Started last, since run() polls the pipe from its first step.
    thread_ = std::thread([this] { run(); });
}

// Stops the thread wherever it may be waiting: the notification ends a pause, the byte in the pipe
// ends poll(). The flag is set under the mutex so that a pause cannot miss it, and the pipe is
// closed only after the join because run() still polls it until then.
ScriptedResponder::~ScriptedResponder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    const char b = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void ScriptedResponder::queue(Answer answer) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(answer));
}

void ScriptedResponder::setScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void ScriptedResponder::setLineTime(std::chrono::microseconds byteTime) {
    std::lock_guard lock(mutex_);
    lineTime_ = byteTime;
}

// Runs on the caller's thread, so bytes sent during a paced answer can land between that answer's
// bytes.
void ScriptedResponder::sendNow(const Bytes& bytes) {
    writeAll(bytes.data(), bytes.size());
}

std::vector<Request> ScriptedResponder::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedResponder::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Counts from construction, not from this call. It returns once the request is recorded, which is
// before its answer goes out.
bool ScriptedResponder::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t ScriptedResponder::bytesRead() const {
    std::lock_guard lock(mutex_);
    return bytesRead_;
}

std::size_t ScriptedResponder::bytesWritten() const {
    std::lock_guard lock(mutex_);
    return bytesWritten_;
}

// Repeats after a partial write or an interrupted one; any other error drops the rest without a
// report. The lock covers only the counter, not the write itself.
void ScriptedResponder::writeAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(master_, bytes, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
        std::lock_guard lock(mutex_);
        bytesWritten_ += static_cast<std::size_t>(n);
    }
}

bool ScriptedResponder::pauseFor(std::chrono::nanoseconds d) {
    const auto until = Clock::now() + d;
    {
        // A 5 ms pause waits about 3 ms here and sleeps the last 2; a pause of 521 us has this
        // deadline already behind it, so it only checks the flag.
        std::unique_lock lock(mutex_);
        // Long pauses wait on the stop signal; the last stretch sleeps exactly.
        if (changed_.wait_until(lock, until - std::chrono::milliseconds(2), [&] { return stopping_; })) {
            return false;
        }
    }
    std::this_thread::sleep_until(until);
    return true;
}

void ScriptedResponder::answer(const Request& request) {
    Answer a;
    std::chrono::microseconds line{0};
    {
        std::lock_guard lock(mutex_);
        if (!queued_.empty()) {
            a = std::move(queued_.front());
            queued_.pop_front();
        } else {
            // The script runs with mutex_ held, so it must not call this object's locking methods,
            // such as queue() or requests().
            a = script_(request);
        }
        line = lineTime_;
    }
    const auto byteTime = a.byteTime.count() > 0 ? a.byteTime : line;
    // On a real line the request would still be arriving: start after it.
    const auto start = Clock::now() + a.delay + line * static_cast<long>(request.frame.size());
    if (byteTime.count() == 0) {
        if (pauseFor(start - Clock::now())) {
            writeAll(a.bytes.data(), a.bytes.size());
        }
        return;
    }
    // Each deadline is reckoned from the last deadline, not from the clock, so late wake-ups do
    // not add up over a long answer.
    auto next = start;
    for (const std::uint8_t b : a.bytes) {
        next += byteTime; // the byte is all there once its ten bits have passed
        if (!pauseFor(next - Clock::now())) {
            return;
        }
        writeAll(&b, 1);
    }
}

void ScriptedResponder::run() {
    Bytes pending;
    bool inFrame = false;
    std::uint8_t chunk[256];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            // A hang-up with no slave open: wait for the next open or the stop.
            if (!pauseFor(std::chrono::milliseconds(5))) {
                return;
            }
            continue;
        }
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            bytesRead_ += static_cast<std::size_t>(n);
        }
        for (ssize_t i = 0; i < n; ++i) {
            const std::uint8_t b = chunk[i];
            if (b == 0x01) {
                // A 01 byte starts afresh even in the middle of a frame. pending outlives the
                // read, so a frame may arrive in several chunks.
                pending.assign(1, b);
                inFrame = true;
                continue;
            }
            if (!inFrame) {
                continue;
            }
            pending.push_back(b);
            if (b == 0x03) {
                inFrame = false;
                Request request{pending};
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_) {
                        return;
                    }
                    requests_.push_back(request);
                }
                changed_.notify_all();
                answer(request);
            }
        }
    }
}

} // namespace ptytest
