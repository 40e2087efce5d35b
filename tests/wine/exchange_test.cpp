// Whole exchanges of kasalink.dll under wine with the scripted responder on
// a COM port mapped to its pseudo-terminal. This program binds the DLL
// through its import library, as kvitor.exe does.
#include "kasalink.h"
#include "test_port.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Sends commands over an open port and compares what the caller gets back with the request frames
// the responder logged. onReply copies each reply into g_reply, and the tests read it straight
// after the call, since the callback has run by then. Exchange opens and closes the port around
// each of its tests, while the Lifetime tests do so themselves. The DLL stays loaded for the whole
// program, so its stored callback and SEQ carry over from one test to the next; expected frames
// therefore take their SEQ from the log.
struct Reply {
    int count = 0;
    std::int32_t command = 0;
    std::int32_t userValue = 0;
    std::uint32_t statusWord = 0;
    std::string sentData;
    std::string replyText;
    std::vector<std::string> fields;
    std::vector<int> statusBytes;
};
Reply g_reply;

// Copies every text, so later checks do not depend on the library's buffers. Clearing g_reply
// first matters for fields, which are appended: without it those of the previous reply would
// remain in front. Only count survives the clearing.
void __stdcall onReply(CmdReply* r) {
    const int count = g_reply.count + 1;
    g_reply = {};
    g_reply.count = count;
    g_reply.command = r->Command;
    g_reply.userValue = r->UserValue;
    g_reply.statusWord = r->StatusWord;
    g_reply.sentData = r->SentData;
    g_reply.replyText = r->ReplyText;
    for (int i = 0; i < r->FieldCount; ++i) {
        g_reply.fields.emplace_back(r->Fields[i]);
    }
    g_reply.statusBytes.assign(r->StatusBytes, r->StatusBytes + 6);
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        g_reply = {};
        port = wine_test::printerPort();
        if (port == 0) {
            GTEST_SKIP() << "no printer port: run this test through run-wine.sh --printer";
        }
        // 9600 is passed on purpose: the line test expects the responder to see 19200 all the
        // same.
        handle = InitFPport(port, 9600);
        ASSERT_NE(handle, -1) << "InitFPport(" << port << ")";
    }
    void TearDown() override {
        // Also reached after a skip, when no port was opened.
        if (port != 0) {
            CloseFPport();
        }
    }
    int port = 0;
    std::int32_t handle = -1;
};

TEST_F(Exchange, TheLineRunsAt19200Baud8N1WhateverTheSpeedArgumentSays) {
    EXPECT_EQ(GetRSId(), handle);
    // The responder answers this text with the line settings it sees instead of echoing it.
    ASSERT_EQ(SendCmdAll(nullptr, onReply, 0, 74, "!line"), 0);
    EXPECT_EQ(g_reply.statusWord, 0u);
    EXPECT_EQ(g_reply.replyText, "19200 8N1");
}

TEST_F(Exchange, AFiscalReceiptIsOpenedWithItsDataTextOnTheWire) {
    ASSERT_EQ(OpenFiscalReceipt(nullptr, onReply, 5, 1, "0000", 1, 0), 0);
    ASSERT_EQ(g_reply.count, 1);
    EXPECT_EQ(g_reply.command, 48);
    EXPECT_EQ(g_reply.userValue, 5);
    // The responder answers NAK to a frame with a wrong LEN or check.
    EXPECT_EQ(g_reply.statusWord, 0u);
    // Both number arguments of 1 arrive padded to five digits, and the password stays as given.
    // The user value 5 is not part of the text.
    EXPECT_EQ(g_reply.sentData, "00001,0000,00001,I");
    EXPECT_EQ(g_reply.replyText, "00001,0000,00001,I"); // echoed by the responder
    // The reply text split at its commas, which are dropped.
    EXPECT_EQ(g_reply.fields, (std::vector<std::string>{"00001", "0000", "00001", "I"}));
    EXPECT_EQ(g_reply.statusBytes, std::vector<int>(6, 0)); // 0x80 with bit 7 cleared

    const std::vector<std::string> requests = wine_test::loggedRequests();
    ASSERT_FALSE(requests.empty());
    const std::string& last = requests.back();
    // 01 LEN SEQ 30 "00001,0000,00001,I" 05 C1..C4 03, whatever SEQ this run is at.
    ASSERT_GE(last.size(), 9u);
    // The log line spends three characters on a byte, two hex digits and a separator, so the third
    // byte, SEQ, starts at index 6.
    const auto seq = static_cast<std::uint8_t>(std::stoi(last.substr(6, 2), nullptr, 16));
    EXPECT_EQ(last, wine_test::hexLine(wine_test::requestFrame(seq, 0x30, "00001,0000,00001,I")));
}

TEST_F(Exchange, SendLastRepeatsTheFrameWithTheSameOrTheNextSeq) {
    ASSERT_EQ(PrintFiscalText(nullptr, onReply, 1, "ONE LINE"), 0);
    ASSERT_EQ(SendLast(0), 0);
    EXPECT_EQ(g_reply.count, 2);
    EXPECT_EQ(g_reply.replyText, "ONE LINE");
    ASSERT_EQ(SendLast(1), 0);
    EXPECT_EQ(g_reply.count, 3);
    EXPECT_EQ(g_reply.userValue, 1);
    EXPECT_EQ(g_reply.command, 54);

    const std::vector<std::string> requests = wine_test::loggedRequests();
    ASSERT_GE(requests.size(), 3u);
    // Counted from the end, because the log also holds the requests of earlier tests. The last
    // three are the original, the repeat with the same SEQ and the repeat with the next one.
    const std::string& first = requests[requests.size() - 3];
    EXPECT_EQ(requests[requests.size() - 2], first);
    const auto seq = static_cast<std::uint8_t>(std::stoi(first.substr(6, 2), nullptr, 16));
    // SEQ runs from 0x20 to 0x7E and then starts over: 0x25 is followed by 0x26, but 0x7E by 0x20.
    const auto next = static_cast<std::uint8_t>(seq == 0x7E ? 0x20 : seq + 1);
    EXPECT_EQ(requests.back(), wine_test::hexLine(wine_test::requestFrame(next, 0x36, "ONE LINE")));
}

// The data sent, which also selects the responder's behaviour, and the status word and reply text
// it must lead to.
struct LinkCase {
    const char* data;
    std::uint32_t statusWord;
    const char* replyText;
};

TEST_F(Exchange, TheLinkBitsOfNakAndSynAndSilence) {
    const LinkCase cases[] = {
        {"!nak", KASALINK_BIT_NAK, ""},
        {"!syn", 0, "!syn"}, // SYN bytes before the reply are dropped
        {"plain", 0, "plain"},
        {"!mute", KASALINK_BIT_NO_REPLY, ""}, // about five seconds of silence
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.data);
        // The call returns 0 even for a NAK or for silence; such failures are reported in the
        // status word alone.
        ASSERT_EQ(SendCmdAll(nullptr, onReply, 0, 0x7F, c.data), 0);
        EXPECT_EQ(g_reply.statusWord, c.statusWord);
        EXPECT_EQ(g_reply.replyText, c.replyText);
    }
}

TEST_F(Exchange, AReplyWithoutCallbackArrivesInTheThreadQueue) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // gives the thread its message queue
    // An earlier test may have left onReply stored, and it would then take the reply expected in
    // the queue. This command posts a reply of its own, which the loop below removes.
    SendCmdCbk(nullptr, 0, 0x7F, "reset"); // stores "no callback"
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }

    ASSERT_EQ(GetTaxNumber(nullptr, nullptr, 21), 0);
    // The window value -1 selects only messages posted to the thread itself, those without a
    // window.
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(KASALINK_REPLY_MESSAGE));
    EXPECT_EQ(msg.wParam, 99u);
    const auto* reply = reinterpret_cast<const CmdReply*>(msg.lParam);
    EXPECT_EQ(reply->UserValue, 21);
    EXPECT_EQ(reply->StatusWord, 0u);
    EXPECT_EQ(g_reply.count, 0);
}

TEST(Lifetime, SetPortDeviceMapsAPortNumberToAnotherDeviceName) {
    const int port = wine_test::printerPort();
    if (port == 0) {
        GTEST_SKIP() << "no printer port";
    }
    // COM3 is none of the numbers run-wine.sh hands out.
    const std::string device = "\\\\.\\COM" + std::to_string(port);
    ASSERT_EQ(SetPortDevice(3, device.c_str()), 0);
    g_reply = {};
    ASSERT_NE(InitFPport(3, 19200), -1);
    ASSERT_EQ(CutReceipt(nullptr, onReply, 0), 0);
    EXPECT_EQ(g_reply.statusWord, 0u);
    EXPECT_NE(CloseFPport(), 0);

    EXPECT_EQ(SetPortDevice(3, nullptr), 0);
    // 0 and 256 lie just outside the accepted port numbers.
    EXPECT_EQ(SetPortDevice(0, device.c_str()), -1);
    EXPECT_EQ(SetPortDevice(256, device.c_str()), -1);
    // MAX_PATH characters leave no room for the terminating zero in a buffer of MAX_PATH.
    EXPECT_EQ(SetPortDevice(3, std::string(MAX_PATH, 'c').c_str()), -1);
}

TEST(Lifetime, EveryOperationOpensAndClosesThePortAgain) {
    const int port = wine_test::printerPort();
    if (port == 0) {
        GTEST_SKIP() << "no printer port";
    }
    // A COM port is opened exclusively, so a second InitFPport succeeds only if the close before
    // it released the port.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Every round expects the same status and command, so a reply left from the round before
        // would otherwise pass.
        g_reply = {};
        const std::int32_t handle = InitFPport(port, 19200);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(GetRSId(), handle);
        ASSERT_EQ(CutReceipt(nullptr, onReply, round), 0);
        EXPECT_EQ(g_reply.statusWord, 0u);
        EXPECT_EQ(g_reply.command, 45);
        EXPECT_NE(CloseFPport(), 0);
        EXPECT_EQ(CloseFPport(), 0) << "the second close of the same handle fails";
        EXPECT_EQ(GetRSId(), handle) << "the handle is kept after closing";
    }
}

} // namespace
