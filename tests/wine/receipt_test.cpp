// A whole sale receipt from kasalink.dll under wine to the virtual printer
// fpsim on a COM port mapped to its pseudo-terminal: the article programmed,
// the receipt opened, the sale, subtotal, payment and close, then the
// printed receipt read back from fpsim's tape.
#include "kasalink.h"
#include "test_port.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Bits that say the command did not do what it was sent for: the link's own
// (no reply, NAK, check) and the printer's syntax error, invalid command,
// "not allowed now" and its general-error summary S0.5.
constexpr std::uint32_t kFailureBits = KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY |
                                       0x00000001u | 0x00000002u | 0x00000020u | 0x08000000u;

struct Step {
    std::int32_t command = 0;
    std::uint32_t statusWord = 0;
    std::vector<std::string> fields;
};
std::vector<Step> g_steps;

void __stdcall onReply(CmdReply* r) {
    Step s;
    s.command = r->Command;
    s.statusWord = r->StatusWord;
    for (int i = 0; i < r->FieldCount; ++i) {
        s.fields.emplace_back(r->Fields[i]);
    }
    g_steps.push_back(s);
}

std::string tape() {
    std::ifstream in(wine_test::runFile("tape.txt"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReceiptOnFpsim, ASaleReceiptIsExchangedAndPrinted) {
    const int port = wine_test::printerPort();
    if (port == 0) {
        GTEST_SKIP() << "no printer port: run this test through run-wine.sh --printer fpsim ...";
    }
    ASSERT_NE(InitFPport(port, 19200), -1);

    // "Хліб" (bread) in Windows-1251, as kvitor passes its texts.
    ASSERT_EQ(ProgrammingArticle(nullptr, onReply, 0, 0xC0, 1, 1, 12.5, "5286", "\xD5\xEB\xB3\xE1"), 0);
    ASSERT_EQ(OpenFiscalReceipt(nullptr, onReply, 0, 1, "5286", 1, 0), 0);
    ASSERT_EQ(SaleArticle(nullptr, onReply, 0, 1, 1, 2.0, 0, 0), 0);
    ASSERT_EQ(SubTotal(nullptr, onReply, 0, 1, 0, 0, 0), 0);
    ASSERT_EQ(Total(nullptr, onReply, 0, "", 'P', 30.0), 0);
    ASSERT_EQ(CloseFiscalReceipt(nullptr, onReply, 0), 0);
    EXPECT_NE(CloseFPport(), 0);

    const std::int32_t commands[] = {107, 48, 58, 51, 53, 56};
    ASSERT_EQ(g_steps.size(), std::size(commands));
    for (std::size_t i = 0; i < g_steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "command " << commands[i]);
        EXPECT_EQ(g_steps[i].command, commands[i]);
        EXPECT_EQ(g_steps[i].statusWord & kFailureBits, 0u) << std::hex << g_steps[i].statusWord;
    }
    ASSERT_FALSE(g_steps[0].fields.empty());
    EXPECT_EQ(g_steps[0].fields[0], "P"); // article programmed
    ASSERT_FALSE(g_steps[3].fields.empty());
    EXPECT_NE(g_steps[3].fields[0].find("25"), std::string::npos) << g_steps[3].fields[0]; // 2 x 12.50

    const std::string printed = tape();
    EXPECT_NE(printed.find("\xD0\xA5\xD0\xBB\xD1\x96\xD0\xB1"), std::string::npos) << printed; // Хліб, UTF-8
    EXPECT_NE(printed.find("2.000 x 12.50 = 25.00"), std::string::npos) << printed;
    EXPECT_NE(printed.find("30.00"), std::string::npos) << printed; // paid
    EXPECT_NE(printed.find("= 5.00"), std::string::npos) << printed; // change
    EXPECT_NE(printed.find("=== END SALE"), std::string::npos) << printed;
}

} // namespace
