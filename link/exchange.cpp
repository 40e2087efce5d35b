// The exchange: frame the command, write it, receive the reply, judge it,
// fill CmdReply and deliver it, all before the call returns.
#include "exchange.h"

#include <cstring>

#include "code_tables.h"
#include "descriptions.h"
#include "link_state.h"
#include "port.h"

using namespace kasalink;

namespace {

// The one place where a data text is refused before anything is sent: longer
// than a request frame carries, or holding a byte that would end the frame
// early and let the rest be read by the printer as a command of its own.
bool acceptableDataText(const char* data) {
    for (std::size_t i = 0;; ++i) {
        const auto b = static_cast<std::uint8_t>(data[i]);
        if (b == 0) {
            return true;
        }
        if (i >= kMaxDataText || isFrameControlByte(b)) {
            return false;
        }
    }
}

// The receiver's SEQ (the byte minus 0x20) of the request in flight.
std::uint8_t requestSeq(const LinkState& s) {
    return static_cast<std::uint8_t>(sequenceByte(s.seqCounter) - 0x20);
}

// The stored handle while InitFPport's port is open; after CloseFPport the
// number may already belong to another file of the process.
port::Handle activeHandle(const LinkState& s) {
    return s.portOpen ? s.handle : port::kInvalid;
}

struct StatusSource {
    std::uint8_t byte;
    std::uint8_t bit;
    std::uint32_t mask;
};

// Status bits 0-23, 27 and 28 of StatusWord and the status byte bit of each.
constexpr StatusSource kStatusSources[] = {
    {0, 0, 1u << 0},  {0, 1, 1u << 1},  {0, 2, 1u << 2},  {0, 4, 1u << 3},  {1, 0, 1u << 4},
    {1, 1, 1u << 5},  {1, 2, 1u << 6},  {1, 3, 1u << 7},  {1, 4, 1u << 8},  {2, 0, 1u << 9},
    {2, 3, 1u << 10}, {2, 5, 1u << 11}, {1, 5, 1u << 12}, {4, 2, 1u << 13}, {5, 5, 1u << 14},
    {4, 0, 1u << 16}, {4, 4, 1u << 17}, {5, 0, 1u << 18}, {5, 2, 1u << 19}, {4, 3, 1u << 20},
    {5, 1, 1u << 21}, {5, 3, 1u << 22}, {5, 4, 1u << 23}, {0, 5, 1u << 27}, {4, 5, 1u << 28},
};

std::uint32_t statusWordOf(const std::uint8_t (&raw)[6]) {
    std::uint32_t word = 0;
    for (const auto& src : kStatusSources) {
        if (raw[src.byte] & (1u << src.bit)) {
            word |= src.mask;
        }
    }
    return word;
}

// Makes the splitting separate what each reply holds: the first character of
// codes 50 and 53, the date and time of 62, the leading values of 90.
void rewriteForCommand(std::int32_t code, char* text) {
    const std::size_t length = std::strlen(text);
    if (length <= 1) {
        return;
    }
    switch (code) {
    case 50:
    case 53:
        std::memmove(text + 2, text + 1, length); // the rest and its terminator
        text[1] = ',';
        break;
    case 62:
        if (length >= 9) {
            text[8] = ',';
        }
        break;
    case 90:
        for (std::size_t i = 0; i < 20 && i < length; ++i) {
            if (text[i] == ' ') {
                text[i] = ',';
            }
        }
        break;
    default:
        break;
    }
}

// Splits ReplyBuffer at its commas. A reply of more than KASALINK_MAX_FIELDS
// fields keeps the rest, commas and all, in the last entry.
void splitFields(LinkState& s) {
    char* text = s.receiver.replyBuffer;
    if (text[0] == '\0') {
        s.reply.FieldCount = 0;
        return;
    }
    std::int32_t count = 0;
    s.reply.Fields[0] = text;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == ',' && count + 1 < KASALINK_MAX_FIELDS) {
            *p = '\0';
            ++count;
            s.reply.Fields[count] = p + 1;
        }
    }
    s.reply.FieldCount = count + 1;
}

// A complete, sound frame of this request's SEQ that answers another command.
bool isStaleReply(const LinkState& s, std::int32_t code) {
    const ReplyReceiver& rx = s.receiver;
    return rx.complete && !rx.nak && !rx.oversize && rx.receivedCheck == rx.runningSum &&
           rx.replySeq == requestSeq(s) && rx.replyCmd != static_cast<std::uint8_t>(code & 0xFF);
}

// Writes the request frame and waits for its reply (the rule is in
// reply_wait.h). A sound frame of another SEQ (a late reply to an earlier
// request) is not this request's reply: it is dropped and the wait goes on.
void exchangeFrame(LinkState& s, std::int32_t code, const std::uint8_t* data, std::size_t length) {
    beginExchange(s.receiver);
    const std::size_t frameLength = buildRequestFrame(code, data, length, s.seqCounter, s.frame);
    const port::Handle h = activeHandle(s);
    port::flush(h);
    port::purge(h, port::PurgeTxClear | port::PurgeRxClear); // bytes from before the request
    port::write(h, s.frame, frameLength);

    beginWait(s.wait, port::milliseconds());
    for (;;) {
        const ReadSign sign = readReplyByte();
        ReplyReceiver& rx = s.receiver;
        if (rx.complete) {
            const bool nakOrDamaged = rx.nak || rx.oversize || rx.receivedCheck != rx.runningSum;
            if (nakOrDamaged || rx.replySeq == requestSeq(s)) {
                return;
            }
            beginExchange(rx); // another request's reply: not ours
        }
        const std::uint32_t now = port::milliseconds();
        noteRead(s.wait, sign, now);
        if (waitOver(s.wait, now)) {
            return;
        }
    }
}

void finishReply(LinkState& s) {
    ReplyReceiver& rx = s.receiver;
    if (s.foreignReply) {
        // Not this request's reply: delivered as no reply, with nothing of it.
        rx.complete = false;
        rx.replyBuffer[0] = '\0';
        std::memset(rx.rawStatus, 0, sizeof rx.rawStatus);
    }
    if (rx.complete && rx.receivedCheck != rx.runningSum) {
        s.checkMismatch = true;
    }
    if (rx.complete && !rx.nak && rx.oversize) {
        // More data than any reply of the printer holds: a damaged frame,
        // dropped like one with wrong check characters.
        s.checkMismatch = true;
        rx.replyBuffer[0] = '\0';
        std::memset(rx.rawStatus, 0, sizeof rx.rawStatus);
    }
    for (int k = 0; k < 6; ++k) {
        s.reply.StatusBytes[k] = static_cast<std::uint8_t>(rx.rawStatus[k] & 0x7F);
    }
    std::uint32_t word = 0;
    if (!rx.complete) {
        word = KASALINK_BIT_NO_REPLY;
    } else if (rx.nak) {
        word = KASALINK_BIT_NAK;
    } else if (s.checkMismatch) {
        word = KASALINK_BIT_CHECK_MISMATCH;
    } else {
        word = statusWordOf(rx.rawStatus);
    }
    if (s.winDosPage == 0) {
        for (char* p = rx.replyBuffer; *p != '\0'; ++p) {
            *p = static_cast<char>(DosWinTable[static_cast<std::uint8_t>(*p)]);
        }
    }
    std::size_t length = strnlen(rx.replyBuffer, sizeof s.replyText - 1);
    std::memcpy(s.replyText, rx.replyBuffer, length);
    s.replyText[length] = '\0';
    rewriteForCommand(s.lastCommand, rx.replyBuffer);
    s.reply.StatusWord = word;
    s.reply.Description = describeCommand(s.lastCommand);
    s.reply.SentData = s.savedData;
    s.reply.ReplyText = s.replyText;
    splitFields(s);
}

void deliver(LinkState& s) {
    if (reinterpret_cast<std::uintptr_t>(s.storedCallback) > 0xFFFF) {
        s.storedCallback(&s.reply);
        return;
    }
    port::postMessage(s.savedWindow, static_cast<unsigned>(s.messageNum),
                      static_cast<std::uintptr_t>(static_cast<std::uint32_t>(s.reply.Command)),
                      reinterpret_cast<std::intptr_t>(&s.reply));
}

} // namespace

namespace kasalink {

ReadSign readReplyByte() {
    LinkState& s = linkState();
    ReplyReceiver& rx = s.receiver;
    std::uint8_t b = 0;
    switch (port::readByte(activeHandle(s), b)) {
    case port::ReadResult::Byte: {
        const bool outsideFrame = rx.state == ReceiverState::WaitStart;
        feedByte(rx, b);
        if (b == kSyn && outsideFrame) {
            return ReadSign::Syn;
        }
        // SEQ is known once the receiver has gone past it; a frame of
        // another SEQ is not this request's reply.
        const bool pastSequence = rx.state != ReceiverState::WaitStart && rx.state != ReceiverState::WaitLength &&
                                  rx.state != ReceiverState::WaitSequence;
        if ((pastSequence || (rx.complete && !rx.nak)) && rx.replySeq == requestSeq(s)) {
            return ReadSign::ReplyByte;
        }
        return ReadSign::Noise;
    }
    case port::ReadResult::Error:
        readFailed(rx);
        return ReadSign::Silence;
    case port::ReadResult::Empty:
        break;
    }
    return ReadSign::Silence;
}

std::int32_t sendDataText(KasaWindow window, ReplyCallback callback, std::int32_t value, std::int32_t code,
                          const DataText& text) {
    if (!text.fits()) {
        return -1;
    }
    return SendCmdAll(window, callback, value, code, text.c_str());
}

} // namespace kasalink

int32_t KASALINK_CALL SendCmdMsg(KasaWindow window, int32_t value, int32_t code, const char* data) {
    LinkState& s = linkState();
    if (!s.linkReady) {
        return -1;
    }
    if (data == nullptr) {
        data = "";
    }
    // The command code goes out as the CMD byte: it must not end the frame either.
    if (!acceptableDataText(data) || isFrameControlByte(static_cast<std::uint8_t>(code & 0xFF))) {
        return -1;
    }
    const std::size_t length = std::strlen(data);
    if (data != s.savedData) {
        std::memmove(s.savedData, data, length + 1); // the caller may pass a text of the record's
    }
    s.lastCommand = code;
    s.anyCommandAccepted = true;
    s.savedSeqCounter = s.seqCounter;
    s.reply.UserValue = value;
    s.reply.Command = code;
    ++s.seqCounter;
    s.reply.StatusWord = 0;
    s.reply.FieldCount = 0;
    s.savedWindow = window;

    std::uint8_t converted[kMaxDataText + 1];
    for (std::size_t i = 0; i < length; ++i) {
        const auto b = static_cast<std::uint8_t>(s.savedData[i]);
        converted[i] = s.winDosPage != 0 ? b : WinDosTable[b];
    }
    s.linkReady = false;
    s.checkMismatch = false;
    s.foreignReply = false;
    exchangeFrame(s, code, converted, length);
    if (isStaleReply(s, code)) {
        // The printer answered with its stored reply to an earlier request
        // that had this SEQ (it keeps the last one across our restart) and did
        // not carry this one out: one more send, with a fresh SEQ, is safe.
        s.savedSeqCounter = s.seqCounter;
        ++s.seqCounter;
        exchangeFrame(s, code, converted, length);
        s.foreignReply = isStaleReply(s, code);
    }
    finishReply(s);
    s.linkReady = true;
    deliver(s);
    return 0;
}

int32_t KASALINK_CALL SendCmdCbk(ReplyCallback callback, int32_t value, int32_t code, const char* data) {
    linkState().storedCallback = callback;
    return SendCmdMsg(nullptr, value, code, data);
}

int32_t KASALINK_CALL SendCmdAll(KasaWindow window, ReplyCallback callback, int32_t value, int32_t code,
                                 const char* data) {
    if (window == nullptr) {
        return SendCmdCbk(callback, value, code, data);
    }
    return SendCmdMsg(window, value, code, data);
}

int32_t KASALINK_CALL SendLast(int32_t flag) {
    LinkState& s = linkState();
    if (!s.linkReady || !s.anyCommandAccepted) {
        return -1; // nothing to repeat before the first accepted command
    }
    if (flag == 0) {
        s.seqCounter = s.savedSeqCounter; // the printer answers again without executing twice
    }
    return SendCmdMsg(s.savedWindow, s.reply.UserValue, s.lastCommand, s.savedData);
}

int32_t KASALINK_CALL SetMessageNum(int32_t number) {
    linkState().messageNum = number;
    return number;
}

int32_t KASALINK_CALL SetWinDosPage(int32_t flag) {
    linkState().winDosPage = static_cast<std::uint8_t>(flag & 0xFF);
    return flag & 0xFF;
}

int32_t KASALINK_CALL GetWinDosPage(void) {
    return linkState().winDosPage;
}

const char* KASALINK_CALL CmdDescription(int32_t code) {
    return describeCommand(code);
}
