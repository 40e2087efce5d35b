// The reply receiver fed any bytes the line may carry, then a good reply.
//
// Whatever came before, the receiver must stay inside its buffers, keep its
// data text terminated and obey its control bytes (01 restarts, 03 ends, 15 is
// NAK); and a well-formed reply that follows the junk must arrive exactly:
// its data, status bytes, check value and running sum.
// (A 03 outside a frame is line noise: it must not pass for a reply.)
#include "fuzz_check.h"
#include "reply_receiver.h"

#include <cstdint>
#include <cstring>
#include <vector>

using kasalink::ReceiverState;
using kasalink::ReplyReceiver;

namespace {

void checkInvariants(const ReplyReceiver& rx) {
    FUZZ_REQUIRE(static_cast<int>(rx.state) <= static_cast<int>(ReceiverState::WaitEnd));
    FUZZ_REQUIRE(std::memchr(rx.replyBuffer, 0, sizeof rx.replyBuffer) != nullptr);
    if (rx.state == ReceiverState::ReadStatus) {
        FUZZ_REQUIRE(rx.index < 6);
    }
    if (rx.state == ReceiverState::ReadCheck) {
        FUZZ_REQUIRE(rx.index < 4);
    }
}

void feedChecked(ReplyReceiver& rx, std::uint8_t b) {
    const ReceiverState before = rx.state;
    const bool completeBefore = rx.complete;
    kasalink::feedByte(rx, b);
    checkInvariants(rx);
    switch (b) {
    case 0x01:
        FUZZ_REQUIRE(rx.state == ReceiverState::WaitLength);
        FUZZ_REQUIRE(rx.runningSum == 0);
        break;
    case 0x03:
        // Ends a frame that has begun; outside a frame it is noise and ends nothing.
        FUZZ_REQUIRE(rx.state == ReceiverState::WaitStart);
        FUZZ_REQUIRE(rx.complete == (before != ReceiverState::WaitStart || completeBefore));
        break;
    case 0x15:
        FUZZ_REQUIRE(rx.state == ReceiverState::WaitStart);
        FUZZ_REQUIRE(rx.complete && rx.nak);
        break;
    default:
        break;
    }
}

// A reply frame as the printer sends it, with data, status and header taken
// from the fuzz input so that every length (also an oversize one) is tried.
struct GoodReply {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> data;
    std::uint8_t status[6];
    std::uint8_t seq;
    std::uint8_t cmd;
    std::uint32_t sum;
};

GoodReply buildReply(const std::uint8_t* in, std::size_t size) {
    auto at = [&](std::size_t i) -> std::uint8_t { return size == 0 ? 0x41 : in[i % size]; };
    GoodReply r{};
    const std::size_t m = size % (0xFF - 0x2B + 1); // LEN 0x2B..0xFF
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint8_t b = at(i + 3);
        r.data.push_back(b < 0x20 ? static_cast<std::uint8_t>(b + 0x20) : b);
    }
    for (int k = 0; k < 6; ++k) {
        r.status[k] = static_cast<std::uint8_t>(at(static_cast<std::size_t>(k) + 7) | 0x80);
    }
    r.seq = static_cast<std::uint8_t>(0x20 + at(1) % 0xE0);
    r.cmd = static_cast<std::uint8_t>(0x20 + at(2) % 0xE0);
    const auto len = static_cast<std::uint8_t>(m + 0x2B);
    r.bytes = {0x01, len, r.seq, r.cmd};
    r.bytes.insert(r.bytes.end(), r.data.begin(), r.data.end());
    r.bytes.push_back(0x04);
    r.bytes.insert(r.bytes.end(), r.status, r.status + 6);
    r.bytes.push_back(0x05);
    r.sum = 0;
    for (std::size_t i = 1; i < r.bytes.size(); ++i) {
        r.sum += r.bytes[i];
    }
    for (int shift = 12; shift >= 0; shift -= 4) {
        r.bytes.push_back(static_cast<std::uint8_t>(((r.sum >> shift) & 0xF) + 0x30));
    }
    r.bytes.push_back(0x03);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReplyReceiver rx;
    for (std::size_t i = 0; i < size; ++i) {
        feedChecked(rx, data[i]);
    }

    // The next exchange: what it clears, then a good reply after the junk.
    kasalink::beginExchange(rx);
    FUZZ_REQUIRE(!rx.complete && !rx.nak && rx.replyBuffer[0] == '\0');
    const GoodReply reply = buildReply(data, size);
    for (std::uint8_t b : reply.bytes) {
        feedChecked(rx, b);
    }
    FUZZ_REQUIRE(rx.complete && !rx.nak);
    FUZZ_REQUIRE(rx.state == ReceiverState::WaitStart);
    FUZZ_REQUIRE(rx.runningSum == reply.sum);
    FUZZ_REQUIRE(rx.receivedCheck == (reply.sum & 0xFFFF));
    FUZZ_REQUIRE(rx.replySeq == reply.seq - 0x20);
    FUZZ_REQUIRE(rx.replyCmd == reply.cmd);
    FUZZ_REQUIRE(std::memcmp(rx.rawStatus, reply.status, 6) == 0);
    const std::size_t kept = reply.data.size() <= kasalink::kMaxReplyData ? reply.data.size()
                                                                          : kasalink::kMaxReplyData;
    FUZZ_REQUIRE(rx.oversize == (reply.data.size() > kasalink::kMaxReplyData));
    FUZZ_REQUIRE(kept == 0 || std::memcmp(rx.replyBuffer, reply.data.data(), kept) == 0);
    FUZZ_REQUIRE(rx.replyBuffer[kept] == '\0');
    return 0;
}
