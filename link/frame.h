// Request frames and check characters.
//
//   01 LEN SEQ CMD DATA... 05 C1 C2 C3 C4 03
//
// LEN = data length + 4 + 0x20; SEQ = (SeqCounter mod 95) + 0x20. The check
// characters are the four hex digits of the low 16 bits of the sum of LEN
// through 05, each sent as digit value + 0x30 (so 10..15 become ":;<=>?").
#pragma once

#include <cstddef>
#include <cstdint>

namespace kasalink {

inline constexpr std::size_t kMaxDataText = 85;      // longest data text of a request
inline constexpr std::size_t kFrameBufferSize = 96;  // the whole frame and a terminator
inline constexpr std::uint8_t kFrameStart = 0x01;
inline constexpr std::uint8_t kFrameEnd = 0x03;
inline constexpr std::uint8_t kStatusMark = 0x04;
inline constexpr std::uint8_t kCheckMark = 0x05;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kSyn = 0x16;

// A byte that would end or restructure a frame if it went out inside DATA.
constexpr bool isFrameControlByte(std::uint8_t b) {
    return b == kFrameStart || b == kFrameEnd || b == kStatusMark || b == kCheckMark;
}

constexpr std::uint8_t sequenceByte(std::uint8_t seqCounter) {
    return static_cast<std::uint8_t>(seqCounter % 95 + 0x20);
}

// Writes the four check characters of `sum` (its low 16 bits) to out[0..3].
void writeCheckCharacters(std::uint32_t sum, std::uint8_t* out);

// Builds the request frame for `code` (its low 8 bits) and `count` data bytes
// (at most kMaxDataText) with the SEQ of `seqCounter`. Returns the frame's
// length, count + 10; the frame is followed by a NUL in `frame`.
std::size_t buildRequestFrame(std::int32_t code, const std::uint8_t* data, std::size_t count,
                              std::uint8_t seqCounter, std::uint8_t (&frame)[kFrameBufferSize]);

} // namespace kasalink
