// The framer, the reply receiver and the code tables, without any port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_tables.h"
#include "frame.h"
#include "pty_responder.h"
#include "reply_receiver.h"
#include "reply_wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kasalink::ReceiverState;

// Builds a request in a buffer of the largest size and returns only the bytes that
// buildRequestFrame reports as written.
Bytes frameOf(std::int32_t code, const std::string& data, std::uint8_t seqCounter) {
    std::uint8_t frame[kasalink::kFrameBufferSize];
    const auto n = kasalink::buildRequestFrame(code, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                               seqCounter, frame);
    return Bytes(frame, frame + n);
}

TEST(RequestFrame, ByteExamples) {
    // The length byte is 0x20 plus 4 plus the data size, here 0x24. The check adds the bytes from
    // the length to the 05: 24 + 21 + 2D + 05 = 77 in hex, sent as the four digits 0077. The
    // leading 01 is not part of the sum.
    EXPECT_EQ(frameOf(45, "", 1), (Bytes{0x01, 0x24, 0x21, 0x2D, 0x05, 0x30, 0x30, 0x37, 0x37, 0x03}));
    EXPECT_EQ(frameOf(74, "X", 2), (Bytes{0x01, 0x25, 0x22, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3E, 0x03}));
}

// One start byte, length, sequence and command, 85 of data, the 05, four check characters and the
// 03 make 95. The 05 is therefore at index 4 + 85 = 89.
TEST(RequestFrame, LongestDataTextFillsNinetyFiveBytes) {
    const Bytes f = frameOf(54, std::string(85, 'A'), 1);
    ASSERT_EQ(f.size(), 95u);
    EXPECT_EQ(f[1], 85 + 4 + 0x20);
    EXPECT_EQ(f[89], 0x05);
    EXPECT_EQ(f[94], 0x03);
}

// The sequence byte is 0x20 plus the counter modulo 95. For 255 that is 255 - 190 = 65, so 0x61.
// The 8-bit counter then goes to 0 and the byte to 0x20, which breaks the run before its end at
// 0x7E.
TEST(RequestFrame, SequenceByteWrapsAtNinetyFiveAndAtTheCounter) {
    struct Row {
        std::uint8_t counter, seq;
    } rows[] = {{1, 0x21}, {94, 0x7E}, {95, 0x20}, {96, 0x21}, {190, 0x20}, {255, 0x61}, {0, 0x20}};
    for (const auto& r : rows) {
        EXPECT_EQ(kasalink::sequenceByte(r.counter), r.seq) << "counter " << int(r.counter);
        EXPECT_EQ(frameOf(45, "", r.counter)[2], r.seq);
    }
}

TEST(RequestFrame, CheckDigitsAboveNineAreColonToQuestionMark) {
    std::uint8_t out[4];
    // Each hex digit is added to 0x30, highest first: 1, A, E, 3 become 31, 3A, 3E, 33. Digits
    // above nine thus do not become letters.
    kasalink::writeCheckCharacters(0x1AE3, out);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x31, 0x3A, 0x3E, 0x33}));
    kasalink::writeCheckCharacters(0x1FEDC, out); // only the low 16 bits count
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x3F, 0x3E, 0x3D, 0x3C}));
}

// The test fixtures' own encoder agrees with the byte example of a reply.
TEST(ReplyFrameEncoder, MatchesTheByteExample) {
    // The length byte 0x2B is 0x20 plus 11: itself, sequence, command, the 04, six status bytes
    // and the 05. The sum is 2B + 21 + 2D + 04 + 6 * 80 + 05 = 382 in hex.
    EXPECT_EQ(ptytest::replyFrame(0x21, 0x2D, ""),
              (Bytes{0x01, 0x2B, 0x21, 0x2D, 0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05, 0x30, 0x33, 0x38, 0x32, 0x03}));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Flips the lowest bit of the last check character, the byte before the closing 03. The result is
// still a valid check digit, so the frame completes and only the sums differ.
Bytes withBadCheck(Bytes frame) {
    frame[frame.size() - 2] ^= 0x01;
    return frame;
}

// One byte sequence and the state the receiver must be in after its last byte.
struct ReceiverCase {
    const char* name;
    Bytes bytes;
    bool complete;
    bool nak;
    bool checkMatches; // meaningful when complete
    // What the buffer holds at the end, also for a frame that was cut short.
    std::string data;
    ReceiverState stateAfter;
};

std::vector<ReceiverCase> receiverCases() {
    // Kept in variables because some rows cut pieces out of them, and both iterators of a piece
    // must come from the same vector.
    const Bytes empty = ptytest::replyFrame(0x21, 0x2D, "");
    const Bytes ok = ptytest::replyFrame(0x22, 0x4A, "OK");
    // One byte more than the reply buffer keeps. The row still expects matching sums, so the byte
    // that is not stored must be added to the sum.
    Bytes oversize = ptytest::replyFrame(0x23, 0x5A, std::string(96, 'D'));
    const std::array<std::uint8_t, 6> busy = {0x81, 0x82, 0x88, 0x80, 0x90, 0xA0};
    // A length byte of 0x2E announces three data bytes, 0x2E - 0x2B, so the rows that use it break
    // off inside the data. After a dropped frame the receiver waits for a new 01, and the rest of
    // the old frame, its 03 included, changes nothing.
    return {
        {"empty data, byte example", empty, true, false, true, "", ReceiverState::WaitStart},
        {"SYN bytes before the reply", concat({{0x16, 0x16, 0x16, 0x16}, empty}), true, false, true, "",
         ReceiverState::WaitStart},
        {"NAK alone", {0x15}, true, true, true, "", ReceiverState::WaitStart},
        {"NAK in the middle of a frame", concat({Bytes(ok.begin(), ok.begin() + 5), {0x15}}), true, true, false, "O",
         ReceiverState::WaitStart},
        {"01 in mid-frame restarts reception", concat({{0x01, 0x2E, 0x21, 0x2D, 'A', 'B'}, ok}), true, false, true,
         "OK", ReceiverState::WaitStart},
        {"data with status bits", ptytest::replyFrame(0x21, 0x4A, "A,B", busy), true, false, true, "A,B",
         ReceiverState::WaitStart},
        {"TAB, LF and SYN inside data are data", ptytest::replyFrame(0x21, 0x4A, "A\t\n\x16Z"), true, false, true,
         "A\t\n\x16Z", ReceiverState::WaitStart},
        {"wrong check characters", withBadCheck(ok), true, false, false, "OK", ReceiverState::WaitStart},
        {"03 early in the data ends the frame", {0x01, 0x2E, 0x21, 0x2D, 'A', 0x03}, true, false, false, "A",
         ReceiverState::WaitStart},
        {"03 outside a frame ends nothing", {0x16, 0x03, 0x16}, false, false, false, "", ReceiverState::WaitStart},
        {"LEN below 0x2B drops the frame", concat({{0x01, 0x2A}, Bytes(empty.begin() + 2, empty.end())}), false,
         false, false, "", ReceiverState::WaitStart},
        {"SEQ below 0x20 drops the frame", {0x01, 0x2B, 0x1F, 0x2D, 0x04}, false, false, false, "",
         ReceiverState::WaitStart},
        {"missing status mark drops the frame", {0x01, 0x2B, 0x21, 0x2D, 0x80, 0x80}, false, false, false, "",
         ReceiverState::WaitStart},
        {"missing check mark drops the frame", {0x01, 0x2B, 0x21, 0x2D, 0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
         false, false, false, "", ReceiverState::WaitStart},
        {"no 03 after the check", concat({Bytes(empty.begin(), empty.end() - 1), {0x41}}), false, false, false, "",
         ReceiverState::WaitStart},
        {"LEN 0x2B goes from command to status mark", {0x01, 0x2B, 0x21, 0x2D}, false, false, false, "",
         ReceiverState::WaitStatusMark},
        {"oversize frame keeps 95 bytes", oversize, true, false, true, std::string(95, 'D'), ReceiverState::WaitStart},
    };
}

TEST(ReplyReceiver, ByteTables) {
    for (const auto& c : receiverCases()) {
        SCOPED_TRACE(c.name);
        kasalink::ReplyReceiver rx;
        kasalink::beginExchange(rx);
        for (auto b : c.bytes) {
            kasalink::feedByte(rx, b);
        }
        EXPECT_EQ(rx.complete, c.complete);
        EXPECT_EQ(rx.nak, c.nak);
        // A NAK carries no check characters, so the sums are compared only for a completed frame.
        if (c.complete && !c.nak) {
            EXPECT_EQ(rx.receivedCheck == rx.runningSum, c.checkMatches);
        }
        // Read as a C string, so the buffer must end in a zero even when the frame broke off.
        EXPECT_EQ(std::string(rx.replyBuffer), c.data);
        EXPECT_EQ(rx.state, c.stateAfter);
    }
}

// No beginExchange here: a newly made receiver must be ready for its first reply.
TEST(ReplyReceiver, ByteExampleSumsAndStatus) {
    kasalink::ReplyReceiver rx;
    for (auto b : ptytest::replyFrame(0x21, 0x2D, "")) {
        kasalink::feedByte(rx, b);
    }
    EXPECT_EQ(rx.runningSum, 0x382u);
    EXPECT_EQ(rx.receivedCheck, 0x382u);
    // The sequence is kept without its offset, 0x21 - 0x20, while the command is kept as received.
    EXPECT_EQ(rx.replySeq, 0x01);
    EXPECT_EQ(rx.replyCmd, 0x2D);
    for (auto s : rx.rawStatus) {
        EXPECT_EQ(s, 0x80);
    }
}

TEST(ReplyReceiver, OversizeFrameIsMarked) {
    kasalink::ReplyReceiver rx;
    for (auto b : ptytest::replyFrame(0x21, 0x2D, std::string(95, 'x'))) {
        kasalink::feedByte(rx, b);
    }
    EXPECT_TRUE(rx.complete);
    EXPECT_FALSE(rx.oversize) << "95 data bytes still fit";
    kasalink::beginExchange(rx);
    // 0xFF - 0x2B is 212 data bytes, the most that a one-byte length can announce. All pass
    // through the receiver, but only the first 95 are stored.
    for (auto b : ptytest::replyFrame(0x21, 0x2D, std::string(0xFF - 0x2B, 'x'))) {
        kasalink::feedByte(rx, b);
    }
    EXPECT_TRUE(rx.complete);
    EXPECT_TRUE(rx.oversize);
    EXPECT_EQ(std::string(rx.replyBuffer).size(), 95u);
}

// A frame broken off in one exchange leaves its state behind; the 01 of the
// next reply starts afresh.
TEST(ReplyReceiver, BrokenFrameDoesNotSpoilTheNextExchange) {
    // The length 0x30 announces five data bytes and two arrive, so the receiver is left in the
    // middle of the data.
    kasalink::ReplyReceiver rx;
    for (auto b : Bytes{0x01, 0x30, 0x21, 0x2D, 'a', 'b'}) {
        kasalink::feedByte(rx, b);
    }
    EXPECT_EQ(rx.state, ReceiverState::ReadData);
    // beginExchange leaves the state as it is. The reply's 01 must therefore be recognised inside
    // the data and start the sum and the buffer anew, or a and b would remain in front of fresh.
    kasalink::beginExchange(rx);
    EXPECT_EQ(rx.state, ReceiverState::ReadData);
    for (auto b : ptytest::replyFrame(0x22, 0x2D, "fresh")) {
        kasalink::feedByte(rx, b);
    }
    EXPECT_TRUE(rx.complete);
    EXPECT_EQ(rx.receivedCheck, rx.runningSum);
    EXPECT_EQ(std::string(rx.replyBuffer), "fresh");
}

// From 0xC0 up, the rows show bytes moving down by 0x40. Below that the rows list eight changed
// bytes, and the count after them proves that no other one changes.
TEST(CodeTables, WindowsToPrinter) {
    struct Row {
        std::uint8_t from, to;
    } rows[] = {{0x00, 0x00}, {0x41, 0x41}, {0x7F, 0x7F}, {0x80, 0x80}, {0xA7, 0xA7}, {0xA8, 0x85}, {0xAA, 0xC0},
                {0xAF, 0xC2}, {0xB2, 0x49}, {0xB3, 0x69}, {0xB8, 0xA5}, {0xBA, 0xC1}, {0xBF, 0xC3}, {0xBE, 0xBE},
                {0xC0, 0x80}, {0xDF, 0x9F}, {0xE0, 0xA0}, {0xFF, 0xBF}};
    for (const auto& r : rows) {
        EXPECT_EQ(kasalink::WinDosTable[r.from], r.to) << std::hex << int(r.from);
    }
    int changed = 0;
    for (int b = 0; b < 0xC0; ++b) {
        changed += kasalink::WinDosTable[b] != b;
    }
    EXPECT_EQ(changed, 8) << "below 0xC0 exactly eight bytes change";
}

// 0xB2 and 0xB3 are not in the round trips: they turn into 0x49 and 0x69, which those two bytes
// also map to themselves, so the way back cannot tell them apart.
TEST(CodeTables, PrinterToWindows) {
    struct Row {
        std::uint8_t from, to;
    } rows[] = {{0x00, 0x00}, {0x41, 0x41}, {0x7F, 0x7F}, {0x80, 0xC0}, {0x9F, 0xDF}, {0xA0, 0xE0}, {0xBF, 0xFF},
                {0xC0, 0xAA}, {0xC1, 0xBA}, {0xC2, 0xAF}, {0xC3, 0xBF}, {0xC4, 0xC4}, {0xFF, 0xFF}};
    for (const auto& r : rows) {
        EXPECT_EQ(kasalink::DosWinTable[r.from], r.to) << std::hex << int(r.from);
    }
    // An int, because an 8-bit counter would go from 0xFF to 0 and the loop would not end.
    for (int b = 0xC0; b <= 0xFF; ++b) {
        EXPECT_EQ(kasalink::DosWinTable[kasalink::WinDosTable[b]], b) << "А..я come back unchanged";
    }
    for (std::uint8_t b : {0xAA, 0xBA, 0xAF, 0xBF}) {
        EXPECT_EQ(kasalink::DosWinTable[kasalink::WinDosTable[b]], b) << "Є є Ї ї come back unchanged";
    }
}

} // namespace

// ---- The wait for a reply -------------------------------------------------

namespace replywait {

using kasalink::ReadSign;

// A line as a list of reads: what each brought and when (ms after the request).
struct Read {
    std::uint32_t at;
    ReadSign sign;
};

struct WaitCase {
    const char* name;
    // A function and not a finished list, so the long lines are built only when their test runs.
    std::vector<Read> (*line)();
    std::uint32_t endsAt; // the read after which the wait is over; 0: not over when the line ends
};

std::vector<Read> silence() {
    // Sixty reads reach 6000 ms, past the expected end at 5000 ms, which is the fiftieth read.
    std::vector<Read> r;
    for (std::uint32_t i = 1; i <= 60; ++i) r.push_back({i * 100, ReadSign::Silence});
    return r;
}

// A printer printing a long report: SYN every 60 ms for 29 minutes.
std::vector<Read> synFor29Minutes() {
    std::vector<Read> r;
    for (std::uint32_t t = 60; t < 29u * 60u * 1000u; t += 60) r.push_back({t, ReadSign::Syn});
    return r;
}

// A line that sends nothing but SYN, for ever: ended by the longest wait.
std::vector<Read> synForAnHour() {
    std::vector<Read> r;
    // Reads come at multiples of 60 ms and the end is expected at kLongestWaitMs exactly, so a
    // read must fall on that moment: thirty minutes are 1800000 ms, or 30000 reads.
    for (std::uint32_t t = 60; t < 60u * 60u * 1000u; t += 60) r.push_back({t, ReadSign::Syn});
    return r;
}

// Another device at 19200 baud: a byte every half millisecond, SYN among them.
std::vector<Read> babble() {
    std::vector<Read> r;
    // Integer division gives two reads the same millisecond. Every seventh is a SYN, yet the wait
    // must end at 5000 ms, so a SYN among noise must not prolong it.
    for (std::uint32_t i = 1; i <= 40000; ++i) r.push_back({i / 2, i % 7 == 0 ? ReadSign::Syn : ReadSign::Noise});
    return r;
}

// Noise, then a printer that works (SYN every 60 ms) for 10 s.
std::vector<Read> noiseThenSyn() {
    std::vector<Read> r;
    for (std::uint32_t i = 1; i <= 2000; ++i) r.push_back({i / 2, ReadSign::Noise});
    // The SYN bytes go on to 10960 ms, well over five seconds after the noise stopped at 1000 ms.
    // The wait lasts only if they count again once the line is free of noise.
    for (std::uint32_t t = 1060; t < 11000; t += 60) r.push_back({t, ReadSign::Syn});
    return r;
}

// A reply's bytes, slow ones, keep the wait going.
std::vector<Read> slowReplyBytes() {
    std::vector<Read> r;
    // The line lasts 19 s in all, but its gaps are one second, so each byte has to renew the wait.
    for (std::uint32_t t = 1000; t < 20000; t += 1000) r.push_back({t, ReadSign::ReplyByte});
    return r;
}

class ReplyWaitRule : public ::testing::TestWithParam<WaitCase> {};

// Replays a line against the wait rule and notes the time of the first read after which the wait
// is over. Time is only a number handed in, so half an hour of line takes no real waiting.
TEST_P(ReplyWaitRule, EndsWhereTheLineSaysNothingOfAPrinterAtWork) {
    kasalink::ReplyWait w;
    kasalink::beginWait(w, 0);
    std::uint32_t endedAt = 0;
    for (const Read& r : GetParam().line()) {
        // The read is noted before the question is asked, so a sign that arrives at the limit can
        // still prolong the wait.
        kasalink::noteRead(w, r.sign, r.at);
        if (kasalink::waitOver(w, r.at)) {
            endedAt = r.at;
            break;
        }
    }
    // Stays 0 when the line ran out first, which is how a row says that the wait goes on.
    EXPECT_EQ(endedAt, GetParam().endsAt);
}

// The names become part of the test names, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Link, ReplyWaitRule,
    ::testing::Values(WaitCase{"fifty_empty_reads", silence, 5000},
                      WaitCase{"syn_of_a_long_report_keeps_waiting", synFor29Minutes, 0},
                      WaitCase{"syn_for_ever_ends_at_thirty_minutes", synForAnHour, kasalink::kLongestWaitMs},
                      WaitCase{"babble_with_syn_ends_after_five_seconds", babble, 5000},
                      WaitCase{"syn_after_noise_counts_again", noiseThenSyn, 0},
                      WaitCase{"slow_reply_bytes_keep_waiting", slowReplyBytes, 0}),
    [](const ::testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

} // namespace replywait
