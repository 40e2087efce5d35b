// PrinterReply with fabricated reply records, as the link library hands them over.
#include "engine.h"
#include "engine_test_support.h"
#include "engine_steps.h"
#include "program_state.h"
#include "reply_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kvitor {
namespace {

using test::ReadAll;
using test::TempDir;

// A reply record with its own buffers.
struct Reply {
    // Holds plain pointers into text and fields below, so the reply must outlive its delivery and
    // must not be copied: a copy's record would still point into the original. A temporary lives
    // to the end of its statement, which is long enough for deliver().
    CmdReply record{};
    std::string text;
    std::vector<std::string> fields;

    // Needs at least six status bytes, as the loop below reads six without checking the size.
    Reply(int command, std::string replyText, std::vector<int> statusBytes = {0, 0, 0, 0, 0, 0},
          std::uint32_t statusWord = 0)
        : text(std::move(replyText)) {
        record.Command = command;
        record.StatusWord = statusWord;
        // Taken from the member, not from the parameter, which has been moved from by now.
        record.ReplyText = text.c_str();
        record.SentData = "";
        record.Description = "";
        for (int k = 0; k < 6; ++k) record.StatusBytes[k] = static_cast<std::uint8_t>(statusBytes[static_cast<size_t>(k)]);
        // Empty text gives no fields at all; without this check the split would give one empty
        // field.
        if (!text.empty()) {
            size_t start = 0;
            while (true) {
                // Splits at each comma and keeps empty fields: "12,x," becomes "12", "x" and "".
                const size_t comma = text.find(',', start);
                fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        record.FieldCount = static_cast<std::int32_t>(fields.size());
        // The pointers are taken after the last push_back, since a growing vector moves its
        // strings and would leave earlier pointers dangling. At most 20 are stored, while
        // FieldCount tells the full number.
        for (size_t i = 0; i < fields.size() && i < 20; ++i) record.Fields[i] = fields[i].c_str();
    }
    void deliver() { PrinterReply(&record); }
};

class PrinterReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::instance().reset(); // its real clock, too
        // The separator at the end belongs to the folder, in the form FolderOfPath returns it.
        Program.DataFileFolder = dir.path() + "/";
    }
    std::string log() const { return ReadAll(dir.file("error.log")); }
    bool logExists() const { return std::filesystem::exists(dir.file("error.log")); }
    TempDir dir;
};

TEST_F(PrinterReplyTest, StatusLinesInOrderOfByteAndBit) {
    // 0x08 in byte 2 is bit 3, and 0x06 in byte 4 is bits 1 and 2, which gives the three lines
    // below.
    Reply(33, "", {0x00, 0x00, 0x08, 0x00, 0x06, 0x00}).deliver();
    EXPECT_EQ(log(), "S2,3=1\r\nS4,1=1\r\nS4,2=1\r\n");
    EXPECT_EQ(Program.StatusBits[2][3], 1);
    EXPECT_EQ(Program.StatusBits[4][1], 1);
    EXPECT_EQ(Program.StatusBits[4][2], 1);
    EXPECT_EQ(Program.StatusBits[2][5], 0);
}

TEST_F(PrinterReplyTest, BytesThreeAndFiveSetBitsButWriteNoLines) {
    Reply(33, "", {0, 0, 0, 0x01, 0, 0x20}).deliver();
    // Checked apart from the content, so that an empty log is told from none.
    EXPECT_TRUE(logExists());
    EXPECT_EQ(log(), "");
    EXPECT_EQ(Program.StatusBits[3][0], 1);
    EXPECT_EQ(Program.StatusBits[5][5], 1);
}

TEST_F(PrinterReplyTest, EveryLoggedLineForm) {
    struct Case {
        const char* name;
        int command;
        std::string text;
        std::vector<int> bytes;
        std::uint32_t word;
        std::string log;
    };
    // A fault of the link replaces the status lines: the "wrong check" row carries the same 0x21
    // as the syntax row but logs just L24. Code 113 logs its reply text instead of status lines,
    // unless no reply came.
    const std::vector<Case> cases = {
        {"all clear", 48, "0012", {0, 0, 0, 0, 0, 0}, 0, ""},
        {"syntax and general", 52, "", {0x21, 0, 0, 0, 0, 0}, 0x08000001, "S0,0=1\r\nS0,5=1\r\n"},
        {"every bit of byte 1", 53, "", {0x7F, 0, 0, 0, 0, 0}, 0,
         "S0,0=1\r\nS0,1=1\r\nS0,2=1\r\nS0,3=1\r\nS0,4=1\r\nS0,5=1\r\nS0,6=1\r\n"},
        {"last receipt", 113, "1234", {0, 0, 0x08, 0, 0, 0}, 0, "1234\r\n"},
        {"wrong check", 52, "", {0x21, 0, 0, 0, 0, 0}, KASALINK_BIT_CHECK_MISMATCH, "L24=1\r\n"},
        {"NAK", 52, "", {0, 0, 0, 0, 0, 0}, KASALINK_BIT_NAK, "L25=1\r\n"},
        {"no reply", 56, "", {0, 0, 0, 0, 0, 0}, KASALINK_BIT_NO_REPLY, "L26=1\r\n"},
        {"no reply to the last receipt", 113, "", {0, 0, 0, 0, 0, 0}, KASALINK_BIT_NO_REPLY, "L26=1\r\n"},
    };
    for (const Case& c : cases) {
        Reply(c.command, c.text, c.bytes, c.word).deliver();
        EXPECT_EQ(log(), c.log) << c.name;
    }
}

TEST_F(PrinterReplyTest, StatusRequestRefreshesBitsWithoutLogging) {
    Reply(33, "", {0, 0, 0, 0, 0x02, 0}).deliver();
    // 0x28 is bits 3 and 5. The status request replaces all the bits, so S4,1 of the first reply
    // is cleared, while the log keeps that reply's line.
    Reply(74, "", {0, 0, 0x28, 0, 0, 0}).deliver();
    EXPECT_EQ(log(), "S4,1=1\r\n");
    EXPECT_EQ(Program.StatusBits[2][3], 1);
    EXPECT_EQ(Program.StatusBits[2][5], 1);
    EXPECT_EQ(Program.StatusBits[4][1], 0);
}

TEST_F(PrinterReplyTest, CodeFortyNineTouchesNothing) {
    Reply(33, "P", {0, 0, 0x08, 0, 0, 0}).deliver();
    // Were this reply handled like the first, the log would be emptied, S2,3 cleared and the last
    // text "Z".
    Reply(49, "Z", {0, 0, 0, 0, 0, 0}).deliver();
    EXPECT_EQ(log(), "S2,3=1\r\n");
    EXPECT_EQ(Program.StatusBits[2][3], 1);
    EXPECT_EQ(Program.LastReplyText, "P");
}

TEST_F(PrinterReplyTest, LastReceiptLeavesStatusBits) {
    Reply(74, "", {0, 0, 0x08, 0, 0, 0}).deliver();
    // Its status bytes are all zero, so S2,3 would be lost if they were taken over.
    Reply(113, "0000042", {0, 0, 0, 0, 0, 0}).deliver();
    EXPECT_EQ(Program.StatusBits[2][3], 1);
    EXPECT_EQ(log(), "0000042\r\n");
}

TEST_F(PrinterReplyTest, LinkFaultKeepsWhatIsKnown) {
    // These three replies set the values that the faulty ones must not change: the rates, 12.50
    // due and S2,3.
    Reply(97, "20.00,0.00,7.00,0.00").deliver();
    Reply(51, "+1250,0,0,0,0").deliver();
    Reply(74, "", {0, 0, 0x08, 0, 0, 0}).deliver();
    // A damaged status reply, a silent tax request, a silent subtotal.
    Reply(74, "", {0x7F, 0x7F, 0, 0, 0, 0}, KASALINK_BIT_CHECK_MISMATCH).deliver();
    Reply(97, "", {0, 0, 0, 0, 0, 0}, KASALINK_BIT_NO_REPLY).deliver();
    Reply(51, "+9999", {0, 0, 0, 0, 0, 0}, KASALINK_BIT_CHECK_MISMATCH).deliver();
    EXPECT_EQ(Program.StatusBits[2][3], 1);
    EXPECT_EQ(Program.StatusBits[0][0], 0);
    EXPECT_EQ(Program.TaxRates, (std::array<std::int32_t, 4>{20, 0, 7, 0}));
    EXPECT_DOUBLE_EQ(Program.SumDue, 12.5);
    // The log is written anew for a reply, so this line is that of the last one, the damaged
    // subtotal.
    EXPECT_EQ(log(), "L24=1\r\n");
    EXPECT_EQ(Program.LastReplyText, "+9999"); // what came is still remembered
    EXPECT_EQ(Program.LastStatusWord, KASALINK_BIT_CHECK_MISMATCH);
    EXPECT_EQ(Program.LastCommand, 51);
}

TEST_F(PrinterReplyTest, TaxRates) {
    struct Case {
        std::string text;
        std::array<std::int32_t, 4> rates;
    };
    // The whole part is taken and the fraction dropped: " 20.99" gives 20. A leading blank or sign
    // is accepted, and an empty field or one that is no number gives 0.
    const Case cases[] = {
        {"20.00,0.00,7.00,0.00", {20, 0, 7, 0}},
        {" 20.99,+5,-1,", {20, 5, -1, 0}},
        {"12,x,", {12, 0, 0, 0}}, // fields the reply lacks count as empty
    };
    for (const Case& c : cases) {
        Reply(97, c.text).deliver();
        EXPECT_EQ(Program.TaxRates, c.rates) << c.text;
    }
    Reply(97, "").deliver(); // an empty reply changes nothing
    EXPECT_EQ(Program.TaxRates, (std::array<std::int32_t, 4>{12, 0, 0, 0}));
}

TEST_F(PrinterReplyTest, SumDue) {
    struct Case {
        int command;
        std::string text;
        double sumDue;
    };
    Program.SumDue = 3.0;
    // The rows run in order and a kept value comes from the row before, so their order matters.
    // Code 51 uses the first field and 76 the third; the first character is dropped and the rest
    // counts hundredths: "+1250" gives 12.5, and "+12,50" gives 0.12 because the field ends at the
    // comma.
    const Case cases[] = {
        {51, "+1250,0,0", 12.5},
        {51, "", 12.5},          // no data: kept
        {51, "+12,50", 0.12},
        {51, "+bad", 0.12},       // not a number: kept
        {76, "1,2,+700,0", 7.0},
        {76, "1,2,-150", 1.5}, // the leading character is dropped whatever it is
        {76, "0,0", 0.0},         // fewer than three fields: nothing is due
        {76, "1,2,+x", 0.0},
        {33, "+999", 0.0},
    };
    for (const Case& c : cases) {
        Reply(c.command, c.text).deliver();
        EXPECT_DOUBLE_EQ(Program.SumDue, c.sumDue) << c.command << " " << c.text;
    }
}

TEST_F(PrinterReplyTest, LogIsCreatedAnewEachTime) {
    Reply(33, "", {0, 0, 0x08, 0, 0x06, 0}).deliver();
    Reply(33, "", {0, 0, 0, 0, 0, 0}).deliver();
    EXPECT_EQ(log(), "");
}

TEST_F(PrinterReplyTest, FolderWithoutSeparatorWritesBesideTheProgram) {
    EXPECT_EQ(FolderOfPath("job.txt"), "");
    EXPECT_EQ(FolderOfPath("/srv/shop/out.txt"), "/srv/shop/");
#ifdef _WIN32
    EXPECT_EQ(FolderOfPath("c:\\out.txt"), "c:\\");
    // Both separators count on Windows, and the last one in the path ends the folder.
    EXPECT_EQ(FolderOfPath("c:\\data/out.txt"), "c:\\data/");
#else
    // Elsewhere a backslash is an ordinary character of a file name, so this path has no folder.
    EXPECT_EQ(FolderOfPath("c:\\out.txt"), "");
#endif
}

TEST_F(PrinterReplyTest, LogThatCannotBeCreatedIsGivenUpQuickly) {
    // A folder in the log's place: every creation fails.
    std::filesystem::create_directory(dir.file("error.log"));
    Reply(33, "", {0, 0, 0x08, 0, 0, 0}).deliver(); // returns: the tries are bounded
    EXPECT_EQ(Program.StatusBits[2][3], 1);         // the reply itself is still taken
    std::filesystem::remove(dir.file("error.log"));
    Reply(33, "", {0, 0, 0x20, 0, 0, 0}).deliver();
    // Just the second reply's bit, 0x20: the line that could not be written earlier is not put in
    // front of it.
    EXPECT_EQ(log(), "S2,5=1\r\n");
}

TEST_F(PrinterReplyTest, LogHeldForAMomentIsWrittenOnARetry) {
    std::filesystem::create_directory(dir.file("error.log"));
    std::thread release([&] {
        // Must stay shorter than the time the log's tries last, or the reply gives up before the
        // folder is gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::filesystem::remove(dir.file("error.log"));
    });
    Reply(33, "", {0, 0, 0x08, 0, 0, 0}).deliver();
    // Joined before the check, as a thread still joinable when destroyed ends the program. The log
    // was written inside deliver(), since nothing after it tries again.
    release.join();
    EXPECT_EQ(log(), "S2,3=1\r\n");
}

} // namespace
} // namespace kvitor
