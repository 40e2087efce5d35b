// What the Windows tests share: the COM port and the run directory that
// run-wine.sh hands over, and a small request encoder of their own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace wine_test {

using Bytes = std::vector<std::uint8_t>;

// The COM port number that run-wine.sh mapped to the printer, or 0.
inline int printerPort() {
    const char* text = std::getenv("KASALINK_TEST_PORT");
    return text == nullptr ? 0 : std::atoi(text);
}

// A file of this run's directory, as wine sees it (drive Z: is the root).
inline std::string runFile(const char* name) {
    const char* dir = std::getenv("KASALINK_TEST_DIR");
    std::string path = std::string("Z:") + (dir == nullptr ? "" : dir) + "/" + name;
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

// The requests that the responder logged, one line of hex bytes each.
inline std::vector<std::string> loggedRequests() {
    std::vector<std::string> lines;
    std::ifstream in(runFile("requests.log"));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// 01 LEN SEQ CMD DATA 05 C1..C4 03, written from the frame's definition.
inline Bytes requestFrame(std::uint8_t seq, std::uint8_t cmd, const std::string& data) {
    Bytes frame;
    frame.reserve(data.size() + 10);
    frame.push_back(0x01);
    frame.push_back(static_cast<std::uint8_t>(data.size() + 4 + 0x20));
    frame.push_back(seq);
    frame.push_back(cmd);
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0x05);
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        sum += frame[i];
    }
    for (int shift = 12; shift >= 0; shift -= 4) {
        frame.push_back(static_cast<std::uint8_t>(((sum >> shift) & 0xF) + 0x30));
    }
    frame.push_back(0x03);
    return frame;
}

inline std::string hexLine(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    for (std::uint8_t b : bytes) {
        if (!line.empty()) {
            line += ' ';
        }
        line += digits[b >> 4];
        line += digits[b & 0xF];
    }
    return line;
}

} // namespace wine_test
