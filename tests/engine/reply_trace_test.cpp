// The trace's line for a reply: what a request carried (the operator
// password never), how it went on the line, what came back; and the bound
// on its file.
#include "engine_steps.h"
#include "program_state.h"
#include "reply_trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using kvitor::TraceLine;

CmdReply Reply(int command, const char* sent, const char* replyText = "", std::uint32_t statusWord = 0)
{
    CmdReply r{};
    r.Command = command;
    r.SentData = sent;
    r.ReplyText = replyText;
    r.StatusWord = statusWord;
    return r;
}

struct MaskCase {
    int command;
    const char* sent;
    const char* shown; // the data text as the trace shows it
};

// Every request form that carries the password, and texts that hold it by chance.
const MaskCase kMaskCases[] = {
    {48, "00001,5286,00001,I", "00001,****,00001,I"},
    {85, "00001,5286,00001,I", "00001,****,00001,I"},
    {69, "5286,2", "****,2"},
    {79, "5286,010126,311226", "****,010126,311226"},
    {94, "5286,010126,311226", "****,010126,311226"},
    {95, "5286,0001,0002", "****,0001,0002"},
    {73, "5286,0001,0002", "****,0001,0002"},
    {111, "5286,S", "****,S"},
    {107, "P\xC0" "101,1,12.50,5286,MILK", "P\xD0\x90" "101,1,12.50,****,MILK"},
    {107, "C101,12.50,5286", "C101,12.50,****"},
    {107, "D101,5286", "D101,****"},
    {107, "DA,5286", "DA,****"},
    {101, "1,5286,1234", "1,****,****"},
    {104, "1,5286", "1,****"},
    {119, "1,5286", "1,****"},
    {102, "1,5286,NAME", "1,****,NAME"},
    {52, "101*2.000", "101*2.000"}, // nothing to mask
};

// Texts that hold the password's digits by chance, beside other numbers: a
// mask there would tell which of the numbers is the password, so they are
// shown as sent.
const MaskCase kNotThePassword[] = {
    {47, "A 7311 5286 7313 B", "A 7311 5286 7313 B"}, // the customer display's line
    {35, "5286", "5286"},
    {54, "code 5286 said", "code 5286 said"},
    {52, "5286*2.000", "5286*2.000"}, // an article of that number
    {58, "101*5286.000", "101*5286.000"},
    {107, "P\xC0" "5286,1,12.50,5286,MILK", "P\xD0\x90" "5286,1,12.50,****,MILK"},
};

TEST(ReplyTrace, ThePasswordIsNeverShown)
{
    for (const MaskCase& c : kMaskCases) {
        const CmdReply r = Reply(c.command, c.sent);
        const std::string line = TraceLine(r, 0x24, "2026-12-22 10:15:02.113");
        EXPECT_NE(line.find(std::string("data=\"") + c.shown + "\""), std::string::npos) << c.command << ": " << line;
        EXPECT_EQ(line.find("5286"), std::string::npos) << line;
    }
    // Another configured password is masked just the same.
    const std::string line = TraceLine(Reply(48, "00001,0420,00001,I"), 0x21, "t");
    EXPECT_EQ(line.find("0420"), std::string::npos) << line;
}

TEST(ReplyTrace, DigitsElsewhereAreNotMaskedSoTheyTellNothing)
{
    for (const MaskCase& c : kNotThePassword) {
        const std::string line = TraceLine(Reply(c.command, c.sent), 0x24, "2026-12-22 10:15:02.113");
        EXPECT_NE(line.find(std::string("data=\"") + c.shown + "\""), std::string::npos) << c.command << ": " << line;
    }
    // Nor in a reply: a sum of 52.86 is a sum.
    const std::string line = TraceLine(Reply(76, "T", "1,2,5286,0"), 0x25, "t");
    EXPECT_NE(line.find("reply=\"1,2,5286,0\""), std::string::npos) << line;
}

TEST(ReplyTrace, ALineSaysTimeSeqCommandDataOutcomeReplyAndStatus)
{
    CmdReply r = Reply(53, "\xC3\xCE\xD2\xB2\xC2\xCA\xC0\tP50.00", "R13.30");
    const std::uint8_t status[6] = {0x00, 0x00, 0x08, 0x00, 0x06, 0x1A};
    std::copy(std::begin(status), std::end(status), r.StatusBytes);
    EXPECT_EQ(TraceLine(r, 0x2F, "2026-12-22 10:15:02.113"),
              "2026-12-22 10:15:02.113 seq=0x2F cmd=53 data=\"ГОТІВКА\\x09P50.00\" outcome=answered "
              "reply=\"R13.30\" status=80808880869A");
}

TEST(ReplyTrace, TheLinkOutcomesAreNamed)
{
    struct Case {
        std::uint32_t statusWord;
        const char* outcome;
    } cases[] = {{KASALINK_BIT_NO_REPLY, "outcome=no-reply"},
                 {KASALINK_BIT_NAK, "outcome=nak"},
                 {KASALINK_BIT_CHECK_MISMATCH, "outcome=damaged"}};
    for (const Case& c : cases) {
        const std::string line = TraceLine(Reply(74, "X", "", c.statusWord), 0x30, "t");
        EXPECT_NE(line.find(c.outcome), std::string::npos) << line;
        EXPECT_EQ(line.find("status="), std::string::npos) << "no status the printer vouched for: " << line;
    }
}

TEST(ReplyTrace, OffUnlessStartedAndItsFileStaysBounded)
{
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() /
        ("kvitor-trace-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const std::string folder = dir.string() + "/";
    kvitor::Program.OperatorPassword = "5286";
    kvitor::Program.DataFileFolder = folder;
    const CmdReply r = Reply(48, "00001,5286,00001,I", "0001");

    kvitor::StopReplyTrace();
    kvitor::TraceReply(r);
    EXPECT_FALSE(fs::exists(dir / "trace.log")) << "off by default";

    kvitor::StartReplyTrace(folder, 4096);
    for (int i = 0; i < 200; ++i) kvitor::TraceReply(r);
    kvitor::StopReplyTrace();
    ASSERT_TRUE(fs::exists(dir / "trace.log"));
    ASSERT_TRUE(fs::exists(dir / "trace.1.log")) << "the full file was kept as trace.1.log";
    EXPECT_LE(fs::file_size(dir / "trace.log"), 4096u);
    EXPECT_LE(fs::file_size(dir / "trace.1.log"), 4096u);
    EXPECT_GT(fs::file_size(dir / "trace.1.log"), 3000u);
    for (const char* name : {"trace.log", "trace.1.log"}) {
        std::ifstream in(dir / name, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("5286"), std::string::npos) << name;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
    fs::remove_all(dir);
}

} // namespace
