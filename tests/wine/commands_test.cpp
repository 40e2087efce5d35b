// The data text of every command function (the portable table of the link's
// tests), sent by kasalink.dll under wine through a COM port to the scripted
// responder, which logs each request frame as it arrived on the wire.
#include "data_text_cases.h"
#include "kasalink.h"
#include "test_port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Seen {
    int count = 0;
    std::int32_t command = 0;
    std::int32_t userValue = 0;
    std::uint32_t statusWord = 0;
    std::string sentData;
    std::string replyText;
};
Seen g_seen;

void __stdcall onReply(CmdReply* r) {
    g_seen.count += 1;
    g_seen.command = r->Command;
    g_seen.userValue = r->UserValue;
    g_seen.statusWord = r->StatusWord;
    g_seen.sentData = r->SentData;
    g_seen.replyText = r->ReplyText;
}

class CommandOnComPort : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        g_seen = {};
        port = wine_test::printerPort();
        if (port == 0) {
            GTEST_SKIP() << "no printer port: run this test through run-wine.sh --printer";
        }
        ASSERT_NE(InitFPport(port, 19200), -1);
    }
    void TearDown() override {
        if (port != 0) {
            CloseFPport();
        }
    }
    int port = 0;
};

TEST_P(CommandOnComPort, SendsItsTextOrRefuses) {
    const linktest::DataTextCase& c = linktest::kDataTextCases[GetParam()];
    SCOPED_TRACE(c.call);
    const std::size_t before = wine_test::loggedRequests().size();

    EXPECT_EQ(c.run(onReply), c.result);

    const auto requests = wine_test::loggedRequests();
    if (c.result != 0) {
        EXPECT_EQ(g_seen.count, 0) << "a refused command delivers nothing";
        EXPECT_EQ(requests.size(), before) << "a refused command sends nothing";
        return;
    }
    ASSERT_EQ(g_seen.count, 1);
    ASSERT_EQ(requests.size(), before + 1);
    // The whole frame as it arrived, SEQ taken from it: LEN, CMD, DATA, check.
    const std::string& frame = requests.back();
    ASSERT_GE(frame.size(), 9u);
    const auto seq = static_cast<std::uint8_t>(std::stoi(frame.substr(6, 2), nullptr, 16));
    EXPECT_EQ(frame, wine_test::hexLine(wine_test::requestFrame(seq, static_cast<std::uint8_t>(c.code), c.text)));
    EXPECT_EQ(g_seen.command, c.code);
    EXPECT_EQ(g_seen.userValue, linktest::kCaseValue);
    EXPECT_EQ(g_seen.sentData, c.text);
    EXPECT_EQ(g_seen.statusWord, 0u);
    EXPECT_EQ(g_seen.replyText, c.text); // the responder echoes the data
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandOnComPort,
                         ::testing::Range<std::size_t>(0, linktest::kDataTextCaseCount));

// A Delphi program runs with the x87 control word $1332: the invalid
// operation, zero divide and overflow exceptions unmasked. Whatever the
// library does with the reals it is given must not raise one of them.
class CommandUnderDelphiFpuSettings : public CommandOnComPort {
protected:
    void SetUp() override {
        asm volatile("fnstcw %0" : "=m"(saved));
        const std::uint16_t delphi = 0x1332;
        asm volatile("fnclex\n\tfldcw %0" : : "m"(delphi));
        asm volatile("fnstcw %0" : "=m"(loaded)); // as the processor keeps it (bit 6 reads as 1)
        CommandOnComPort::SetUp();
    }
    void TearDown() override {
        CommandOnComPort::TearDown();
        asm volatile("fwait"); // raises an exception still pending from the library
        std::uint16_t after = 0;
        asm volatile("fnstcw %0" : "=m"(after));
        EXPECT_EQ(after, loaded) << "the library left the caller's control word changed";
        asm volatile("fnclex\n\tfldcw %0" : : "m"(saved));
    }
    std::uint16_t saved = 0;
    std::uint16_t loaded = 0;
};

TEST_P(CommandUnderDelphiFpuSettings, SendsItsTextOrRefuses) {
    const linktest::DataTextCase& c = linktest::kDataTextCases[GetParam()];
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(onReply), c.result);
    if (c.result == 0) {
        EXPECT_EQ(g_seen.sentData, c.text);
        EXPECT_EQ(g_seen.replyText, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandUnderDelphiFpuSettings,
                         ::testing::Range<std::size_t>(0, linktest::kDataTextCaseCount));

} // namespace
