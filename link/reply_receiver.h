// The receiver of reply frames: a pure state machine, fed one byte at a time.
//
//   01 LEN SEQ CMD DATA... 04 S0..S5 05 C1 C2 C3 C4 03     or a lone 15 (NAK)
//
// It does no I/O. Whatever the state, 01 restarts a frame, 03 ends one (also
// early: the check comparison after the wait then tells a cut frame) and 15
// ends the exchange with NAK. A 03 outside a frame ends nothing: noise on an
// idle line must not pass for a reply. Any other unexpected byte (a LEN below 0x2B, a
// SEQ below 0x20, a missing status or check mark, no 03 after the check)
// drops back to WaitStart; bytes outside a frame, such as SYN, are dropped.
//
// A LEN that announces more data than ReplyBuffer holds marks the frame
// oversize: its first kMaxReplyData bytes are kept and counted, the rest only
// counted, and the exchange treats the completed frame as a damaged reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kasalink {

enum class ReceiverState : std::uint8_t {
    WaitStart,
    WaitLength,
    WaitSequence,
    WaitCommand,
    ReadData,
    WaitStatusMark,
    ReadStatus,
    WaitCheckMark,
    ReadCheck,
    WaitEnd,
};

inline constexpr std::uint8_t kMinReplyLength = 0x2B; // LEN of a reply with no data
inline constexpr std::size_t kMaxReplyData = 95;

struct ReplyReceiver {
    ReceiverState state = ReceiverState::WaitStart;
    std::uint8_t current = 0;        // the byte being processed
    std::uint8_t index = 0;          // position within DATA, STATUS or the check
    std::uint8_t expectedLength = 0; // m = LEN - 0x2B
    std::uint32_t runningSum = 0;    // LEN through the check mark, as received so far
    std::uint32_t receivedCheck = 0; // value of the check characters
    std::uint8_t replySeq = 0;       // SEQ - 0x20; the exchange compares it with the request's
    std::uint8_t replyCmd = 0;
    // Reply DATA, always NUL-terminated after the last byte stored: 95 bytes,
    // one comma that the exchange may insert, and the terminator.
    char replyBuffer[kMaxReplyData + 2] = {};
    std::uint8_t rawStatus[6] = {};
    bool complete = false; // a frame ended with 03, or a NAK arrived
    bool nak = false;
    bool oversize = false; // the frame's LEN announced more than kMaxReplyData bytes
};

// Feeds one received byte.
void feedByte(ReplyReceiver& rx, std::uint8_t b);

// A failed read: reception starts again at WaitStart.
void readFailed(ReplyReceiver& rx);

// What an exchange clears before it writes its request. The state, index,
// sums and check survive: the 01 of the next reply restarts them.
void beginExchange(ReplyReceiver& rx);

} // namespace kasalink
