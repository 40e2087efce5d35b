// The host's end of fpsim's pseudo-terminal for tests that write raw frames.
#ifndef FPSIM_TESTS_RAW_LINE_H
#define FPSIM_TESTS_RAW_LINE_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fpsim_test {

using Bytes = std::vector<uint8_t>;

struct Received {
    Bytes bytes;                    // everything read, SYN included
    std::vector<double> arrivalsMs; // time of each byte since the write
    bool complete = false;          // a whole frame ended with 03, or a NAK came
    size_t synCount() const;
    // The reply frame without the SYN bytes before it.
    Bytes frame() const;
};

class RawLine {
public:
    explicit RawLine(const std::string& path);
    ~RawLine();
    bool ok() const { return fd_ >= 0; }
    void write(const Bytes& bytes);
    // Reads until a frame is complete (or a NAK came), or `quiet` passes without a byte.
    Received read(std::chrono::milliseconds quiet = std::chrono::milliseconds(1500));
    Received exchange(const Bytes& request, std::chrono::milliseconds quiet = std::chrono::milliseconds(1500));

private:
    int fd_ = -1;
    std::chrono::steady_clock::time_point written_;
};

// Pieces of a reply frame.
std::string replyData(const Bytes& frame);
std::vector<uint8_t> replyStatus(const Bytes& frame);
bool replyCheckOk(const Bytes& frame);

} // namespace fpsim_test

#endif
