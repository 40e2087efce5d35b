/*
 * Lays out a request frame in the caller's buffer, check characters last because they sum bytes
 * already written there.
 */
#include "frame.h"

namespace kasalink {

void writeCheckCharacters(std::uint32_t sum, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        // Highest digit first: a sum of 0x01A5 goes out as 30 31 3A 35 hex.
        out[i] = static_cast<std::uint8_t>(((sum >> (12 - 4 * i)) & 0xF) + 0x30);
    }
}

std::size_t buildRequestFrame(std::int32_t code, const std::uint8_t* data, std::size_t count,
                              std::uint8_t seqCounter, std::uint8_t (&frame)[kFrameBufferSize]) {
    if (count > kMaxDataText) {
        count = kMaxDataText; // callers refuse longer texts before they get here
    }
    frame[0] = kFrameStart;
    // Runs from 0x24 without data to 0x79 for 85 bytes.
    frame[1] = static_cast<std::uint8_t>(count + 4 + 0x20);
    frame[2] = sequenceByte(seqCounter);
    frame[3] = static_cast<std::uint8_t>(code & 0xFF);
    for (std::size_t i = 0; i < count; ++i) {
        frame[4 + i] = data[i];
    }
    frame[4 + count] = kCheckMark;
    std::uint32_t sum = 0;
    for (std::size_t i = 1; i <= 4 + count; ++i) {
        sum += frame[i];
    }
    writeCheckCharacters(sum, &frame[5 + count]);
    frame[9 + count] = kFrameEnd;
    // At most index 95, the buffer's last; the returned length leaves it out.
    frame[10 + count] = 0;
    return count + 10;
}

} // namespace kasalink
