// The virtual printer through the real link library: receipts, articles,
// reports, cash, refusals, faults and the state across a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

#include "cp1251.h"
#include "fpsim_process.h"
#include "kasalink.h"

using fpsim::FpsimProcess;

namespace {

// Bits a fiscalised printer always shows: serial number programmed (S4.2),
// fiscal memory formatted (S5.1), fiscal mode (S5.3), tax rates entered (S5.4).
constexpr uint32_t kStanding = (1u << 13) | (1u << 21) | (1u << 22) | (1u << 23);

// One delivered reply, copied out of the library's struct so that a test can keep it while it
// sends more commands. Text and fields are already UTF-8, so they compare directly with the
// literals in this source.
struct Reply {
    int command = 0;
    uint32_t status = 0; // StatusWord without the standing bits
    // The masked status above would hide a standing bit that went missing. Tests that care about
    // those bits compare this one.
    uint32_t word = 0;   // StatusWord as delivered
    std::string text; // UTF-8
    std::vector<std::string> fields;
};

// The callback has no way to return a value, so it leaves the reply here and the helpers copy it.
// A command that delivers nothing leaves the previous reply in place, and g_calls is what tells
// the two cases apart.
Reply g_last;
int g_calls = 0;

// Callback given to the library's command functions. The tests read g_last right after such a
// function returns, so they rely on the callback having run before that.
void KASALINK_CALL capture(CmdReply* r) {
    ++g_calls;
    // Start from an empty reply, or the fields of the previous command would stay in front of the
    // new ones.
    g_last = Reply{};
    g_last.command = r->Command;
    g_last.word = r->StatusWord;
    // A plain success with no receipt open becomes 0 here, so expected values name just the bits
    // that a test is about.
    g_last.status = r->StatusWord & ~kStanding;
    g_last.text = fpsim::cp1251ToUtf8(r->ReplyText ? r->ReplyText : "");
    // Both limits are needed: FieldCount ends the fields in use, and the maximum keeps the index
    // inside the array whatever count is reported.
    for (int i = 0; i < r->FieldCount && i < KASALINK_MAX_FIELDS; ++i)
        g_last.fields.push_back(fpsim::cp1251ToUtf8(r->Fields[i]));
}

// Text goes to the library in code page 1251. The result is a temporary, so callers keep it in a
// named string while its c_str() is in use.
std::string w(const char* utf8) { return fpsim::utf8ToCp1251(utf8); }

// Bit positions in StatusWord, which are not the byte and bit numbers of the protocol: S4.2, for
// one, is bit 13 there. The refusals below mostly expect kGeneral together with the bit that gives
// the reason, while an open cover is expected without it.
constexpr uint32_t kSyntax = 1u << 0, kInvalid = 1u << 1, kNotAllowed = 1u << 5, kPaperOut = 1u << 9,
                   kFiscalOpen = 1u << 10, kNonFiscalOpen = 1u << 11, kCoverOpen = 1u << 12, kGeneral = 1u << 27;
const char* const kPwd = "5286";
// The tax group is passed as a character code: 0xC0 is the Cyrillic capital А in code page 1251,
// which is why the expected fields and tape lines show А and not the Latin letter.
const int kTaxA = 0xC0;

const std::vector<std::string> kFast = {"--baud", "0", "--zero-time"};

// Googletest builds a new fixture for each test, so each one has its own printer process. The
// receipt and report numbers expected below count from 1 because of that. g_last and g_calls are
// globals and do carry over, so g_calls is only ever compared with a value taken just before.
class Printer : public ::testing::Test {
protected:
    void SetUp() override { connect(); }
    void TearDown() override { CloseFPport(); }

    // Starts the process if it is not running, then opens the link. It serves the first start as
    // well as a printer that was restarted or killed, so the device path is asked for again each
    // time and never kept.
    void connect() {
        if (!printer.running()) {
            ASSERT_TRUE(printer.start()) << printer.error();
        }
        // Port number 1 has to be tied to the printer's device before InitFPport opens that same
        // number.
        ASSERT_EQ(SetPortDevice(1, printer.slavePath().c_str()), 0);
        ASSERT_NE(InitFPport(1, 19200), -1);
    }
    // The port is closed before the process behind it goes away. After restart() the process is
    // running, so connect() only maps and opens the port.
    void reconnect() {
        CloseFPport();
        ASSERT_TRUE(printer.restart()) << printer.error();
        connect();
    }

    // Each helper sends one command and returns its delivered reply.
    Reply send(int code, const std::string& data) {
        // The count must grow by exactly one, otherwise g_last could be the reply to an earlier
        // command. The shorter helpers below make no such check and simply return g_last.
        int before = g_calls;
        EXPECT_EQ(SendCmdAll(nullptr, capture, 0, code, data.c_str()), 0);
        EXPECT_EQ(g_calls, before + 1);
        return g_last;
    }
    Reply status() { return GetStatus(nullptr, capture, 0, 0), g_last; }
    // Programs an article in group 1. The name is converted into a local string first, because the
    // pointer passed on must stay valid during the call.
    Reply program(int article, double price, const char* nameUtf8, int tax = kTaxA, const char* pwd = kPwd) {
        std::string name = w(nameUtf8);
        ProgrammingArticle(nullptr, capture, 0, tax, article, 1, price, pwd, name.c_str());
        return g_last;
    }
    // The comma operator finishes the command, callback included, before g_last is read and
    // copied. The other one-line helpers depend on the same order.
    Reply openSale(const char* pwd = kPwd) { return OpenFiscalReceipt(nullptr, capture, 0, 1, pwd, 1, -1), g_last; }
    // A negative percent or amount is a discount, and 0 for both means none. The helper can only
    // sell: taking goods back needs SaleArticle with 0 in the place of the -1.
    Reply sell(int article, double qty, double percent = 0, double amount = 0) {
        return SaleArticleAndDisplay(nullptr, capture, 0, -1, article, qty, percent, amount), g_last;
    }
    Reply subtotal(int print, int show, double percent = 0, double amount = 0) {
        return SubTotal(nullptr, capture, 0, print, show, percent, amount), g_last;
    }
    // An amount of 0 pays the whole sum due. Otherwise the reply carries either what is still due
    // or the change.
    Reply pay(char kind, double amount, const char* text = "") {
        return Total(nullptr, capture, 0, text, kind, amount), g_last;
    }
    Reply close() { return CloseFiscalReceipt(nullptr, capture, 0), g_last; }
    // Used to look at the open receipt without changing it. The fields the tests read are, in
    // order: open or not (1 or 0), number of sales, sum still due and sum paid, the last two in
    // hundredths.
    Reply transaction() { return GetFiscalClosureStatus(nullptr, capture, 0, 1), g_last; }

    // Splits the tape afresh on each call, so it includes what the latest command printed. Empty
    // lines inside are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
    std::vector<std::string> tapeLines() const {
        std::vector<std::string> lines;
        std::string t = printer.tape();
        size_t pos = 0;
        while (pos < t.size()) {
            size_t nl = t.find('\n', pos);
            // A last line without a newline still counts. Its end is set to the end of the text,
            // and pos then passes the size and stops the loop.
            if (nl == std::string::npos) nl = t.size();
            lines.push_back(t.substr(pos, nl - pos));
            pos = nl + 1;
        }
        return lines;
    }
    // The whole line must match, leading spaces included, so a longer line that merely contains
    // the text does not count.
    bool onTape(const std::string& line) const {
        auto l = tapeLines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }

    // Lives as long as the fixture. TearDown closes the port first, and only then is this member
    // destroyed.
    FpsimProcess printer{kFast};
};

// One sale from start to end. Sums in replies are in hundredths without a point, while the tape
// and the display show them with two decimals.
TEST_F(Printer, SaleReceiptWithDiscountsPaymentsAndChange) {
    EXPECT_EQ(program(15, 12.5, "Хліб").text, "P");
    EXPECT_EQ(openSale().status & kFiscalOpen, kFiscalOpen);
    EXPECT_EQ(sell(15, 2, -10).status, kFiscalOpen);
    Reply sub = subtotal(1, 1, -5);
    ASSERT_GE(sub.fields.size(), 2u);
    EXPECT_EQ(sub.fields[0], "+2137"); // 25.00 - 2.50, then 5 % of 22.50 rounded: 21.37
    // 21.37 less 10.00 leaves 11.37. D marks a payment that does not cover the sum, with the rest
    // still due in the second field.
    Reply part = pay('N', 10);
    ASSERT_EQ(part.fields.size(), 2u);
    EXPECT_EQ(part.fields[0], "D");
    EXPECT_EQ(part.fields[1], "1137");
    // 20.00 against the 11.37 due is 8.63 too much, so the mark becomes R and the second field is
    // the change.
    Reply rest = pay('P', 20);
    ASSERT_EQ(rest.fields.size(), 2u);
    EXPECT_EQ(rest.fields[0], "R");
    EXPECT_EQ(rest.fields[1], "863");
    // A status of 0 also shows that the receipt is no longer open.
    EXPECT_EQ(close().status, 0u);
    GetLastReceipt(nullptr, capture, 0);
    EXPECT_EQ(g_last.text, "0000001");

    // Each line is looked for anywhere on the tape, so their order is not checked. The second
    // discount is 5 % of 22.50, or 1.125, printed as 1.13.
    for (const char* line : {"=== END SALE 0000001 ===", "Хліб 2.000 x 12.50 = 25.00 А", "  ЗНИЖКА -10.00% = -2.50",
                             "ПІДСУМОК = 22.50", "  ЗНИЖКА -5.00% = -1.13", "СУМА = 21.37", "КРЕДИТ N = 10.00",
                             "ГОТІВКА P = 20.00", "РЕШТА = 8.63", "ЧЕК No 0000001"})
        EXPECT_TRUE(onTape(line)) << line << "\n" << printer.tape();
    auto events = printer.events();
    ASSERT_FALSE(events.empty());
    // The newest event belongs to the receipt number query, not to the payment. That the change is
    // still on the display shows that neither closing nor the query wiped it.
    EXPECT_EQ(events.back().cmd, 113);
    EXPECT_EQ(events.back().values["display"], "[\"РЕШТА\", \"8.63\"]");
}

// The cases form a script: each relies on the state left by those before it, so adding, removing
// or moving one can change what later ones must expect.
TEST_F(Printer, RefusalsSetTheirBitsAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<Reply()> send;
        uint32_t expected;
    };
    program(1, 5, "Сіль");
    // From "open" on, each expected value includes kFiscalOpen, since a refusal must leave the
    // receipt open. The one sale is 3 x 5.00. Taking back 4 exceeds those 3, and 6.00 off exceeds
    // the 5.00 of a single piece.
    std::vector<Case> cases = {
        {"sale without a receipt", [&] { return sell(1, 1); }, kNotAllowed | kGeneral},
        {"close without a receipt", [&] { return close(); }, kNotAllowed | kGeneral},
        {"unknown command code", [&] { return send(49, ""); }, kInvalid | kGeneral},
        {"date it cannot read", [&] { return send(61, "32-13-24 25:00:00"); }, kSyntax | kGeneral},
        {"wrong password", [&] { return openSale("1111"); }, kNotAllowed | kGeneral},
        {"open", [&] { return openSale(); }, kFiscalOpen},
        {"second open", [&] { return openSale(); }, kFiscalOpen | kNotAllowed | kGeneral},
        {"payment before any sale", [&] { return pay('P', 1); }, kFiscalOpen | kNotAllowed | kGeneral},
        {"unprogrammed article", [&] { return sell(2, 1); }, kFiscalOpen | kNotAllowed | kGeneral},
        {"sale", [&] { return sell(1, 3); }, kFiscalOpen},
        {"taking back more than was sold", [&] { return SaleArticle(nullptr, capture, 0, 0, 1, 4, 0, 0), g_last; },
         kFiscalOpen | kNotAllowed | kGeneral},
        {"discount larger than the sale", [&] { return sell(1, 1, 0, -6); }, kFiscalOpen | kNotAllowed | kGeneral},
        {"close before paid", [&] { return close(); }, kFiscalOpen | kNotAllowed | kGeneral},
        {"payment in an unknown kind", [&] { return pay('Q', 1); }, kFiscalOpen | kSyntax | kGeneral},
        {"part payment", [&] { return pay('P', 5); }, kFiscalOpen},
        {"sale after a payment", [&] { return sell(1, 1); }, kFiscalOpen | kNotAllowed | kGeneral},
        {"cancel after a payment", [&] { return (ResetReceipt(nullptr, capture, 0), g_last); },
         kFiscalOpen | kNotAllowed | kGeneral},
        {"Z report with a receipt open", [&] { return FiscalClosure(nullptr, capture, 0, kPwd, '0'), g_last; },
         kFiscalOpen | kNotAllowed | kGeneral},
    };
    // EXPECT lets the script run on after a mismatch. The case name in the message tells where it
    // began, as later cases may then fail as a consequence.
    for (const auto& c : cases) EXPECT_EQ(c.send().status, c.expected) << c.name;
    // Nothing refused changed the receipt: 15.00 sold, 5.00 paid, 10.00 due.
    Reply t = transaction();
    ASSERT_EQ(t.fields.size(), 4u);
    EXPECT_EQ(t.fields[0], "1");
    EXPECT_EQ(t.fields[1], "1");
    EXPECT_EQ(t.fields[2], "+1000");
    EXPECT_EQ(t.fields[3], "+500");
}

// The limits that kvitor checks before it begins a job: the printer refuses
// the same, so a job past them could not be printed whole.
TEST_F(Printer, LimitsOfOneReceipt) {
    program(1, 1, "Сіль");
    openSale();
    // ASSERT stops at the first failure, because the count of 99 that the next check builds on
    // would be wrong.
    for (int i = 1; i <= 99; ++i) ASSERT_EQ(sell(1, 1).status, kFiscalOpen) << "sale " << i;
    EXPECT_EQ(sell(1, 1).status, kFiscalOpen | kNotAllowed | kGeneral) << "the 100th sale";
    struct Case {
        const char* name;
        int code;
        std::string data;
    };
    // These go out as raw data text, so the values reach the printer exactly as written here and
    // no library function forms them. Command 52 takes article*quantity, with a discount after the
    // comma.
    const Case cases[] = {
        {"quantity 0", 52, "1*0.000"},
        {"article number 0", 52, "0*1.000"},
        {"article number 100000", 52, "100000*1.000"},
        {"discount of 100 percent", 52, "1*1.000,-100.00"},
        {"price 0", 107, "C1,0.00," + std::string(kPwd)},
        {"negative payment", 53, "\tP-1.00"},
    };
    // Only the general error bit is required, as the bit that gives the reason may differ from
    // case to case.
    for (const Case& c : cases) EXPECT_NE(send(c.code, c.data).status & kGeneral, 0u) << c.name;
    Reply t = transaction();
    ASSERT_EQ(t.fields.size(), 4u);
    EXPECT_EQ(t.fields[1], "99") << "nothing refused was sold";
}

// After the third wrong password even the right one is refused, with the same status as a wrong
// one. The link stays open over the power control, so no reconnect is needed before the last
// opening.
TEST_F(Printer, ThreeWrongPasswordsLockTheOpeningUntilSwitchedOffAndOn) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(openSale("0000").status, kNotAllowed | kGeneral);
    EXPECT_EQ(openSale().status, kNotAllowed | kGeneral);
    ASSERT_TRUE(printer.control("power"));
    EXPECT_EQ(openSale().status, kFiscalOpen);
}

TEST_F(Printer, CancelBeforePaymentAndSettleAReceiptLeftPaidInPart) {
    program(7, 3, "Сірники");
    openSale();
    sell(7, 1);
    // Status 0 rather than kFiscalOpen: a cancel ends the receipt at once and needs no separate
    // close.
    EXPECT_EQ((ResetReceipt(nullptr, capture, 0), g_last).status, 0u);
    EXPECT_TRUE(onTape("ЧЕК АНУЛЬОВАНО"));
    EXPECT_EQ(transaction().fields[0], "0");

    // What the engine does with a receipt left open: the cancel is refused
    // once paid into, so it pays what is due and closes.
    openSale();
    // 4 x 3.00 is 12.00. The 2.00 paid next leaves the 10.00 due that the status query must show.
    sell(7, 4);
    pay('C', 2);
    EXPECT_EQ((ResetReceipt(nullptr, capture, 0), g_last).status & kNotAllowed, kNotAllowed);
    Reply t = transaction();
    ASSERT_EQ(t.fields.size(), 4u);
    EXPECT_EQ(t.fields[2], "+1000");
    pay('P', 10);
    EXPECT_EQ(close().status, 0u);
    // The cancelled receipt used up number 1, so the first one to be closed is number 2.
    EXPECT_TRUE(onTape("ЧЕК No 0000002"));
}

// A refund runs through the same sale, subtotal and payment commands. Its sums are positive as
// well, and only the opening command makes it a refund.
TEST_F(Printer, RefundReceiptAndTheDaySums) {
    program(3, 40, "Чай");
    OpenRepaymentReceipt(nullptr, capture, 0, 1, kPwd, 1, -1);
    EXPECT_EQ(g_last.status, kFiscalOpen);
    sell(3, 1);
    subtotal(0, 0);
    EXPECT_EQ(g_last.fields[0], "+4000");
    pay('P', 40);
    EXPECT_EQ(close().status, 0u);
    EXPECT_TRUE(onTape("=== END REFUND 0000001 ==="));
    GetCurrentTaxes(nullptr, capture, 0, 1); // refunds by tax group
    ASSERT_GE(g_last.fields.size(), 1u);
    EXPECT_EQ(g_last.fields[0], "+4000");
}

TEST_F(Printer, NonFiscalReceipt) {
    OpenNonfiscalReceipt(nullptr, capture, 0);
    EXPECT_EQ(g_last.status, kNonFiscalOpen);
    EXPECT_EQ(g_last.text, "0001");
    // The two kinds of receipt exclude each other, and the refusal leaves the non-fiscal one open
    // for the text that follows.
    EXPECT_EQ(openSale().status, kNonFiscalOpen | kNotAllowed | kGeneral);
    // The 13 leading spaces must survive the link and the printing, since the tape line is
    // compared whole.
    std::string line = std::string(13, ' ') + w("НУЛЬОВИЙ ЧЕК");
    PrintNonfiscalText(nullptr, capture, 0, line.c_str());
    EXPECT_EQ(g_last.status, kNonFiscalOpen);
    CloseNonfiscalReceipt(nullptr, capture, 0);
    EXPECT_EQ(g_last.status, 0u);
    EXPECT_TRUE(onTape("             НУЛЬОВИЙ ЧЕК"));
    EXPECT_TRUE(onTape("=== END NONFISCAL 0000001 ==="));
    // A second close finds nothing open and is refused, which shows that the first one really
    // ended the receipt.
    CloseNonfiscalReceipt(nullptr, capture, 0);
    EXPECT_EQ(g_last.status, kNotAllowed | kGeneral);
}

TEST_F(Printer, ArticleTable) {
    GetArticleInfo(nullptr, capture, 0, 5);
    EXPECT_EQ(g_last.text, "F");
    // Programmed out of order on purpose: the walk further down must give the numbers sorted, not
    // in the order of entry.
    for (int n : {5, 2, 9}) EXPECT_EQ(program(n, n * 1.0, "Товар").text, "P");
    EXPECT_EQ(program(4, 1, "Товар", kTaxA, "0000").text, "F"); // wrong password
    EXPECT_EQ(printer.events().back().data, "PА4,1,1.00,0000,Товар"); // code page 1251 shown as letters
    GetArticleInfo(nullptr, capture, 0, 5);
    // Field 1 is the number, 2 the tax letter, 4 the price and 7 the name. Other tests read the
    // quantity sold in the day from field 5 and the day's sum from field 6.
    ASSERT_GE(g_last.fields.size(), 8u);
    EXPECT_EQ(g_last.fields[0], "P");
    EXPECT_EQ(g_last.fields[1], "5");
    EXPECT_EQ(g_last.fields[2], "А");
    EXPECT_EQ(g_last.fields[4], "5.00");
    EXPECT_EQ(g_last.fields[7], "Товар");

    std::vector<std::string> walked;
    GetFirstArticleNum(nullptr, capture, 0);
    // F ends the walk. The limit of 10 stops the loop should F never come, and at() makes a reply
    // that is too short fail the test instead of reading past the end.
    while (g_last.text != "F" && walked.size() < 10) {
        walked.push_back(g_last.fields.at(1));
        GetNextArticleNum(nullptr, capture, 0);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"2", "5", "9"}));
    // Article 4 was refused and 2, 5 and 9 are taken, so the lowest free number is 1.
    GetFirstFreeArticleNum(nullptr, capture, 0);
    EXPECT_EQ(g_last.text, "P,1");
    GetCommonArticleInfo(nullptr, capture, 0);
    ASSERT_GE(g_last.fields.size(), 3u);
    EXPECT_EQ(g_last.fields[2], "3");

    ChangeArticlePrice(nullptr, capture, 0, 2, 7.25, kPwd);
    EXPECT_EQ(g_last.text, "P");
    GetArticleInfo(nullptr, capture, 0, 2);
    EXPECT_EQ(g_last.fields.at(4), "7.25");
    DeleteArticle(nullptr, capture, 0, 9, kPwd);
    EXPECT_EQ(g_last.text, "P");
    GetArticleInfo(nullptr, capture, 0, 9);
    EXPECT_EQ(g_last.text, "F");

    // An article with sales on the day stays, and so does the table.
    openSale();
    sell(5, 1);
    EXPECT_EQ(program(5, 6, "Інше").text, "F");
    DeleteArticle(nullptr, capture, 0, 5, kPwd);
    EXPECT_EQ(g_last.text, "F");
    // Article number 0 means the whole table. One article with sales is enough to refuse it.
    DeleteArticle(nullptr, capture, 0, 0, kPwd);
    EXPECT_EQ(g_last.text, "F");
    pay('P', 0); // no amount: the whole sum due
    close();
    FiscalClosure(nullptr, capture, 0, kPwd, '0');
    DeleteArticle(nullptr, capture, 0, 0, kPwd); // after the Z report, as the program does
    EXPECT_EQ(g_last.text, "P");
    GetFirstArticleNum(nullptr, capture, 0);
    EXPECT_EQ(g_last.text, "F");
}

TEST_F(Printer, XAndZReportsNumberClosuresAndClearTheDay) {
    program(1, 10, "Кава");
    openSale();
    sell(1, 2);
    pay('P', 20);
    close();
    // '2' asks for the X report and '0' for the Z report. X only reads the day, so the Z report
    // below must still show the same 20.00.
    FiscalClosure(nullptr, capture, 0, kPwd, '2');
    EXPECT_EQ(g_last.status, 0u);
    EXPECT_EQ(g_last.fields.at(1), "+2000");
    // A refused Z report must not use up a number: the next one is still 0001.
    FiscalClosure(nullptr, capture, 0, "9999", '0');
    EXPECT_EQ(g_last.status, kNotAllowed | kGeneral);
    FiscalClosure(nullptr, capture, 0, kPwd, '0');
    EXPECT_EQ(g_last.status, 0u);
    EXPECT_EQ(g_last.fields.at(0), "0001");
    EXPECT_EQ(g_last.fields.at(1), "+2000");
    GetCurrentTaxes(nullptr, capture, 0, 0);
    EXPECT_EQ(g_last.text, "+0,+0,+0,+0,+0");
    GetArticleInfo(nullptr, capture, 0, 1);
    EXPECT_EQ(g_last.fields.at(6), "0.00"); // the article's day sums went with the Z report
    // A day without sales can be closed too and takes the next number.
    FiscalClosure(nullptr, capture, 0, kPwd, '0');
    EXPECT_EQ(g_last.fields.at(0), "0002");
    LastFiscalClosure(nullptr, capture, 0, 0);
    EXPECT_EQ(g_last.fields.at(0), "0002");
    // The day sums are cleared, but closure 1 keeps its 20.00 in fiscal memory.
    FiscalMemoryLookup(nullptr, capture, 0, 1);
    EXPECT_EQ(g_last.fields.at(3), "+2000");
    EXPECT_TRUE(onTape("Z-ЗВІТ No 0001"));
    EXPECT_TRUE(onTape("X-ЗВІТ"));

    GetDateTime(nullptr, capture, 0);
    ASSERT_EQ(g_last.fields.size(), 2u);
    std::string d = g_last.fields[0]; // DD-MM-YY
    // The report takes the date without separators: 21-12-24 becomes 211224. Using the printer's
    // own date makes the range cover the closures made just now.
    std::string today = d.substr(0, 2) + d.substr(3, 2) + d.substr(6, 2);
    PrintReportByDate(nullptr, capture, 0, kPwd, today.c_str(), today.c_str());
    EXPECT_EQ(g_last.status, 0u);
    PrintReportByNum(nullptr, capture, 0, kPwd, 1, 2);
    EXPECT_EQ(g_last.status, 0u);
    EXPECT_TRUE(onTape("Z 0001 - 0002"));
    ArticulsReport(nullptr, capture, 0, kPwd, 'P');
    EXPECT_EQ(g_last.status, 0u);
    EXPECT_TRUE(onTape("1 Кава 10.00 А ГР 1"));
}

TEST_F(Printer, CashInAndOut) {
    ServiceInputOutput(nullptr, capture, 0, 100);
    EXPECT_EQ(g_last.status, 0u);
    // After P come the cash in the drawer, the sum put in and the sum taken out.
    EXPECT_EQ(g_last.text, "P,+10000,+10000,+0");
    ServiceInputOutput(nullptr, capture, 0, -150); // more than the drawer holds
    EXPECT_EQ(g_last.status, kNotAllowed | kGeneral);
    ServiceInputOutput(nullptr, capture, 0, -25.5);
    // 100.00 less 25.50 is 74.50. Had the refused 150.00 been counted, the drawer and the sum
    // taken out would both differ.
    EXPECT_EQ(g_last.text, "P,+7450,+10000,+2550");
    EXPECT_TRUE(onTape("СЛУЖБОВЕ ВИЛУЧЕННЯ = 25.50"));
}

TEST_F(Printer, QueriesTheProgramReliesOn) {
    GetCurrentTaxRates(nullptr, capture, 0);
    EXPECT_EQ(g_last.fields, (std::vector<std::string>{"20.00", "7.00", "0.00", "0.00"}));
    GetDiagnosticInfo(nullptr, capture, 0, -1);
    EXPECT_FALSE(g_last.text.empty());
    // The full word is compared here, so this is the check that the standing bits are really there
    // and nothing else is set.
    EXPECT_EQ(g_last.word, kStanding);
    SetDateTime(nullptr, capture, 0, "21-12-24", "09:05:07");
    EXPECT_EQ(g_last.status, 0u);
    GetDateTime(nullptr, capture, 0);
    ASSERT_EQ(g_last.fields.size(), 2u);
    EXPECT_EQ(g_last.fields[0], "21-12-24");
    // Seconds are left out because the clock may move on between setting and reading it.
    EXPECT_EQ(g_last.fields[1].substr(0, 5), "09:05");
    std::string upper = w("РАЗОМ"), lower = w("12.50");
    DisplayTextUL(nullptr, capture, 0, upper.c_str());
    DisplayTextLL(nullptr, capture, 0, lower.c_str());
    // The lines were sent by two commands, yet the last event shows both, so writing the lower
    // line keeps the upper one.
    auto events = printer.events();
    EXPECT_EQ(events.back().values["display"], "[\"РАЗОМ\", \"12.50\"]");
    for (int code : {45, 80, 106, 63, 33}) EXPECT_EQ(send(code, "").status, 0u) << code;
}

// Every command function of the library, with the data text it builds, is
// understood: no syntax error (S0.0), no unknown code (S0.1), a reply.
TEST_F(Printer, EveryCommandOfTheLibraryIsUnderstood) {
    const std::string name = w("Мед"), text = w("Текст");
    struct Call {
        const char* name;
        std::function<void()> call;
    };
    // The order matters here too: article 8 is programmed before it is sold, the sale is paid and
    // closed before the refund opens, and the deletions follow the Z report. Arguments only need
    // to be well formed, since a refusal for state or password is not counted as a failure.
    std::vector<Call> calls = {
        {"ClearDisplay", [&] { ClearDisplay(nullptr, capture, 0); }},
        {"DisplayTextUL", [&] { DisplayTextUL(nullptr, capture, 0, text.c_str()); }},
        {"DisplayTextLL", [&] { DisplayTextLL(nullptr, capture, 0, text.c_str()); }},
        {"DisplayFreeText", [&] { DisplayFreeText(nullptr, capture, 0, text.c_str()); }},
        {"DisplayDateTime", [&] { DisplayDateTime(nullptr, capture, 0); }},
        {"PrinterBeep", [&] { PrinterBeep(nullptr, capture, 0); }},
        {"GetStatus", [&] { GetStatus(nullptr, capture, 0, 1); }},
        {"GetDiagnosticInfo", [&] { GetDiagnosticInfo(nullptr, capture, 0, 0); }},
        {"PrintDiagnosticInfo", [&] { PrintDiagnosticInfo(nullptr, capture, 0); }},
        {"SetDateTime", [&] { SetDateTime(nullptr, capture, 0, "01-02-26", "10:11:12"); }},
        {"GetDateTime", [&] { GetDateTime(nullptr, capture, 0); }},
        {"SetHeaderFooter line", [&] { SetHeaderFooter(nullptr, capture, 0, 1, text.c_str()); }},
        {"SetHeaderFooter option", [&] { SetHeaderFooter(nullptr, capture, 0, 'C', "1"); }},
        {"SetTaxNumber", [&] { SetTaxNumber(nullptr, capture, 0, "1234567890", 1); }},
        {"GetTaxNumber", [&] { GetTaxNumber(nullptr, capture, 0); }},
        {"SetTaxType", [&] { SetTaxType(nullptr, capture, 0, 1); }},
        {"GetCurrentTaxRates", [&] { GetCurrentTaxRates(nullptr, capture, 0); }},
        {"SetMulDecCurRF", [&] { SetMulDecCurRF(nullptr, capture, 0, "1", 2, "UAH", 20, 7, 0, 0); }},
        {"GetMulDecCurRF", [&] { GetMulDecCurRF(nullptr, capture, 0); }},
        {"Fiscalise", [&] { Fiscalise(nullptr, capture, 0, "DT351234", "3520001234", "1234567890", 1); }},
        {"SetCountrySerial", [&] { SetCountrySerial(nullptr, capture, 0, 0, "DT000001"); }},
        {"SetFiscalNumber", [&] { SetFiscalNumber(nullptr, capture, 0, "3520000001"); }},
        {"ProgramTestArea", [&] { ProgramTestArea(nullptr, capture, 0, 0); }},
        {"GetOperatorInfo", [&] { GetOperatorInfo(nullptr, capture, 0, 1); }},
        {"SetOperatorName", [&] { SetOperatorName(nullptr, capture, 0, 2, kPwd, name.c_str()); }},
        {"SetOperatorPassword", [&] { SetOperatorPassword(nullptr, capture, 0, 2, kPwd, "1234"); }},
        {"ClearOperatorPassword", [&] { ClearOperatorPassword(nullptr, capture, 0, 2, "1234"); }},
        {"OperatorDataNull", [&] { OperatorDataNull(nullptr, capture, 0, 2, kPwd); }},
        {"ProgrammingArticle", [&] { ProgrammingArticle(nullptr, capture, 0, 0xC1, 8, 2, 4.2, kPwd, name.c_str()); }},
        {"ChangeArticlePrice", [&] { ChangeArticlePrice(nullptr, capture, 0, 8, 4.4, kPwd); }},
        {"GetArticleInfo", [&] { GetArticleInfo(nullptr, capture, 0, 8); }},
        {"GetCommonArticleInfo", [&] { GetCommonArticleInfo(nullptr, capture, 0); }},
        {"GetFirstArticleNum", [&] { GetFirstArticleNum(nullptr, capture, 0); }},
        {"GetNextArticleNum", [&] { GetNextArticleNum(nullptr, capture, 0); }},
        {"GetFirstFreeArticleNum", [&] { GetFirstFreeArticleNum(nullptr, capture, 0); }},
        {"ServiceInputOutput", [&] { ServiceInputOutput(nullptr, capture, 0, 50); }},
        {"ServiceInputOutput empty", [&] { ServiceInputOutput(nullptr, capture, 0, 0); }},
        {"OpenFiscalReceipt", [&] { OpenFiscalReceipt(nullptr, capture, 0, 1, kPwd, 1, -1); }},
        {"SaleArticle", [&] { SaleArticle(nullptr, capture, 0, 1, 8, 1.5, 0, 0.5); }},
        {"SaleArticle correction", [&] { SaleArticle(nullptr, capture, 0, 0, 8, 0.5, 0, 0); }},
        {"SaleArticleAndDisplay", [&] { SaleArticleAndDisplay(nullptr, capture, 0, -1, 8, 0, 2.5, 0); }},
        {"PrintFiscalText", [&] { PrintFiscalText(nullptr, capture, 0, text.c_str()); }},
        {"SubTotal", [&] { SubTotal(nullptr, capture, 0, 1, 0, 0, -0.1); }},
        {"GetReceiptInfo", [&] { GetReceiptInfo(nullptr, capture, 0); }},
        {"GetFiscalClosureStatus", [&] { GetFiscalClosureStatus(nullptr, capture, 0, 0); }},
        {"Total", [&] { Total(nullptr, capture, 0, text.c_str(), 'D', 100); }},
        {"CloseFiscalReceipt", [&] { CloseFiscalReceipt(nullptr, capture, 0); }},
        {"OpenRepaymentReceipt", [&] { OpenRepaymentReceipt(nullptr, capture, 0, 1, kPwd, 1, -1); }},
        {"ResetReceipt", [&] { ResetReceipt(nullptr, capture, 0); }},
        {"OpenNonfiscalReceipt", [&] { OpenNonfiscalReceipt(nullptr, capture, 0); }},
        {"PrintNonfiscalText", [&] { PrintNonfiscalText(nullptr, capture, 0, text.c_str()); }},
        {"CloseNonfiscalReceipt", [&] { CloseNonfiscalReceipt(nullptr, capture, 0); }},
        {"MakeReceiptCopy", [&] { MakeReceiptCopy(nullptr, capture, 0, '2'); }},
        {"CutReceipt", [&] { CutReceipt(nullptr, capture, 0); }},
        {"OpenDrawer", [&] { OpenDrawer(nullptr, capture, 0, 5); }},
        {"AdvancePaper", [&] { AdvancePaper(nullptr, capture, 0, 2); }},
        {"GetLastReceipt", [&] { GetLastReceipt(nullptr, capture, 0); }},
        {"GetCurrentTaxes", [&] { GetCurrentTaxes(nullptr, capture, 0, 2); }},
        {"GetCurrentSums", [&] { GetCurrentSums(nullptr, capture, 0); }},
        {"GetFreeClosures", [&] { GetFreeClosures(nullptr, capture, 0); }},
        {"DayInfo", [&] { DayInfo(nullptr, capture, 0); }},
        {"OperatorsReport", [&] { OperatorsReport(nullptr, capture, 0, kPwd); }},
        {"ArticulsReport", [&] { ArticulsReport(nullptr, capture, 0, kPwd, 'S'); }},
        {"ArticulsReport groups", [&] { ArticulsReport(nullptr, capture, 0, kPwd, 'G'); }},
        {"GetTaxRates", [&] { GetTaxRates(nullptr, capture, 0, kPwd, "010126", "311226"); }},
        {"GetLastTaxRates", [&] { GetLastTaxRates(nullptr, capture, 0, "5286,010126,311226"); }},
        {"FiscalClosure X", [&] { FiscalClosure(nullptr, capture, 0, kPwd, '2'); }},
        {"FiscalClosure Z", [&] { FiscalClosure(nullptr, capture, 0, kPwd, '0'); }},
        {"LastFiscalClosure", [&] { LastFiscalClosure(nullptr, capture, 0, 1); }},
        {"FiscalMemoryLookup", [&] { FiscalMemoryLookup(nullptr, capture, 0, 1); }},
        {"PrintReportByDate", [&] { PrintReportByDate(nullptr, capture, 0, kPwd, "010126", "311226"); }},
        {"PrintFiscalMemoryByDate", [&] { PrintFiscalMemoryByDate(nullptr, capture, 0, kPwd, "010126", "311226"); }},
        {"PrintReportByNum", [&] { PrintReportByNum(nullptr, capture, 0, kPwd, 1, 1); }},
        {"PrintFiscalMemoryByNum", [&] { PrintFiscalMemoryByNum(nullptr, capture, 0, kPwd, 1, 1); }},
        {"DeleteArticle", [&] { DeleteArticle(nullptr, capture, 0, 8, kPwd); }},
        {"DeleteArticle all", [&] { DeleteArticle(nullptr, capture, 0, 0, kPwd); }},
    };
    std::vector<int> codes;
    for (const auto& c : calls) {
        int before = g_calls;
        c.call();
        // Without a new reply the checks below would judge the previous command, so the test stops
        // here.
        ASSERT_EQ(g_calls, before + 1) << c.name << " was not sent";
        // A lost or rejected exchange also reaches the callback, marked by the two KASALINK bits,
        // so a delivered reply alone does not prove that the printer answered.
        EXPECT_EQ(g_last.status & (kSyntax | kInvalid | KASALINK_BIT_NO_REPLY | KASALINK_BIT_NAK), 0u)
            << c.name << " data " << printer.events().back().data;
        codes.push_back(g_last.command);
    }
    // The receipt went through: the refund was cancelled, the sale closed.
    EXPECT_TRUE(onTape("=== END SALE 0000003 ==="));
    // A cancelled refund and a non-fiscal receipt came after the sale, and the copy is still of
    // the sale: it repeats the last fiscal receipt that was closed.
    EXPECT_TRUE(onTape("=== END COPY 0000003 ==="));
}

// Restarts twice: once in the middle of a receipt, which must then be paid and closed as usual,
// and once after it, when its number must still be known.
TEST_F(Printer, StateSurvivesARestart) {
    program(11, 2.5, "Вода");
    openSale();
    sell(11, 4);
    reconnect();
    EXPECT_EQ(status().status, kFiscalOpen); // the receipt stays open
    pay('P', 10);
    EXPECT_EQ(close().status, 0u);
    GetArticleInfo(nullptr, capture, 0, 11);
    // Quantity sold in the day. It counts a sale made before the restart in a receipt closed after
    // it.
    EXPECT_EQ(g_last.fields.at(5), "4.000");
    MakeReceiptCopy(nullptr, capture, 0, '1');
    EXPECT_EQ(g_last.status, 0u);
    EXPECT_TRUE(onTape("=== END COPY 0000001 ==="));
    reconnect();
    GetLastReceipt(nullptr, capture, 0);
    EXPECT_EQ(g_last.text, "0000001");
}

TEST_F(Printer, StateIsOnDiskAfterEveryCommand) {
    program(12, 9.99, "Олія");
    // SIGKILL cannot be caught, so whatever the next process knows must have been written while
    // the command was handled.
    ASSERT_EQ(kill(printer.pid(), SIGKILL), 0); // no chance to save at exit
    CloseFPport();
    // Lets the object give up the killed process, as connect() starts a new one only when
    // running() is false.
    printer.stop();
    connect();
    GetArticleInfo(nullptr, capture, 0, 12);
    EXPECT_EQ(g_last.fields.at(4), "9.99");
}

// Two faults that look alike to the caller but differ in the printer: with a NAK the command was
// not carried out, with a damaged reply it was. Repeating with the same sequence number must come
// out right in both.
TEST_F(Printer, LinkFaultsAndTheRepeatWithTheSameSeq) {
    ASSERT_TRUE(printer.control("nak 1"));
    openSale();
    EXPECT_EQ(g_last.status, KASALINK_BIT_NAK);
    SendLast(0); // not executed the first time, so executed now
    EXPECT_EQ(g_last.status, kFiscalOpen);

    ASSERT_TRUE(printer.control("damage 1"));
    transaction();
    EXPECT_EQ(g_last.status, KASALINK_BIT_CHECK_MISMATCH);
    SendLast(0);
    // The printer answers the repeat from the reply it already had. The event log tells this apart
    // by the outcome "repeated", while the entry before it carries the fault.
    EXPECT_EQ(g_last.status, kFiscalOpen);
    EXPECT_EQ(g_last.fields.at(0), "1");
    auto events = printer.events();
    // Four exchanges at least: the opening and its repeat, then the query and its repeat. The
    // check also keeps the two indexes below inside the list.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 1].outcome, "repeated");
    EXPECT_EQ(events[events.size() - 2].fault, "damage");
}

TEST_F(Printer, PaperAndCoverRefusePrinting) {
    ASSERT_TRUE(printer.control("paper out"));
    EXPECT_EQ(openSale().status, kPaperOut | kGeneral);
    EXPECT_EQ(status().status, kPaperOut | kGeneral);
    // Paper is put back first, so that the next status can come from the cover alone.
    ASSERT_TRUE(printer.control("paper in"));
    ASSERT_TRUE(printer.control("cover open"));
    // kFiscalOpen is absent, so no receipt was opened. The last opening confirms it: a second
    // opening would be refused.
    EXPECT_EQ(openSale().status, kCoverOpen);
    ASSERT_TRUE(printer.control("cover close"));
    EXPECT_EQ(openSale().status, kFiscalOpen);
}

// Paper nearly finished is a warning: S2.1 in every reply, and the printer
// goes on printing until the roll is changed.
TEST_F(Printer, PaperLowWarnsAndPrintingGoesOn) {
    // Read from the printer's own event log, because StatusWord does not show this warning: the
    // statuses compared below stay the same with the paper low.
    auto paperLowBit = [&] {
        auto events = printer.events();
        return !events.empty() && events.back().statusBit(2, 1);
    };
    ASSERT_TRUE(printer.control("paper low"));
    EXPECT_EQ(openSale().status, kFiscalOpen);
    EXPECT_TRUE(paperLowBit());
    EXPECT_EQ(ResetReceipt(nullptr, capture, 0), 0);
    EXPECT_EQ(g_last.status, 0u);
    EXPECT_TRUE(paperLowBit());
    ASSERT_TRUE(printer.control("paper in"));
    EXPECT_EQ(status().status, 0u);
    EXPECT_FALSE(paperLowBit());
    ASSERT_TRUE(printer.control("paper low"));
    // "clear" must remove the warning as a new roll does. A command has to follow, since the bit
    // is read from the latest reply.
    ASSERT_TRUE(printer.control("clear"));
    status();
    EXPECT_FALSE(paperLowBit());
}

TEST_F(Printer, SwitchedOffGivesNoReplyUntilOn) {
    ASSERT_TRUE(printer.control("off"));
    // The callback runs even when nothing answers, with only the no-reply bit set, so this is not
    // a stale reply.
    EXPECT_EQ(status().status, KASALINK_BIT_NO_REPLY);
    ASSERT_TRUE(printer.control("on"));
    EXPECT_EQ(status().status, 0u);
}

// Does not use the fixture, because the process needs an extra option at its start. It therefore
// opens and closes the link itself.
TEST(PrinterDisplay, TheTwoLinesAreInTheDisplayFile) {
    // The process id keeps test programs running side by side from sharing one file.
    std::string file = ::testing::TempDir() + "/fpsim-display-" + std::to_string(getpid()) + ".txt";
    std::vector<std::string> options = kFast;
    options.insert(options.end(), {"--display", file});
    FpsimProcess printer(options);
    ASSERT_TRUE(printer.start()) << printer.error();
    ASSERT_EQ(SetPortDevice(1, printer.slavePath().c_str()), 0);
    ASSERT_NE(InitFPport(1, 19200), -1);
    // The display takes one run of text and splits it after 20 characters. The 10 letters and 10
    // spaces fill the upper line exactly, counted after conversion, where each character is one
    // byte.
    std::string text = w("ХЛІБ БІЛИЙ") + std::string(10, ' ') + "2.000 x 12.50";
    DisplayFreeText(nullptr, capture, 0, text.c_str());
    EXPECT_EQ(g_last.status & ~kStanding, 0u);
    CloseFPport();
    // The file is UTF-8. The upper line keeps its padding to 20, and the lower one ends after its
    // 13 characters.
    EXPECT_EQ(fpsim::readFile(file), "ХЛІБ БІЛИЙ          \n2.000 x 12.50\n");
    printer.stop();
    std::remove(file.c_str());
}

} // namespace
