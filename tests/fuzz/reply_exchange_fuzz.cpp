// A series of commands, each answered by bytes from the fuzz input, through
// the whole exchange: the receiver, FinishReply and the delivery of CmdReply.
//
// Input: records of [command selector][flags][length][length reply bytes].
// Flags bit 0 switches the code-page flag off, bit 1 repeats the last command
// with SendLast(0) instead of sending a new one.
//
// Checked for every reply: the verdict is the receiver's (no complete frame
// of the request's SEQ and command: no reply; 15 before a frame ended: NAK;
// a stale reply, of the SEQ but another command, sent once more), one link
// bit at most and
// then alone, status bytes without bit 7, every field a terminated text inside
// the library's buffer, and the fields joined again give the reply text as
// the command's rewrite leaves it.
#include "fuzz_check.h"
#include "fuzz_port.h"
#include "kasalink.h"
#include "link_state.h"
#include "reply_receiver.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Codes whose replies are rewritten or read by the program, and some others.
constexpr std::int32_t kCodes[] = {33, 45, 50, 51, 53, 62, 74, 76, 90, 97, 107, 113, 48, 56, 69, 109};

struct Expectation {
    std::int32_t code = 0;
    std::int32_t value = 0;
    std::string sent;
    std::uint32_t linkBit = 0; // bit 26, bit 25, or 0 for a completed frame
    bool delivered = false;
};
Expectation expect;

std::string rewritten(std::int32_t code, std::string text) {
    if (text.size() <= 1) {
        return text;
    }
    switch (code) {
    case 50:
    case 53:
        text.insert(1, ",");
        break;
    case 62:
        if (text.size() >= 9) {
            text[8] = ',';
        }
        break;
    case 90:
        for (std::size_t i = 0; i < 20 && i < text.size(); ++i) {
            if (text[i] == ' ') {
                text[i] = ',';
            }
        }
        break;
    default:
        break;
    }
    return text;
}

void KASALINK_CALL checkReply(CmdReply* r) {
    FUZZ_REQUIRE(!expect.delivered); // one delivery per command
    expect.delivered = true;
    FUZZ_REQUIRE(r->Command == expect.code);
    FUZZ_REQUIRE(r->UserValue == expect.value);
    FUZZ_REQUIRE(r->SentData != nullptr && expect.sent == r->SentData);
    FUZZ_REQUIRE(r->Description != nullptr && std::strlen(r->Description) > 0);

    constexpr std::uint32_t kLinkBits = KASALINK_BIT_NO_REPLY | KASALINK_BIT_NAK | KASALINK_BIT_CHECK_MISMATCH;
    const std::uint32_t link = r->StatusWord & kLinkBits;
    if (link != 0) {
        FUZZ_REQUIRE(r->StatusWord == link); // a link bit stands alone
    }
    if (expect.linkBit != 0) {
        FUZZ_REQUIRE(r->StatusWord == expect.linkBit);
    } else {
        FUZZ_REQUIRE((link & (KASALINK_BIT_NO_REPLY | KASALINK_BIT_NAK)) == 0);
    }
    for (std::uint8_t s : r->StatusBytes) {
        FUZZ_REQUIRE(s < 0x80);
    }

    FUZZ_REQUIRE(r->ReplyText != nullptr);
    const std::size_t textLength = strnlen(r->ReplyText, 97);
    FUZZ_REQUIRE(textLength <= 95);
    FUZZ_REQUIRE(r->FieldCount >= 0 && r->FieldCount <= KASALINK_MAX_FIELDS);
    FUZZ_REQUIRE((r->FieldCount == 0) == (textLength == 0));
    std::string joined;
    for (std::int32_t i = 0; i < r->FieldCount; ++i) {
        FUZZ_REQUIRE(r->Fields[i] != nullptr);
        const std::size_t n = strnlen(r->Fields[i], 97);
        FUZZ_REQUIRE(n <= 96);
        if (i > 0) {
            joined += ',';
        }
        joined.append(r->Fields[i], n);
    }
    if (r->FieldCount > 0) {
        FUZZ_REQUIRE(joined == rewritten(expect.code, std::string(r->ReplyText, textLength)));
    }
}

// How one pass over the reply bytes ends, as the exchange judges it: a
// complete frame of another SEQ is not this request's and is passed over; a
// sound frame of this SEQ but another command is a stale reply.
enum class Pass { NoReply, Nak, Damaged, Reply, Stale };

Pass passOver(kasalink::ReplyReceiver& rx, const std::uint8_t* reply, std::size_t n, std::uint8_t seq,
              std::int32_t code) {
    kasalink::beginExchange(rx);
    for (std::size_t i = 0; i < n; ++i) {
        kasalink::feedByte(rx, reply[i]);
        if (!rx.complete) {
            continue;
        }
        if (rx.nak) {
            return Pass::Nak;
        }
        if (rx.oversize || rx.receivedCheck != rx.runningSum) {
            return Pass::Damaged;
        }
        if (rx.replySeq == seq) {
            return rx.replyCmd == static_cast<std::uint8_t>(code & 0xFF) ? Pass::Reply : Pass::Stale;
        }
        kasalink::beginExchange(rx);
    }
    return Pass::NoReply;
}

// The verdict that the receiver, left as the last exchange left it, gives
// these bytes: the exchange must judge the reply the same way. A stale reply
// is sent once more with the next SEQ, and the port answers with the same
// bytes again; a second stale reply is delivered as no reply.
std::uint32_t verdictOf(const std::uint8_t* reply, std::size_t n, std::uint8_t counter, std::int32_t code,
                        bool& sentAgain) {
    kasalink::ReplyReceiver rx = kasalink::linkState().receiver;
    auto seqOf = [](std::uint8_t c) { return static_cast<std::uint8_t>(c % 95); };
    Pass pass = passOver(rx, reply, n, seqOf(static_cast<std::uint8_t>(counter + 1)), code);
    sentAgain = pass == Pass::Stale;
    if (pass == Pass::Stale) {
        pass = passOver(rx, reply, n, seqOf(static_cast<std::uint8_t>(counter + 2)), code);
        if (pass == Pass::Stale) {
            pass = Pass::NoReply;
        }
    }
    switch (pass) {
    case Pass::NoReply: return KASALINK_BIT_NO_REPLY;
    case Pass::Nak: return KASALINK_BIT_NAK;
    default: return 0; // a damaged frame gives bit 24, which the checks allow
    }
}

bool linkOpen = false;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!linkOpen) {
        InitFPport(1, 19200); // the link state is static: one opening serves every input
        linkOpen = true;
    }
    std::size_t pos = 0;
    bool sentAny = false;
    std::int32_t value = 0;
    while (pos + 3 <= size) {
        const std::int32_t code = kCodes[data[pos] % std::size(kCodes)];
        const std::uint8_t flags = data[pos + 1];
        std::size_t length = data[pos + 2];
        pos += 3;
        if (length > size - pos) {
            length = size - pos;
        }
        const std::uint8_t* reply = data + pos;
        pos += length;

        SetWinDosPage((flags & 1) ? 0 : 1);
        fuzzport::setReply(reply, length);
        const bool repeat = (flags & 2) && sentAny;
        const std::vector<std::uint8_t> previousFrame = fuzzport::lastWrite();
        if (!repeat) {
            expect = Expectation{code, ++value, (flags & 4) ? "T" : "", 0, false};
        }
        const kasalink::LinkState& link = kasalink::linkState();
        const std::uint8_t counter = repeat ? link.savedSeqCounter : link.seqCounter;
        bool sentAgain = false;
        expect.linkBit = verdictOf(reply, length, counter, repeat ? link.lastCommand : code, sentAgain);
        expect.delivered = false;
        const std::int32_t result = repeat ? SendLast(0) : SendCmdAll(nullptr, checkReply, expect.value, code,
                                                                      expect.sent.c_str());
        FUZZ_REQUIRE(result == 0);
        FUZZ_REQUIRE(expect.delivered);
        if (repeat && !sentAgain) {
            FUZZ_REQUIRE(fuzzport::lastWrite() == previousFrame); // same SEQ, same bytes
        }
        if (repeat && sentAgain && previousFrame.size() > 2) {
            // A stale reply to the repeat: sent once more with the next SEQ.
            const std::vector<std::uint8_t>& again = fuzzport::lastWrite();
            FUZZ_REQUIRE(again.size() == previousFrame.size());
            FUZZ_REQUIRE(again[2] == static_cast<std::uint8_t>((previousFrame[2] - 0x20 + 1) % 95 + 0x20));
        }
        sentAny = true;
    }
    return 0;
}
