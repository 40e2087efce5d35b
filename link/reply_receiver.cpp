/*
 * Decodes reply frames across calls, with all progress kept in the caller's ReplyReceiver.
 * feedByte looks first for the three control bytes that override the current state, then lets
 * runState take one step with the byte. A finished frame or a NAK sets complete, which stays set
 * until beginExchange clears it. The running sum and the received check are only gathered here,
 * not compared.
 */
#include "reply_receiver.h"

#include "frame.h"

namespace kasalink {
namespace {

// Expects the byte in rx.current. Since feedByte intercepts 01, 03 and 15, none of them reaches
// the data, status or check cases.
void runState(ReplyReceiver& rx) {
    const std::uint8_t b = rx.current;
    using S = ReceiverState;
    switch (rx.state) {
    case S::WaitStart:
        // Resetting here leaves 01 out of the sum, so LEN is its first term.
        rx.runningSum = 0;
        if (b == kFrameStart) {
            rx.oversize = false;
            rx.state = S::WaitLength;
        }
        break;
    case S::WaitLength:
        if (b >= kMinReplyLength) {
            // LEN 0x30 gives 5 data bytes; the largest, 0xFF, gives 212, so index cannot wrap in
            // its uint8.
            rx.expectedLength = static_cast<std::uint8_t>(b - kMinReplyLength);
            rx.oversize = rx.expectedLength > kMaxReplyData;
            rx.runningSum += b;
            rx.state = S::WaitSequence;
        } else {
            rx.state = S::WaitStart;
        }
        break;
    case S::WaitSequence:
        if (b >= 0x20) {
            rx.replySeq = static_cast<std::uint8_t>(b - 0x20);
            rx.runningSum += b;
            rx.state = S::WaitCommand;
        } else {
            rx.state = S::WaitStart;
        }
        break;
    case S::WaitCommand:
        rx.replyCmd = b;
        rx.runningSum += b;
        rx.index = 0;
        rx.replyBuffer[0] = '\0';
        // With no data the next byte is already the status mark, which ReadData would store as
        // text.
        rx.state = rx.expectedLength > 0 ? S::ReadData : S::WaitStatusMark;
        break;
    case S::ReadData:
        // Only the first kMaxReplyData bytes of an oversize frame are kept; the
        // terminator always follows the last byte kept, so a frame broken off
        // early still leaves a proper text behind.
        if (rx.index < kMaxReplyData) {
            rx.replyBuffer[rx.index] = static_cast<char>(b);
            rx.replyBuffer[rx.index + 1] = '\0';
        }
        ++rx.index;
        rx.runningSum += b;
        if (rx.index >= rx.expectedLength) {
            rx.state = S::WaitStatusMark;
        }
        break;
    case S::WaitStatusMark:
        if (b == kStatusMark) {
            rx.index = 0;
            rx.runningSum += b;
            rx.state = S::ReadStatus;
        } else {
            rx.state = S::WaitStart;
        }
        break;
    case S::ReadStatus:
        rx.rawStatus[rx.index] = b;
        ++rx.index;
        rx.runningSum += b;
        if (rx.index >= 6) {
            rx.state = S::WaitCheckMark;
        }
        break;
    case S::WaitCheckMark:
        if (b == kCheckMark) {
            rx.index = 0;
            rx.receivedCheck = 0;
            rx.runningSum += b;
            rx.state = S::ReadCheck;
        } else {
            rx.state = S::WaitStart;
        }
        break;
    // Each character carries four bits, high digit first: 31 32 3A 3F becomes 0x12AF.
    case S::ReadCheck:
        // Not added to the running sum; a byte below 0x30 wraps like any other.
        rx.receivedCheck = rx.receivedCheck * 16 + static_cast<std::uint32_t>(b - 0x30);
        ++rx.index;
        if (rx.index >= 4) {
            rx.state = S::WaitEnd;
        }
        break;
    case S::WaitEnd:
        if (b == kFrameEnd) {
            rx.complete = true;
        }
        rx.state = S::WaitStart;
        break;
    }
}

} // namespace

void feedByte(ReplyReceiver& rx, std::uint8_t b) {
    rx.current = b;
    switch (b) {
    case kFrameStart:
        rx.state = ReceiverState::WaitStart;
        break;
    case kFrameEnd:
        if (rx.state == ReceiverState::WaitStart) {
            rx.runningSum = 0; // outside a frame: dropped like any other byte
            return;
        }
        // Forcing WaitEnd makes runState complete the frame even when it was cut inside its data.
        rx.state = ReceiverState::WaitEnd;
        break;
    case kNak:
        rx.state = ReceiverState::WaitStart;
        rx.nak = true;
        rx.complete = true;
        return;
    default:
        break;
    }
    runState(rx);
}

void readFailed(ReplyReceiver& rx) {
    // complete and nak keep their values, and the text received so far stays in replyBuffer.
    rx.state = ReceiverState::WaitStart;
}

void beginExchange(ReplyReceiver& rx) {
    rx.complete = false;
    rx.nak = false;
    rx.replyBuffer[0] = '\0';
    for (auto& s : rx.rawStatus) {
        s = 0;
    }
}

} // namespace kasalink
