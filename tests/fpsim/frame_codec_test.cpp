// fpsim's own frame codec against the byte examples of the printer's frames.
#include <gtest/gtest.h>

#include "frame_codec.h"

using fpsim::Bytes;
using fpsim::RequestReader;

namespace {

// Feeds each byte and keeps the last result that was not None, so a Frame or Bad reached early
// survives the None results of the bytes after it. A later result replaces an earlier one: a Bad
// followed by a good frame comes back as Frame.
RequestReader::Result feedAll(RequestReader& r, const Bytes& bytes) {
    RequestReader::Result last = RequestReader::Result::None;
    for (uint8_t b : bytes) {
        auto res = r.feed(b);
        if (res != RequestReader::Result::None) last = res;
    }
    return last;
}

struct RequestCase {
    const char* name;
    uint8_t seq;
    uint8_t cmd;
    std::string data;
    Bytes frame;
};

class RequestFrames : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestFrames, EncodeAndReadBack) {
    const auto& c = GetParam();
    EXPECT_EQ(fpsim::encodeRequest(c.seq, c.cmd, c.data), c.frame);
    RequestReader r;
    ASSERT_EQ(feedAll(r, c.frame), RequestReader::Result::Frame);
    EXPECT_EQ(r.request().seq, c.seq);
    EXPECT_EQ(r.request().cmd, c.cmd);
    EXPECT_EQ(r.request().data, c.data);
}

// A request is 01, LEN, SEQ, CMD, the data, 05, four check characters and 03. LEN is 0x20 plus the
// count of bytes from itself through 05: 0x24 with no data, 0x25 for "X". The check sums those
// same bytes: 0x24 + 0x21 + 0x2D + 0x05 = 0x77, sent as 30 30 37 37. The tab case takes its
// expected frame from encodeRequest itself, so what it tests is the read back.
INSTANTIATE_TEST_SUITE_P(
    Examples, RequestFrames,
    ::testing::Values(
        RequestCase{"CutFirstCommand", 0x21, 45, "", {0x01, 0x24, 0x21, 0x2D, 0x05, 0x30, 0x30, 0x37, 0x37, 0x03}},
        RequestCase{"StatusX", 0x22, 74, "X", {0x01, 0x25, 0x22, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3E, 0x03}},
        RequestCase{"PaymentWithTab", 0x20, 53, "\tP1.00",
                    fpsim::encodeRequest(0x20, 53, "\tP1.00")}),
    [](const auto& p) { return std::string(p.param.name); });

// Each hex digit of the sum, highest first, goes out as 0x30 plus its value, so A becomes 3A and E
// becomes 3E instead of ASCII letters.
TEST(CheckCharacters, DigitsAboveNineAreColonToQuestionMark) {
    auto c = fpsim::checkCharacters(0x1AE3);
    EXPECT_EQ(Bytes(c.begin(), c.end()), (Bytes{0x31, 0x3A, 0x3E, 0x33}));
    auto top = fpsim::checkCharacters(0x1FFFF); // only the low 16 bits count
    EXPECT_EQ(Bytes(top.begin(), top.end()), (Bytes{0x3F, 0x3F, 0x3F, 0x3F}));
}

TEST(ReplyFrame, EmptyDataAllStatusClearMatchesTheExample) {
    fpsim::StatusBytes s{0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    // LEN is 0x20 + 11: itself, SEQ, CMD, 04, six status bytes and 05. The check is 0x2B + 0x21 +
    // 0x2D + 0x04 + 6 * 0x80 + 0x05 = 0x382, hence 30 33 38 32.
    Bytes expected = {0x01, 0x2B, 0x21, 0x2D, 0x04, 0x80, 0x80, 0x80, 0x80, 0x80,
                      0x80, 0x05, 0x30, 0x33, 0x38, 0x32, 0x03};
    EXPECT_EQ(fpsim::encodeReply(0x21, 0x2D, "", s), expected);
}

TEST(ReplyFrame, LengthCountsDataAndControlBytesAreEscaped) {
    fpsim::StatusBytes s{0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    Bytes f = fpsim::encodeReply(0x30, 0x5A, "A\nB", s);
    // A, 10 4A, B: four data bytes.
    ASSERT_EQ(f.size(), 4u + 4 + 1 + 6 + 1 + 4 + 1);
    EXPECT_EQ(f[1], 0x20 + 4 + 11);
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 8), (Bytes{'A', 0x10, 0x4A, 'B'}));
    uint32_t sum = 0;
    // The sum leaves out the leading 01 and the last five bytes, which are the check characters
    // and 03. In this 21-byte frame it runs from index 1 (LEN) through 15 (the 05).
    for (size_t i = 1; i < f.size() - 5; ++i) sum += f[i];
    auto c = fpsim::checkCharacters(sum);
    EXPECT_EQ(Bytes(f.end() - 5, f.end() - 1), Bytes(c.begin(), c.end()));
}

TEST(ReplyFrame, DataIsCutToWhatTheReplyCarries) {
    fpsim::StatusBytes s{0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    Bytes f = fpsim::encodeReply(0x30, 0x5A, std::string(200, 'x'), s);
    // 17 is the size of a reply without data: 4 bytes before the data, then 04, six status bytes,
    // 05, four check characters and 03.
    EXPECT_EQ(f.size(), fpsim::kMaxReplyData + 17);
}

struct BadCase {
    const char* name;
    Bytes bytes;
};

class BadRequests : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadRequests, EndAsBad) {
    RequestReader r;
    EXPECT_EQ(feedAll(r, GetParam().bytes), RequestReader::Result::Bad) << r.badReason();
}

Bytes withByte(Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}

const Bytes kStatusX = {0x01, 0x25, 0x22, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3E, 0x03};

// Each case changes one byte of kStatusX and leaves its check characters as they were. The indexes
// are 1 LEN, 2 SEQ, 3 CMD, 4 the data byte, 5 the 05, 6 to 9 the check and 10 the 03. LEN 0x23 is
// one below the 0x24 of an empty request.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadRequests,
    ::testing::Values(BadCase{"WrongCheck", withByte(kStatusX, 9, 0x3D)},
                      BadCase{"LengthTooSmall", withByte(kStatusX, 1, 0x23)},
                      BadCase{"SequenceBelowSpace", withByte(kStatusX, 2, 0x1F)},
                      BadCase{"CommandAbove7F", withByte(kStatusX, 3, 0x80)},
                      BadCase{"NoMarkAfterData", withByte(kStatusX, 5, 0x06)},
                      BadCase{"CheckCharacterNotADigit", withByte(kStatusX, 7, 0x41)},
                      BadCase{"NoEndByte", withByte(kStatusX, 10, 0x04)},
                      BadCase{"ControlByteInData", withByte(kStatusX, 4, 0x05)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RequestReader, BytesOutsideAFrameAndARestartAreIgnored) {
    RequestReader r;
    Bytes noise = {0x16, 0x16, 0x41, 0x03};
    Bytes partial = {0x01, 0x30, 0x21}; // broken off, then a new 01
    Bytes all = noise;
    all.insert(all.end(), partial.begin(), partial.end());
    all.insert(all.end(), kStatusX.begin(), kStatusX.end());
    ASSERT_EQ(feedAll(r, all), RequestReader::Result::Frame);
    EXPECT_EQ(r.request().data, "X");
    EXPECT_EQ(r.request().seq, 0x22);
}

TEST(RequestReader, AfterABadFrameTheRestIsIgnoredUntilTheNextStart) {
    RequestReader r;
    Bytes bad = withByte(kStatusX, 1, 0x23);
    int bads = 0, frames = 0;
    // Fed byte by byte because feedAll would hide a second Bad; the broken frame has to be
    // reported exactly once.
    for (uint8_t b : bad) {
        auto res = r.feed(b);
        bads += res == RequestReader::Result::Bad;
        frames += res == RequestReader::Result::Frame;
    }
    EXPECT_EQ(bads, 1);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(feedAll(r, kStatusX), RequestReader::Result::Frame);
}

TEST(RequestReader, LongestDataIsReadLongerIsBad) {
    RequestReader r;
    std::string longest(fpsim::kMaxRequestData, 'a');
    EXPECT_EQ(feedAll(r, fpsim::encodeRequest(0x21, 42, longest)), RequestReader::Result::Frame);
    EXPECT_EQ(r.request().data, longest);
    // The same reader goes on without a reset after a whole frame. encodeRequest has to leave the
    // extra byte in for this to end as Bad, unlike encodeReply, which cuts its data.
    EXPECT_EQ(feedAll(r, fpsim::encodeRequest(0x21, 42, longest + "a")), RequestReader::Result::Bad);
}

} // namespace
