// The engine end to end against the virtual printer fpsim, a separate
// process on a pseudo-terminal mapped to port 1: what the printer received
// (its event log), what it printed (its tape) and what "error.log" says.
#include "engine.h"
#include "engine_seams.h"
#include "engine_fpsim_support.h"
#include "engine_test_support.h"
#include "engine_steps.h"
#include "program_state.h"
#include "job.h"
#include "journal.h"
#include "fpsim_process.h"
#include "kasalink.h"
#include "submitted_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvitor {
namespace {

using test::HeadlessHost;
using test::Job;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Code page 1251 bytes of a UTF-8 text with Ukrainian letters.
std::string Cp1251(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
        unsigned b = '?';
        if (cp >= 0x410 && cp <= 0x44F) b = cp - 0x410 + 0xC0;
        else if (cp == 0x401) b = 0xA8;
        else if (cp == 0x451) b = 0xB8;
        else if (cp == 0x404) b = 0xAA;
        else if (cp == 0x454) b = 0xBA;
        else if (cp == 0x406) b = 0xB2;
        else if (cp == 0x456) b = 0xB3;
        else if (cp == 0x407) b = 0xAF;
        else if (cp == 0x457) b = 0xBF;
        else if (cp == 0x490) b = 0xA5;
        else if (cp == 0x491) b = 0xB4;
        out += static_cast<char>(b);
    }
    return out;
}

// Lines of a job written in code page 1251 ("Код Windows" on).
std::string Job1251(const std::vector<std::string>& lines) { return Cp1251(Job(lines)); }

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Completed fiscal receipts on the tape (sale or refund, not cancelled) that
// hold the given text.
int ReceiptsOnTape(const std::string& tape, const std::string& holding) {
    int receipts = 0;
    bool inReceipt = false;
    std::string block;
    size_t start = 0;
    while (start < tape.size()) {
        size_t end = tape.find('\n', start);
        if (end == std::string::npos) end = tape.size();
        const std::string line = tape.substr(start, end - start);
        start = end + 1;
        if (line.rfind("=== BEGIN SALE", 0) == 0 || line.rfind("=== BEGIN REFUND", 0) == 0) {
            inReceipt = true;
            block.clear();
        } else if (inReceipt && line.rfind("=== END", 0) == 0) {
            inReceipt = false;
            if (block.find("ЧЕК АНУЛЬОВАНО") == std::string::npos && block.find(holding) != std::string::npos)
                ++receipts;
        } else if (inReceipt) {
            block += line + "\n";
        }
    }
    return receipts;
}

class EngineWithPrinter : public ::testing::Test {
protected:
    explicit EngineWithPrinter(std::vector<std::string> options = {}) : printer(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(printer.start()) << printer.error();
        test::StartEngine(host, dir);
        host.windows = true;
        WaitingProbeInterval = std::chrono::milliseconds(0);
        const std::optional<size_t> logged = test::ConnectAsAtStartUp(printer);
        ASSERT_TRUE(logged) << "port 1 leads to the printer";
        mark = *logged;
    }
    void TearDown() override {
        SetPortDevice(1, nullptr);
        RemoveJobFile = RemoveJobFileFromDisk;
    }

    // Requests since the last mark, as "code data"; waits for `count` of them.
    std::vector<std::string> Sent(size_t count) {
        std::vector<std::string> out;
        const std::vector<fpsim::Event> events = printer.waitForEvents(mark + count, std::chrono::seconds(5));
        for (size_t i = mark; i < events.size(); ++i) out.push_back(std::to_string(events[i].cmd) + " " + events[i].data);
        return out;
    }
    std::vector<fpsim::Event> EventsSinceMark(size_t count) {
        std::vector<fpsim::Event> events = printer.waitForEvents(mark + count, std::chrono::seconds(5));
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(std::min(mark, events.size())));
        return events;
    }
    void Mark() { mark = printer.events().size(); }
    void RunJob(const std::string& bytes) {
        WriteAll(host.dataFile, bytes);
        Timer1Timer();
    }
    std::string log() const { return ReadAll(dir.file("error.log")); }
    bool jobThere() const { return std::filesystem::exists(host.dataFile); }
    // No line for a fault: neither printer errors (bytes 0 to 2) nor link bits.
    static bool CleanLog(const std::string& log) {
        return log.find("S0,") == std::string::npos && log.find("S1,") == std::string::npos &&
               log.find("S2,") == std::string::npos && log.find("L2") == std::string::npos &&
               log.find("STOP") == std::string::npos;
    }

    fpsim::FpsimProcess printer;
    TempDir dir;
    HeadlessHost host;
    size_t mark = 0;
};

const std::vector<std::string> kExampleJob = {
    "G;А;МОЛОКО 2.5%;2;12.50;0;0;101",
    "G;Б;ХЛІБ;1;4.20;0;-10;102",
    "S;1;0;0;0",
    "I;ГОТІВКА;P;50.00;",
    "E",
};

const std::vector<std::string> kExampleCommands = {
    "74 W",
    "107 R101",
    "107 PА101,1,12.50,5286,МОЛОКО 2.5%",
    "74 W",
    "107 R102",
    "107 PБ102,2,4.20,5286,ХЛІБ",
    "74 W",
    "113 ",
    "48 00001,5286,00001,I",
    "74 W",
    "52 101*2.000",
    "74 W",
    "52 102*1.000,-10.00",
    "74 W",
    "51 10",
    "74 W",
    "74 W",
    "53 ГОТІВКА\tP50.00",
    "74 W",
    "56 ",
    "74 W",
    "113 ",
    "74 W",
    "106 ",
};

TEST_F(EngineWithPrinter, ExampleJob) {
    RunJob(Job1251(kExampleJob));
    EXPECT_EQ(Sent(kExampleCommands.size()), kExampleCommands);
    EXPECT_FALSE(jobThere());
    EXPECT_TRUE(CleanLog(log())) << log();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"timer off", "timer on"}));
    const std::string tape = printer.tape();
    EXPECT_EQ(ReceiptsOnTape(tape, ""), 1) << tape;
    EXPECT_EQ(ReceiptsOnTape(tape, "МОЛОКО 2.5%"), 1) << tape;
    EXPECT_EQ(ReceiptsOnTape(tape, "ХЛІБ"), 1) << tape;
}

TEST_F(EngineWithPrinter, KnownArticlesAreRepricedOnly) {
    RunJob(Job1251(kExampleJob));
    Sent(kExampleCommands.size());
    Mark();
    RunJob(Job1251({"G;А;МОЛОКО 2.5%;1;13.00;0;0;101"}));
    const std::vector<std::string> sent = Sent(14);
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[1], "107 R101");
    EXPECT_EQ(sent[2], "107 C101,13.00,5286");
    EXPECT_EQ(sent[3], "74 W");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "53 \tP13.00"), 1) << "the whole sum in kind P";
}

// The article table as the printer's own keys or a service program leave
// it: an article programmed and never sold.
void ProgramArticleByHand(std::uint8_t taxGroup, int number, double price, const std::string& name) {
    InitFPport(1, 19200);
    ProgrammingArticle(nullptr, PrinterReply, 0, taxGroup, number, taxGroup - 0xC0 + 1, price, "5286", name.c_str());
    CloseFPport();
}

// An article number is one product until the Z report: an article of
// another name or tax group than the line's is programmed anew while it
// has no sales since the Z report, else the job is refused before its
// receipt opens. Judged by the tape: a receipt never sells the product
// under a name or tax group the line did not give.
TEST_F(EngineWithPrinter, AnArticleNumberIsOneProductUntilTheZReport) {
    const std::string bread = Cp1251("ХЛІБ");
    const std::string longName = "АБВГДЕЄЖЗИІЇЙКЛМНОПРСТУФхцчшщь";
    const auto sell = [&](const std::vector<std::string>& lines) {
        RunJob(Job1251(lines));
        ASSERT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    };
    const auto dailyZ = [] {
        Program.ZReportPending = true;
        Program.PosCount = 1; // "Так"
        Timer1Timer();
    };
    struct Case {
        const char* name;
        std::function<void()> before;
        std::vector<std::string> job;
        std::vector<std::string> articleCommands; // the job's 107 requests
        std::string told;                         // error.log: its beginning when printed, else the whole
        std::string sold;                         // the receipt's sale line; empty: nothing printed
    };
    const Case cases[] = {
        {"the same name and tax group: repriced and sold",
         [&] { sell({"G;Б;ХЛІБ;1;4.20;0;0;201"}); },
         {"G;Б;ХЛІБ;1;9.99;0;0;201"},
         {"107 R201", "107 C201,9.99,5286"},
         "PRINTED=",
         "ХЛІБ 1.000 x 9.99 = 9.99 Б"},
        {"another tax group, not sold: programmed anew",
         [&] { ProgramArticleByHand(0xC1, 202, 4.20, bread); },
         {"G;А;ХЛІБ;1;9.99;0;0;202"},
         {"107 R202", "107 PА202,1,9.99,5286,ХЛІБ"},
         "PRINTED=",
         "ХЛІБ 1.000 x 9.99 = 9.99 А"},
        {"another name and tax group, not sold: programmed anew",
         [&] { ProgramArticleByHand(0xC1, 203, 4.20, bread); },
         {"G;А;БАТОН;1;9.99;0;0;203"},
         {"107 R203", "107 PА203,1,9.99,5286,БАТОН"},
         "PRINTED=",
         "БАТОН 1.000 x 9.99 = 9.99 А"},
        {"another name and tax group, sold since the Z report: refused",
         [&] { sell({"G;Б;ХЛІБ;1;4.20;0;0;204"}); },
         {"G;А;БАТОН;1;9.99;0;0;204"},
         {"107 R204", "107 PА204,1,9.99,5286,БАТОН"},
         "NOTPRINTED=1\r\nFAILED=1\r\nARTICLE=204,NAME,TAXGROUP\r\n",
         ""},
        {"another name, sold: refused",
         [&] { sell({"G;Б;ХЛІБ;1;4.20;0;0;205"}); },
         {"G;Б;БАТОН;1;4.20;0;0;205"},
         {"107 R205", "107 PБ205,2,4.20,5286,БАТОН"},
         "NOTPRINTED=1\r\nFAILED=1\r\nARTICLE=205,NAME\r\n",
         ""},
        {"another tax group, sold: refused",
         [&] { sell({"G;Б;ХЛІБ;1;4.20;0;0;206"}); },
         {"G;А;ХЛІБ;1;4.20;0;0;206"},
         {"107 R206", "107 PА206,1,4.20,5286,ХЛІБ"},
         "NOTPRINTED=1\r\nFAILED=1\r\nARTICLE=206,TAXGROUP\r\n",
         ""},
        {"the second article differs: nothing printed",
         [&] { sell({"G;А;МОЛОКО;1;1.00;0;0;207", "G;Б;ХЛІБ;1;4.20;0;0;208"}); },
         {"G;А;МОЛОКО;1;1.00;0;0;207", "G;А;БАТОН;1;9.99;0;0;208"},
         {"107 R207", "107 C207,1.00,5286", "107 R208", "107 PА208,1,9.99,5286,БАТОН"},
         "NOTPRINTED=1\r\nFAILED=2\r\nARTICLE=208,NAME,TAXGROUP\r\n",
         ""},
        {"no name and another tax group: nothing to program it with, refused",
         [&] { sell({"G;Б;ХЛІБ;1;4.20;0;0;209"}); },
         {"G;А;МОЛОКО;1;1.00;0;0;207", "G;А;;1;9.99;0;0;209"},
         {"107 R207", "107 C207,1.00,5286", "107 R209"},
         "NOTPRINTED=1\r\nFAILED=2\r\nARTICLE=209,TAXGROUP\r\n",
         ""},
        {"no name and the same tax group: sold as the printer holds it",
         [&] { sell({"G;Б;ХЛІБ;1;4.20;0;0;210"}); },
         {"G;А;МОЛОКО;1;1.00;0;0;207", "G;Б;;1;9.99;0;0;210"},
         {"107 R207", "107 C207,1.00,5286", "107 R210", "107 C210,9.99,5286"},
         "PRINTED=",
         "ХЛІБ 1.000 x 9.99 = 9.99 Б"},
        {"a name of two printer lines, sold before: the same product",
         [&] { sell({"G;В;" + longName + ";1;4.20;0;0;211"}); },
         {"G;В;" + longName + ";1;9.99;0;0;211"},
         {"107 R211", "107 C211,9.99,5286"},
         "PRINTED=",
         "АБВГДЕЄЖЗИІЇЙКЛМНОПРСТУФ 1.000 x 9.99 = 9.99 В"},
        {"a name with commas, sold before: the same product",
         [&] { sell({"G;Б;ХЛІБ, БІЛИЙ, 0.5;1;4.20;0;0;217"}); },
         {"G;Б;ХЛІБ, БІЛИЙ, 0.5;1;9.99;0;0;217"},
         {"107 R217", "107 C217,9.99,5286"},
         "PRINTED=",
         "ХЛІБ, БІЛИЙ, 0.5 1.000 x 9.99 = 9.99 Б"},
        {"one number twice in the job at two prices: refused before any article is sent",
         [] {},
         {"G;А;МОЛОКО;1;1.00;0;0;212", "G;А;МОЛОКО;1;2.00;0;0;212"},
         {},
         "NOTPRINTED=1\r\nFAILED=2\r\nARTICLE=212,PRICE\r\n",
         ""},
        {"one number twice in the job as two products: refused",
         [] {},
         {"G;А;МОЛОКО;1;1.00;0;0;213", "G;Б;ХЛІБ;1;1.00;0;0;213"},
         {},
         "NOTPRINTED=1\r\nFAILED=2\r\nARTICLE=213,NAME,TAXGROUP\r\n",
         ""},
        {"one number twice in the job as one product: sold twice",
         [] {},
         {"G;А;МОЛОКО;1;1.00;0;0;214", "G;А;МОЛОКО;2;1.00;0;0;214"},
         {"107 R214", "107 PА214,1,1.00,5286,МОЛОКО", "107 R214", "107 C214,1.00,5286"},
         "PRINTED=",
         "МОЛОКО 2.000 x 1.00 = 2.00 А"},
        {"sold, then a Z report that kept the article: programmed anew",
         [&] {
             sell({"G;Б;ХЛІБ;1;4.20;0;0;215"});
             InitFPport(1, 19200);
             FiscalClosure(nullptr, PrinterReply, 0, "5286", '0');
             CloseFPport();
         },
         {"G;А;БАТОН;1;9.99;0;0;215"},
         {"107 R215", "107 PА215,1,9.99,5286,БАТОН"},
         "PRINTED=",
         "БАТОН 1.000 x 9.99 = 9.99 А"},
        {"sold, then the daily Z report, which deletes the articles: programmed",
         [&] {
             sell({"G;Б;ХЛІБ;1;4.20;0;0;216"});
             dailyZ();
         },
         {"G;А;БАТОН;1;9.99;0;0;216"},
         {"107 R216", "107 PА216,1,9.99,5286,БАТОН"},
         "PRINTED=",
         "БАТОН 1.000 x 9.99 = 9.99 А"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const std::string tapeBefore = printer.tape();
        Mark();
        RunJob(Job1251(c.job));
        std::vector<std::string> articleCommands;
        bool opened = false;
        for (const std::string& s : Sent(1)) {
            if (s.rfind("107 ", 0) == 0) articleCommands.push_back(s);
            opened |= s.rfind("48 ", 0) == 0 || s.rfind("85 ", 0) == 0;
        }
        EXPECT_EQ(articleCommands, c.articleCommands);
        EXPECT_FALSE(jobThere());
        const std::string tape = printer.tape().substr(tapeBefore.size());
        if (c.sold.empty()) {
            EXPECT_EQ(log(), c.told);
            EXPECT_FALSE(opened) << "the receipt is refused before it opens";
            EXPECT_EQ(tape, "") << "nothing printed";
        } else {
            EXPECT_EQ(log().rfind(c.told, 0), 0u) << log();
            EXPECT_EQ(ReceiptsOnTape(tape, ""), 1) << tape;
            EXPECT_EQ(ReceiptsOnTape(tape, c.sold), 1) << tape;
        }
    }
}

TEST_F(EngineWithPrinter, DisplayLinesActBeforeTheReceipt) {
    RunJob(Job1251({"D;Добрий день", "D;" + std::string(50, 'x'), "G;А;МОЛОКО;1;1.00;0;0;7"}));
    const std::vector<std::string> sent = Sent(6);
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[0], "33 ");
    EXPECT_EQ(sent[2], "33 ");
    EXPECT_EQ(sent[3], "100 " + std::string(40, 'X'));
    EXPECT_EQ(sent[4], "74 W");
}

TEST_F(EngineWithPrinter, CopyDrawerAndLastReceiptFollowTheReceipt) {
    RunJob(Job1251({"Q", "E", "G;А;МОЛОКО;1;1.00;0;0;7", "C;1;", "E"}));
    const std::vector<std::string> sent = Sent(22);
    const std::vector<std::string> tail(sent.end() - std::min<size_t>(sent.size(), 9), sent.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"113 ", "74 W", "109 1", "74 W", "45 ", "74 W", "106 ", "74 W", "113 "}));
    // After a Q line the log holds the printer's number of the last receipt.
    const std::string l = log();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
    EXPECT_TRUE(std::all_of(l.begin(), l.end() - 2, [](char c) { return c >= '0' && c <= '9'; })) << l;
}

TEST_F(EngineWithPrinter, ReturnReceiptAndPaymentsInTheirOrder) {
    // Only lower-case g lines: a return receipt. N and C pay 30.00 each on 25.00.
    RunJob(Job1251({"g;А;МОЛОКО;1;25.00;0;0;7", "I;КАРТКА;N;30.00;", "I;ЧЕК;C;30.00;"}));
    const std::vector<std::string> sent = Sent(14);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "85 00001,5286,00001,I"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "48 00001,5286,00001,I"), 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "53 ЧЕК\tC30.00"), 1);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("53 ", 0) == 0; }), 1);
}

TEST_F(EngineWithPrinter, SubtotalDiscountAndSplitPayment) {
    RunJob(Job1251({"G;А;МОЛОКО;1;25.00;0;0;7", "S;0;0;-5;0", "I;;D;10.00;", "I;;P;;"}));
    const std::vector<std::string> sent = Sent(20);
    const auto at = [&](const std::string& s) { return std::find(sent.begin(), sent.end(), s) - sent.begin(); };
    EXPECT_LT(at("54 ----------------------------------"), at("51 00,-5.00"));
    // 25.00 less 5 % is 23.75: 10.00 in kind D, then 13.75 in kind P.
    EXPECT_LT(at("53 \tD10.00"), at("53 \tP13.75"));
    EXPECT_LT(at("53 \tP13.75"), static_cast<std::ptrdiff_t>(sent.size()));
}

TEST_F(EngineWithPrinter, ArticleLinesInAnyOrderAndCashKeptApart) {
    // The S and I lines before the articles, an O line between them.
    RunJob(Job1251({"I;;P;;", "S;1;0;0;0", "G;А;МОЛОКО;1;2.00;0;0;7", "O;250.00;", "G;Б;ХЛІБ;1;3.00;0;0;8"}));
    const std::vector<std::string> sent = Sent(20);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "107 PА7,1,2.00,5286,МОЛОКО"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "107 PБ8,2,3.00,5286,ХЛІБ"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "51 10"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "53 \tP5.00"), 1);
    // The cash in is the job's own, after its receipt, with the O line's amount.
    const std::vector<std::string> all = Sent(23);
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()), (std::vector<std::string>{"74 W", "70 250.00", "74 W"}));
    EXPECT_FALSE(Program.CashPending);
    Mark();
    Timer1Timer();
    EXPECT_TRUE(Sent(0).empty()) << "nothing left for the next tick";
}

TEST_F(EngineWithPrinter, EmptyNameIsNeverProgrammedUnderAnOldName) {
    RunJob(Job1251({"G;А;СТАРА НАЗВА;1;1.00;0;0;7"}));
    Sent(14);
    Mark();
    RunJob(Job1251({"G;А;;1;1.00;0;0;9", "G;А;ХЛІБ;1;1.00;0;0;8"}));
    const std::vector<std::string> sent = Sent(19);
    for (const std::string& s : sent) EXPECT_EQ(s.find("СТАРА"), std::string::npos) << s;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "107 C9,1.00,5286"), 1);
}

TEST_F(EngineWithPrinter, ControlBytesInTextsBecomeSpaces) {
    RunJob(Job1251({"G;А;МОЛО\x01КО\x05;1;1.00;0;0;7", "I;ГОТ\x04ІВКА;P;;", "D;A\x03" "B"}));
    const std::vector<std::string> sent = Sent(17);
    EXPECT_EQ(sent[1], "100 A B");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "107 PА7,1,1.00,5286,МОЛО КО "), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "53 ГОТ ІВКА\tP1.00"), 1);
}

TEST_F(EngineWithPrinter, LongNamesAreCutIntoTwoLines) {
    const std::string name30 = "АБВГДЕЄЖЗИІЇЙКЛМНОПРСТУФхцчшщь";
    RunJob(Job1251({"G;А;" + name30 + ";1;1.00;0;0;7", "I;" + name30 + name30 + ";P;;"}));
    const std::vector<std::string> sent = Sent(15);
    EXPECT_EQ(std::count(sent.begin(), sent.end(),
                         "107 PА7,1,1.00,5286,АБВГДЕЄЖЗИІЇЙКЛМНОПРСТУФ\tхцчшщь"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(),
                         "53 АБВГДЕЄЖЗИІЇЙКЛМНОПРСТУФ\nхцчшщьАБВГДЕЄЖЗИІЇЙКЛМНО\tP1.00"), 1);
}

TEST_F(EngineWithPrinter, DosCodePageJob) {
    // "Код Windows" off: the text comes in code page 1125.
    host.windows = false;
    const std::string milk = "\x8C\x8E\x8B\x8E\x8A\x8E"; // МОЛОКО in 1125
    RunJob("G;\x80;" + milk + ";1;1.00;0;0;7\r\nG;X;" + milk + ";1;1.00;0;0;8\r\n");
    const std::vector<std::string> sent = Sent(19);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "107 PА7,1,1.00,5286,МОЛОКО"), 1);
    // No tax group: never programmed, only repriced.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("107 P", 0) == 0; }),
              1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "107 C8,1.00,5286"), 1);
}

// "Код Windows" off: a D line's text is code page 1125 too; the customer
// display receives its own codes for the letters, as with a 1251 text.
TEST_F(EngineWithPrinter, DosCodePageDisplayLine) {
    struct Case {
        const char* name;
        bool windows;
        std::string text;
        std::string displayHex;
    };
    const Case cases[] = {
        {"1125: КАСА", false, "\x8A\x80\x91\x80", "4b414341"},
        {"1125: Жж, Її", false, "\x86\xA6 \xF8\xF9", "b3a620" "9ff9"},
        {"1251: КАСА", true, "\xCA\xC0\xD1\xC0", "cac0d1c0"},
        // A UTF-8 file's display text reaches the display as the setting's code page would.
        {"UTF-8, setting 1125: КАСА", false, "КАСА", "4b414341"},
        {"UTF-8, setting 1251: КАСА", true, "КАСА", "cac0d1c0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.windows = c.windows;
        Mark();
        RunJob("D;" + c.text + "\r\n");
        const std::vector<fpsim::Event> events = EventsSinceMark(2);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].cmd, 100);
        EXPECT_EQ(events[1].dataHex, c.displayHex);
    }
}

// UTF-8 text as UTF-16 (little-endian) with its mark, as PowerShell's
// Out-File writes it; the characters of the tests are all below U+10000.
std::string Utf16Le(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = c;
        if (c >= 0xE0) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            i += 2;
        } else if (c >= 0xC0) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
        }
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
    }
    return out;
}

std::string JoinLines(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& l : lines) text += l + end;
    return text;
}

// A job file is read as its writer meant it, whatever the line ends and
// whether it is UTF-8 or in the setting's code page; or it is refused before
// anything is printed, with the line and field that cannot be carried. Judged
// by the names the printer was given and printed, and by "error.log".
TEST_F(EngineWithPrinter, JobTextAsItsWriterMeantIt) {
    // Two articles; {n} stands for the case's own article numbers, so that
    // every case programs its names afresh.
    const auto lines = [](int n) {
        return std::vector<std::string>{"G;А;МОЛОКО ЄВРО;1;12.50;0;0;" + std::to_string(n),
                                        "G;Б;ХЛІБ ЖИТНІЙ;2;4.20;0;0;" + std::to_string(n + 1), "I;ГОТІВКА;P;;"};
    };
    struct Case {
        const char* name;
        bool windows;                            // "Код Windows"
        std::string (*bytes)(const std::vector<std::string>& utf8Lines);
        std::string failure; // "error.log" of a refused job; empty: the receipt prints
    };
    const Case cases[] = {
        {"code page 1251, CR LF, as ever", true, [](const std::vector<std::string>& l) { return Cp1251(JoinLines(l, "\r\n")); }, ""},
        {"code page 1251, LF", true, [](const std::vector<std::string>& l) { return Cp1251(JoinLines(l, "\n")); }, ""},
        {"UTF-8 with its mark, CR LF", true, [](const std::vector<std::string>& l) { return "\xEF\xBB\xBF" + JoinLines(l, "\r\n"); }, ""},
        {"UTF-8 with its mark, LF", true, [](const std::vector<std::string>& l) { return "\xEF\xBB\xBF" + JoinLines(l, "\n"); }, ""},
        {"UTF-8 without a mark, setting 1251", true, [](const std::vector<std::string>& l) { return JoinLines(l, "\r\n"); }, ""},
        {"UTF-8 without a mark, setting 1125", false, [](const std::vector<std::string>& l) { return JoinLines(l, "\n"); }, ""},
        {"UTF-16 with its mark", true, [](const std::vector<std::string>& l) { return Utf16Le(JoinLines(l, "\r\n")); }, ""},
        {"UTF-8 with a character 1251 lacks", true,
         [](const std::vector<std::string>& l) {
             std::vector<std::string> with = l;
             with[1] = "G;Б;ХЛІБ ½;2;4.20;0;0;1";
             return JoinLines(with, "\r\n");
         },
         "BADTEXT=2,3\r\n"},
        {"a mark, then bytes that are not UTF-8", true,
         [](const std::vector<std::string>& l) { return "\xEF\xBB\xBF" + JoinLines(l, "\r\n") + Cp1251("I;ГОТІВКА;P;;\r\n"); },
         "BADTEXT=4,2\r\n"},
    };
    int article = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.windows = c.windows;
        article += 10;
        const std::string before = printer.tape();
        Mark();
        RunJob(c.bytes(lines(article)));
        EXPECT_FALSE(jobThere());
        const std::string tape = printer.tape().substr(before.size());
        if (!c.failure.empty()) {
            EXPECT_EQ(log(), c.failure);
            EXPECT_TRUE(Sent(0).empty()) << "a refused job sends nothing";
            EXPECT_EQ(ReceiptsOnTape(tape, ""), 0) << tape;
            continue;
        }
        EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
        const std::vector<std::string> sent = Sent(20);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "107 PА" + std::to_string(article) + ",1,12.50,5286,МОЛОКО ЄВРО"), 1);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "107 PБ" + std::to_string(article + 1) + ",2,4.20,5286,ХЛІБ ЖИТНІЙ"), 1);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "53 ГОТІВКА\tP20.90"), 1);
        EXPECT_EQ(ReceiptsOnTape(tape, "МОЛОКО ЄВРО 1.000 x 12.50"), 1) << tape;
        EXPECT_EQ(ReceiptsOnTape(tape, "ХЛІБ ЖИТНІЙ 2.000 x 4.20"), 1) << tape;
    }
}

TEST_F(EngineWithPrinter, PricesWithoutVat) {
    host.withoutVat = true;
    RunJob(Job1251({"G;А;МОЛОКО;1;10.005;0;0;7", "G;Х;ХЛІБ;1;0.125;0;0;8"}));
    const std::vector<std::string> sent = Sent(19);
    const int rate = Program.TaxRates[0];
    const double gross = std::nearbyint((10.005 + rate * 10.005 / 100) * 100 + 1e-9) / 100;
    char text[64];
    std::snprintf(text, sizeof text, "107 PА7,1,%.2f,5286,МОЛОКО", gross);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), text), 1) << text;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "107 C8,0.13,5286"), 1);
}

TEST_F(EngineWithPrinter, XLineActsBeforeTheReceipt) {
    RunJob(Job1251({"G;А;МОЛОКО;1;1.00;0;0;7", "Xmas"}));
    const std::vector<std::string> sent = Sent(15);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "69 5286,2");
    EXPECT_EQ(sent[1], "74 W");
}

TEST_F(EngineWithPrinter, FileOfOnlyAnXLine) {
    RunJob("X\r\n");
    EXPECT_EQ(Sent(1), std::vector<std::string>{"69 5286,2"});
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(Program.PosCount, 0);
}

TEST_F(EngineWithPrinter, FileOfOnlyAnELine) {
    RunJob("e\r\n");
    EXPECT_EQ(Sent(2), (std::vector<std::string>{"74 W", "106 "}));
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(Program.PosCount, 0);
    EXPECT_TRUE(CleanLog(log())) << log();
}

TEST_F(EngineWithPrinter, ImmediateServiceOperations) {
    N3Click();
    EXPECT_EQ(Sent(1), std::vector<std::string>{"69 5286,2"});
    Mark();
    N4Click();
    EXPECT_EQ(Sent(8), (std::vector<std::string>{"38 ", "42             ", "42              НУЛЬОВИЙ ЧЕК",
                                                 "42           ЗВІРТЕ ДАТУ ТА ЧАС", "42             ", "74 W",
                                                 "39 ", "74 W"}));
    Mark();
    N10Click(); // nothing open: only the status request
    EXPECT_EQ(Sent(1), std::vector<std::string>{"74 W"});
}

// A receipt left open on the printer, as an interrupted job leaves it:
// opened, article 7 sold once, and `paid` paid into it when above 0.
void LeaveReceiptOpen(double paid) {
    InitFPport(1, 19200);
    OpenFiscalReceipt(nullptr, PrinterReply, 0, 1, "5286", 1, -1);
    SaleArticleAndDisplay(nullptr, PrinterReply, 0, -1, 7, 1.0, 0.0, 0.0);
    if (paid > 0) Total(nullptr, PrinterReply, 0, "", 'P', paid);
    CloseFPport();
}

TEST_F(EngineWithPrinter, CancellingAnOpenReceipt) {
    RunJob(Job1251({"G;А;МОЛОКО;1;12.00;0;0;7"}));
    Sent(14);
    // A receipt left open by hand: opened, one sale.
    LeaveReceiptOpen(0.0);
    Mark();
    N10Click();
    const std::vector<std::string> sent = Sent(5);
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[0], "74 W");
    EXPECT_EQ(sent[1], "57 ");
    EXPECT_EQ(sent[2], "74 W");
    EXPECT_EQ(sent[3], "76 T");
    EXPECT_EQ(sent.back(), "74 W");
    EXPECT_EQ(Program.SumDue, 0.0);
    EXPECT_EQ(Program.StatusBits[2][3], 0) << "no receipt is left open";
}

TEST_F(EngineWithPrinter, CancellingAReceiptPaidIntoPaysTheRestAndCloses) {
    RunJob(Job1251({"G;А;МОЛОКО;1;12.00;0;0;7"}));
    Sent(14);
    // Once paid into, the printer no longer cancels the receipt.
    LeaveReceiptOpen(5.0);
    Mark();
    N10Click();
    EXPECT_EQ(Sent(8), (std::vector<std::string>{"74 W", "57 ", "74 W", "76 T", "53 \tP7.00", "74 W", "56 ", "74 W"}));
    EXPECT_EQ(Program.SumDue, 0.0);
    EXPECT_EQ(Program.StatusBits[2][3], 0);
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 2) << printer.tape();
}

TEST_F(EngineWithPrinter, ReceiptLeftOpenIsClearedBeforeTheJob) {
    RunJob(Job1251({"G;А;МОЛОКО;1;12.00;0;0;7"}));
    Sent(14);
    LeaveReceiptOpen(0.0);
    Mark();
    RunJob(Job1251({"G;А;МОЛОКО;1;12.00;0;0;7"}));
    const std::vector<std::string> sent = Sent(17);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "74 W");
    EXPECT_EQ(sent[1], "57 ");
    EXPECT_EQ(sent[2], "76 T");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "48 00001,5286,00001,I"), 1);
    EXPECT_TRUE(CleanLog(log())) << log();
}

TEST_F(EngineWithPrinter, PendingOperationsRunAtTheTickAfterTheAnswer) {
    struct Case {
        const char* name;
        void (*prepare)();
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"daily Z report",
         [] { Program.ZReportPending = true; },
         {"69 5286,0", "107 DA,5286"}},
        {"periodical report",
         [] {
             Program.ZReportPending = true;
             Program.PeriodReport = true;
             Program.InputText1 = "011224";
             Program.InputText2 = "211224";
         },
         {"79 5286,011224,211224"}},
        {"date and time",
         [] {
             Program.DateTimePending = true;
             Program.InputText1 = "21-12-24";
             Program.InputText2 = "09:05:07";
         },
         {"74 W", "61 21-12-24 09:05:07"}},
        {"articles report",
         [] {
             Program.ArticleReportPending = true;
             Program.ReportKind = 'G';
         },
         {"111 5286,G"}},
        {"cash out",
         [] {
             Program.CashPending = true;
             Program.ItemPrices[1] = -20;
         },
         {"74 W", "70 -20.00", "74 W"}},
    };
    for (const Case& c : cases) {
        Mark();
        c.prepare();
        Program.PosCount = 1; // "Так" opens the gate
        Timer1Timer();
        EXPECT_EQ(Sent(c.sent.size()), c.sent) << c.name;
        EXPECT_FALSE(Program.ZReportPending || Program.PeriodReport || Program.DateTimePending ||
                     Program.ArticleReportPending || Program.CashPending)
            << c.name;
        EXPECT_EQ(Program.PosCount, 0) << c.name;
    }
    EXPECT_EQ(Program.ReportKind, ' ');
}

TEST_F(EngineWithPrinter, ZLineWaitsForTheAnswer) {
    RunJob(Job1251({"Z"}));
    EXPECT_TRUE(Program.ZReportPending);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"timer off", "hide", "dialog 0", "timer on"}));
    Timer1Timer();
    EXPECT_TRUE(Sent(0).empty());
    Program.DialogShown = false; // "Так"
    Program.PosCount = 1;
    Timer1Timer();
    EXPECT_EQ(Sent(2), (std::vector<std::string>{"69 5286,0", "107 DA,5286"}));
}

// ZUNATTENDED=1: the shop closes its day from the sales program at night.
// The Z line runs the daily report at once, without the dialog, and the job
// tells its outcome; after a line that failed the report is not run.
TEST_F(EngineWithPrinter, UnattendedZLineRunsTheReportAndTellsItsOutcome) {
    struct Case {
        const char* name;
        std::vector<std::string> job;
        const char* before;        // a printer state set before the job, or ""
        bool reportSent;           // 69 with "0" reached the printer
        std::string failed;        // the log's FAILED line, or "" for none
    };
    const Case cases[] = {
        {"the Z line alone", {"Z"}, "", true, ""},
        {"after a receipt", {"G;А;МОЛОКО;1;1.00;0;0;7", "Z"}, "", true, ""},
        {"out of paper", {"Z"}, "paper out", true, "FAILED=1"},
        {"after a receipt refused by the printer", {"G;А;МОЛОКО;1;1.00;1;-5;7", "Z"}, "", false, "FAILED=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StartEngine(host, dir);
        EngineSettings settings;
        settings.dataFile = host.dataFile;
        settings.unattendedZReport = true;
        Engine::instance().configure(settings);
        ASSERT_TRUE(printer.control("clear"));
        if (*c.before) {
            ASSERT_TRUE(printer.control(c.before));
        }
        const std::string tapeBefore = printer.tape();
        host.calls.clear();
        Mark();
        RunJob(Job1251(c.job));
        EXPECT_FALSE(jobThere()) << "the job is over: nobody is asked";
        EXPECT_FALSE(JobWaiting());
        EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "dialog 0"), 0);
        EXPECT_FALSE(Program.ZReportPending);
        bool sent = false;
        for (const std::string& request : Sent(0)) sent |= request == "69 5286,0";
        EXPECT_EQ(sent, c.reportSent);
        const std::string l = log();
        EXPECT_EQ(l.find("OPERATOR=1"), std::string::npos) << l;
        if (c.failed.empty()) {
            EXPECT_EQ(l.find("FAILED="), std::string::npos) << l;
            EXPECT_NE(printer.tape().substr(tapeBefore.size()).find("Z-ЗВІТ"), std::string::npos) << printer.tape();
        } else {
            EXPECT_NE(l.find(c.failed + "\r\n"), std::string::npos) << l;
            EXPECT_EQ(printer.tape().substr(tapeBefore.size()).find("Z-ЗВІТ"), std::string::npos) << printer.tape();
        }
        ASSERT_TRUE(printer.control("clear"));
    }
}

TEST_F(EngineWithPrinter, CashInFromAnOLine) {
    RunJob(Job1251({"O;250.00;"}));
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(Sent(3), (std::vector<std::string>{"74 W", "70 250.00", "74 W"}));
    EXPECT_TRUE(CleanLog(log())) << log();
}

TEST_F(EngineWithPrinter, OLineIsTheJobsOwnWhileTheCashDialogIsOpen) {
    // The operator has the cash dialog open with an amount of his own.
    N9Click();
    Program.ItemPrices[1] = 17.0;
    RunJob(Job1251({"O;250.00;", "Z"}));
    EXPECT_EQ(Sent(3), (std::vector<std::string>{"74 W", "70 250.00", "74 W"}));
    // The job is not over before its Z report is answered: its file stays.
    EXPECT_TRUE(jobThere());
    EXPECT_EQ(log(), "OPERATOR=1\r\n");
    EXPECT_FALSE(Program.ZReportPending) << "the Z line waits for the open dialog";
    // "Так" for the operator's cash: his amount, then the job's Z report is asked for.
    Mark();
    Program.DialogShown = false;
    Program.PosCount = 1;
    Timer1Timer();
    EXPECT_EQ(Sent(3), (std::vector<std::string>{"74 W", "70 17.00", "74 W"}));
    EXPECT_TRUE(Program.ZReportPending);
    EXPECT_TRUE(Program.DialogShown);
    // "Ні" for the job's Z report: the job ends, told as declined at its Z line.
    Program.DialogShown = false;
    Program.ZReportPending = false;
    Timer1Timer();
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(log(), "FAILED=2\r\nDECLINED=1\r\n");
}

// --- Faults injected by the printer.

// The requests the printer carried out (executed), as "code data".
std::vector<std::string> Executed(const std::vector<fpsim::Event>& events) {
    std::vector<std::string> out;
    for (const fpsim::Event& e : events)
        if (e.outcome == "executed" || e.outcome == "dropped") out.push_back(std::to_string(e.cmd) + " " + e.data);
    return out;
}

struct FaultCase {
    const char* name;
    const char* rule;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.rule; }

class RepeatedExchange : public EngineWithPrinter, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RepeatedExchange, EndsWithExactlyOneReceipt) {
    ASSERT_TRUE(printer.control(GetParam().rule));
    RunJob(Job1251(kExampleJob));
    const std::vector<fpsim::Event> events = EventsSinceMark(kExampleCommands.size() + 1);
    EXPECT_EQ(Executed(events), kExampleCommands) << "every command carried out once";
    EXPECT_GE(std::count_if(events.begin(), events.end(), [](const fpsim::Event& e) { return e.outcome == "repeated"; }),
              1);
    EXPECT_TRUE(CleanLog(log())) << log();
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 1) << printer.tape();
    EXPECT_EQ(Count(printer.tape(), "МОЛОКО 2.5%"), 1) << printer.tape();
}

INSTANTIATE_TEST_SUITE_P(Faults, RepeatedExchange,
                         ::testing::Values(FaultCase{"DamagedReplyToProgramming", "damage 3"},
                                           FaultCase{"DamagedReplyToASale", "damage 11"},
                                           FaultCase{"DamagedReplyToAPayment", "damage 18"},
                                           FaultCase{"DamagedReplyToClosing", "damage 20"}),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST_F(EngineWithPrinter, NakIsRepeatedWithTheSameSeq) {
    ASSERT_TRUE(printer.control("nak 2"));
    RunJob(Job1251(kExampleJob));
    const std::vector<fpsim::Event> events = EventsSinceMark(kExampleCommands.size() + 2);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].outcome, "nak");
    EXPECT_EQ(events[1].outcome, "nak");
    EXPECT_EQ(events[1].seq, events[0].seq);
    EXPECT_EQ(events[2].seq, events[0].seq);
    EXPECT_EQ(Executed(events), kExampleCommands);
    EXPECT_TRUE(CleanLog(log())) << log();
}

TEST_F(EngineWithPrinter, NakBeyondTheRepeatsStopsTheJob) {
    ASSERT_TRUE(printer.control("nak 3"));
    RunJob(Job1251(kExampleJob));
    EXPECT_EQ(log(), "NOTPRINTED=1\r\nFAILED=1\r\nL25=1\r\nSTOP=74\r\n");
    EXPECT_EQ(EventsSinceMark(3).size(), 3u);
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 0) << printer.tape();
}

TEST_F(EngineWithPrinter, PrinterOffFromTheStart) {
    ASSERT_TRUE(printer.control("off 1"));
    RunJob(Job1251(kExampleJob));
    // Nothing of the receipt reached the printer: not printed, and told.
    EXPECT_EQ(log(), "NOTPRINTED=1\r\nFAILED=1\r\nL26=1\r\nSTOP=74\r\n");
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 0) << printer.tape();
    EXPECT_EQ(host.calls.back(), "timer on");
}

// Silent from a request before the receipt on: the log names that request,
// after its L26 line; not a later command that was never sent (the article
// command after a silent status request).
struct SilentCase {
    const char* name;
    int request; // 1-based, of kExampleCommands
    const char* log;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentBeforeTheReceipt : public EngineWithPrinter, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentBeforeTheReceipt, IsToldAtTheUnansweredRequest) {
    ASSERT_TRUE(printer.control("off " + std::to_string(GetParam().request)));
    RunJob(Job1251(kExampleJob));
    EXPECT_EQ(log(), GetParam().log);
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 0) << printer.tape();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SilentBeforeTheReceipt,
    // The status request after an article: told at the next line, whose
    // command it kept from being sent; after the last one, at the receipt's.
    ::testing::Values(SilentCase{"StatusAfterTheFirstArticle", 4, "NOTPRINTED=1\r\nFAILED=2\r\nL26=1\r\nSTOP=74\r\n"},
                      SilentCase{"SecondArticleRead", 5, "NOTPRINTED=1\r\nFAILED=2\r\nL26=1\r\nSTOP=107\r\n"},
                      SilentCase{"StatusAfterTheLastArticle", 7, "NOTPRINTED=1\r\nFAILED=1\r\nL26=1\r\nSTOP=74\r\n"}),
    [](const ::testing::TestParamInfo<SilentCase>& param) { return std::string(param.param.name); });

TEST_F(EngineWithPrinter, TrayOperationOnASilentPrinterGivesUp) {
    ASSERT_TRUE(printer.control("off 1"));
    N4Click(); // the zero receipt stops after its first command
    EXPECT_EQ(log(), "L26=1\r\nSTOP=38\r\n");
    ASSERT_TRUE(printer.control("on"));
    Mark();
    N3Click(); // the next operation tries afresh
    EXPECT_EQ(Sent(1), std::vector<std::string>{"69 5286,2"});
    EXPECT_TRUE(CleanLog(log())) << log();
}

TEST_F(EngineWithPrinter, PrinterOffInTheMiddleOfAReceiptMakesTheJobWait) {
    // Silent from the first sale on (request 11 of the job).
    ASSERT_TRUE(printer.control("off 11"));
    RunJob(Job1251(kExampleJob));
    EXPECT_EQ(log(), "L26=1\r\nWAITING=1\r\n");
    EXPECT_TRUE(jobThere()) << "the file stays while the outcome is unknown";
    EXPECT_TRUE(JobWaiting());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 0) << printer.tape();
    // Switched on again: the receipt left open is cancelled and printed whole, once.
    ASSERT_TRUE(printer.control("on"));
    Timer1Timer();
    EXPECT_FALSE(JobWaiting());
    EXPECT_FALSE(jobThere());
    const std::string l = log();
    EXPECT_EQ(l.rfind("PRINTED=", 0), 0u) << l;
    EXPECT_TRUE(CleanLog(l)) << l;
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 1) << printer.tape();
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), "ХЛІБ"), 1) << printer.tape();
    // The sales program's next job runs as usual.
    Mark();
    RunJob(Job1251({"G;А;МОЛОКО;1;12.00;0;0;7"}));
    EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 2) << printer.tape();
}

// A waiting job looks at the silent printer once every 10 s of the engine's
// clock, whatever the tick's rate.
TEST_F(EngineWithPrinter, AWaitingJobAsksTheSilentPrinterEveryTenSeconds) {
    WaitingProbeInterval = std::chrono::seconds(10);
    ASSERT_TRUE(printer.control("off 11"));
    RunJob(Job1251(kExampleJob));
    ASSERT_TRUE(JobWaiting());
    ASSERT_TRUE(printer.control("on"));
    const auto probes = [&] {
        int n = 0;
        for (const fpsim::Event& e : printer.events()) n += e.cmd == 74;
        return n;
    };
    const int before = probes();
    test::TestClock().advance(std::chrono::seconds(9));
    Timer1Timer();
    EXPECT_EQ(probes(), before) << "not yet";
    EXPECT_TRUE(JobWaiting());
    test::TestClock().advance(std::chrono::seconds(1));
    Timer1Timer();
    EXPECT_GT(probes(), before);
    EXPECT_FALSE(JobWaiting());
    EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 1) << printer.tape();
}

TEST_F(EngineWithPrinter, WaitingJobTakenBackIsSettledAndTold) {
    ASSERT_TRUE(printer.control("off 11"));
    RunJob(Job1251(kExampleJob));
    ASSERT_TRUE(JobWaiting());
    std::filesystem::remove(host.dataFile); // the sales program gives up on it
    ASSERT_TRUE(printer.control("on"));
    Timer1Timer();
    EXPECT_FALSE(JobWaiting());
    EXPECT_EQ(log(), "ABANDONED=1\r\nNOTPRINTED=1\r\nFAILED=1\r\nL26=1\r\nSTOP=52\r\n");
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 0) << printer.tape();
    EXPECT_EQ(Program.StatusBits[2][3], 0) << "nothing is left open";
}

// A sales program that retries a waiting sale by replacing its file: the
// first job is settled (its receipt was paid, so it is closed and printed),
// and the retry prints it again. The retry's log says so at its top, and
// the log after the next job no longer does.
TEST_F(EngineWithPrinter, AReplacedWaitingJobsOutcomeStaysAtTheTopOfTheNextLog) {
    ASSERT_TRUE(printer.control("off cmd 56")); // silent from the close on
    RunJob(Job1251(kExampleJob));
    ASSERT_TRUE(JobWaiting());
    ASSERT_EQ(log(), "L26=1\r\nWAITING=1\r\n");
    // The same sale again, as a new file.
    const auto time = std::filesystem::last_write_time(host.dataFile);
    WriteAll(host.dataFile, Job1251(kExampleJob));
    std::filesystem::last_write_time(host.dataFile, time + std::chrono::seconds(1));
    ASSERT_TRUE(printer.control("on"));
    Timer1Timer(); // the first job is settled: its receipt closed
    EXPECT_FALSE(JobWaiting());
    const std::string settled = log();
    ASSERT_EQ(settled.rfind("ABANDONED=1\r\nPRINTED=", 0), 0u) << settled;
    const std::string first = settled.substr(std::string("ABANDONED=1\r\nPRINTED=").size(), 7);
    EXPECT_TRUE(jobThere()) << "the retry is not the abandoned job's file";
    Timer1Timer(); // the retry
    EXPECT_FALSE(jobThere());
    const std::string retry = log();
    EXPECT_EQ(retry.rfind("ABANDONED=PRINTED " + first + "\r\nPRINTED=", 0), 0u) << retry;
    EXPECT_EQ(Count(retry, "ABANDONED=1"), 0) << retry;
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), "ХЛІБ"), 2) << printer.tape();
    // The job after it: its own lines only.
    RunJob(Job1251({"G;А;МОЛОКО;1;12.00;0;0;7"}));
    EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    EXPECT_EQ(log().find("ABANDONED"), std::string::npos) << log();
}

// A job taken back while the printer is silent, then the next job written
// at once: the abandoned job's outcome stands alone for a moment only, and
// the next job's log keeps it at its top, also after a restart between them.
TEST_F(EngineWithPrinter, AnAbandonedJobsOutcomeOutlivesTheMomentAndARestart) {
    ASSERT_TRUE(printer.control("off 11"));
    RunJob(Job1251(kExampleJob));
    ASSERT_TRUE(JobWaiting());
    std::filesystem::remove(host.dataFile);
    ASSERT_TRUE(printer.control("on"));
    Timer1Timer();
    ASSERT_EQ(log(), "ABANDONED=1\r\nNOTPRINTED=1\r\nFAILED=1\r\nL26=1\r\nSTOP=52\r\n");
    test::StartEngine(host, dir); // kvitor started again
    Mark();
    RunJob(Job1251({"G;А;МОЛОКО;1;12.00;0;0;7", "Q"}));
    EXPECT_FALSE(jobThere());
    const std::string next = log();
    EXPECT_EQ(next.rfind("ABANDONED=NOTPRINTED 1:L26 STOP 52\r\n", 0), 0u) << next;
    // Its own lines follow as always: after a Q line, the number alone.
    const std::string own = next.substr(std::string("ABANDONED=NOTPRINTED 1:L26 STOP 52\r\n").size());
    ASSERT_GE(own.size(), 3u) << next;
    EXPECT_EQ(own.substr(own.size() - 2), "\r\n") << next;
    EXPECT_EQ(own.substr(0, own.size() - 2).find_first_not_of("0123456789"), std::string::npos) << next;
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), "МОЛОКО"), 1) << printer.tape();
    RunJob(Job1251({"E"}));
    EXPECT_EQ(log().find("ABANDONED"), std::string::npos) << log();
    test::StartEngine(host, dir); // and a restart after that job does not bring it back
    RunJob(Job1251({"E"}));
    EXPECT_EQ(log().find("ABANDONED"), std::string::npos) << log();
}

// Lines that pass every check before the job and that the printer refuses
// once the receipt is open: the receipt is cancelled, and the log names the
// line; nothing after it (the Q line) reads as the job's success.
TEST_F(EngineWithPrinter, RefusalsInsideAReceiptCancelIt) {
    struct Case {
        const char* name;
        std::vector<std::string> job;
        std::string failed; // the FAILED line
        std::string bit;    // a status line of the refusal
        bool opened;        // the receipt was open when the line was refused
    };
    const Case cases[] = {
        {"a sale whose amount overflows", {"G;А;МОЛОКО;1;1.00;0;0;7", "G;А;ХЛІБ;999999;999999;0;0;8", "Q"},
         "FAILED=2", "S1,1=1", true},
        {"an amount discount larger than the sale", {"G;А;МОЛОКО;1;1.00;1;-5;7", "Q"}, "FAILED=1", "S1,1=1", true},
        {"a subtotal discount larger than the receipt", {"G;А;МОЛОКО;1;1.00;0;0;7", "S;0;0;-50;1", "Q"},
         "FAILED=2", "S1,1=1", true},
        {"an article the printer does not know, without a name", {"G;А;;1;1.00;0;0;4242", "Q"}, "FAILED=1",
         "REFUSED=107", false},
    };
    for (const Case& c : cases) {
        const std::string before = printer.tape();
        RunJob(Job1251(c.job));
        const std::string l = log();
        EXPECT_EQ(l.rfind("NOTPRINTED=1\r\n" + c.failed + "\r\n", 0), 0u) << c.name << ": " << l;
        EXPECT_NE(l.find(c.bit), std::string::npos) << c.name << ": " << l;
        EXPECT_FALSE(jobThere()) << c.name;
        const std::string tape = printer.tape().substr(before.size());
        EXPECT_EQ(ReceiptsOnTape(tape, ""), 0) << c.name << ": " << tape;
        EXPECT_EQ(Count(tape, "ЧЕК АНУЛЬОВАНО"), c.opened ? 1 : 0) << c.name << ": " << tape;
    }
    // Nothing is left open: the next job prints.
    RunJob(Job1251({"G;А;МОЛОКО;1;12.00;0;0;7"}));
    EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
}

TEST_F(EngineWithPrinter, PaidButOpenReceiptIsClosedBeforeTheNextJob) {
    RunJob(Job1251({"G;А;МОЛОКО;1;12.00;0;0;7"}));
    Sent(14);
    // Paid in full and left open: the printer takes no cancel any more.
    LeaveReceiptOpen(12.0);
    Mark();
    RunJob(Job1251({"G;А;ХЛІБ;1;3.00;0;0;8"}));
    const std::vector<std::string> sent = Sent(22);
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              (std::vector<std::string>{"74 W", "57 ", "76 T", "56 "}));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "56 "), 2) << "the old receipt and the job's own";
    EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), "ХЛІБ"), 1) << printer.tape();
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 3) << printer.tape();
}

// A reply lost, or the power cut, right after the printer carried out a
// command of the receipt: kvitor asks the printer what it holds and
// finishes the receipt once, never twice.
struct LostReplyCase {
    const char* rule;
    bool waits; // the printer stays off until switched on
};

void PrintTo(const LostReplyCase& c, std::ostream* os) { *os << c.rule; }

class LostReplyInsideAReceipt : public EngineWithPrinter, public ::testing::WithParamInterface<LostReplyCase> {};

TEST_P(LostReplyInsideAReceipt, IsResolvedFromThePrinterAndPrintedOnce) {
    const LostReplyCase& c = GetParam();
    ASSERT_TRUE(printer.control(c.rule));
    RunJob(Job1251(kExampleJob));
    if (c.waits) {
        EXPECT_EQ(log(), "L26=1\r\nWAITING=1\r\n");
        EXPECT_TRUE(jobThere());
        ASSERT_TRUE(printer.control("on"));
        Timer1Timer();
    }
    EXPECT_FALSE(JobWaiting());
    EXPECT_FALSE(jobThere());
    const std::string l = log();
    EXPECT_EQ(l.rfind("PRINTED=", 0), 0u) << l;
    EXPECT_TRUE(CleanLog(l)) << l;
    const std::string tape = printer.tape();
    EXPECT_EQ(ReceiptsOnTape(tape, ""), 1) << tape;
    EXPECT_EQ(Count(tape, "P = 50.00"), 1) << "paid once: " << tape;
    EXPECT_EQ(ReceiptsOnTape(tape, "ХЛІБ"), 1) << tape;
    // The number told is the receipt's.
    ASSERT_GE(l.size(), 15u);
    EXPECT_NE(tape.find("ЧЕК No " + l.substr(8, 7)), std::string::npos) << l << tape;
}

// A reply lost after the printer carried out a command of the receipt, or
// the power cut right then: kvitor asks the printer what it holds, and
// finishes the receipt once, never twice.
INSTANTIATE_TEST_SUITE_P(Faults, LostReplyInsideAReceipt,
                         ::testing::Values(LostReplyCase{"drop 9", false}, LostReplyCase{"drop 11", false},
                                           LostReplyCase{"drop 15", false}, LostReplyCase{"drop 18", false},
                                           LostReplyCase{"drop 20", false}, LostReplyCase{"power 9", true},
                                           LostReplyCase{"power 11", true}, LostReplyCase{"power 18", true},
                                           LostReplyCase{"power 20", true}),
                         [](const ::testing::TestParamInfo<LostReplyCase>& param) {
                             std::string name = param.param.rule;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// kvitor stopped in the middle of a job: at start-up the journal names the
// job, and the printer says what became of it; it is never run again.
class RestartedEngine : public EngineWithPrinter {
protected:
    // The journal as kvitor left it, and the printer as the job left it.
    // `earlierVersion`: the record as versions before this one wrote it, the
    // file's time in the file clock's ticks.
    void Interrupt(JournalRecord::Kind reached, bool open, double paid, bool earlierVersion = false) {
        WriteAll(host.dataFile, Job1251(kExampleJob));
        const std::optional<kvitor::Job> job = ReadJob(host.dataFile);
        ASSERT_TRUE(job);
        InitFPport(1, 19200);
        GetLastReceipt(nullptr, PrinterReply, 0);
        const std::string before = Program.LastReplyText;
        if (open) {
            OpenFiscalReceipt(nullptr, PrinterReply, 0, 1, "5286", 1, -1);
            SaleArticleAndDisplay(nullptr, PrinterReply, 0, -1, 101, 2.0, 0.0, 0.0);
            SaleArticleAndDisplay(nullptr, PrinterReply, 0, -1, 102, 1.0, -10.0, 0.0);
            if (paid > 0) Total(nullptr, PrinterReply, 0, "ГОТІВКА", 'P', paid);
        }
        CloseFPport();
        JournalRecord r;
        r.kind = reached;
        r.identity = job->identity;
        if (earlierVersion)
            r.identity.modified = std::filesystem::last_write_time(host.dataFile).time_since_epoch().count();
        r.documentBefore = before;
        ASSERT_TRUE(AppendJournal(JournalRecord{r}));
        // A new kvitor: the program state as at start-up.
        const double rates0 = Program.TaxRates[0];
        test::StartEngine(host, dir);
        Program.TaxRates[0] = static_cast<std::int32_t>(rates0);
        DeleteLeftoverJobFile();
        EXPECT_TRUE(jobThere()) << "kept until the printer is asked";
        Mark();
        Timer1Timer();
    }
};

TEST_F(RestartedEngine, PaidReceiptIsClosedNotPrintedAgain) {
    RunJob(Job1251(kExampleJob)); // the articles are known to the printer
    const int printed = ReceiptsOnTape(printer.tape(), "");
    Interrupt(JournalRecord::Kind::Paying, true, 50.0);
    EXPECT_EQ(log().rfind("INTERRUPTED=1\r\nPRINTED=", 0), 0u) << log();
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), printed + 1) << printer.tape();
    EXPECT_EQ(Count(printer.tape(), "ЧЕК АНУЛЬОВАНО"), 0);
    const std::vector<std::string> sent = Sent(6);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "53 ГОТІВКА\tP50.00"), 0) << "paid once";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "48 00001,5286,00001,I"), 0) << "never begun again";
    EXPECT_NE(ReadAll(dir.file("kvitor.journal")).find(";PRINTED;"), std::string::npos);
}

// An upgrade in the middle of a job: the new version knows the job by the
// earlier version's record and closes its receipt, never printing it again.
TEST_F(RestartedEngine, AJobInProgressRecordedByAnEarlierVersionIsKnownAfterTheUpgrade) {
    RunJob(Job1251(kExampleJob));
    const int printed = ReceiptsOnTape(printer.tape(), "");
    Interrupt(JournalRecord::Kind::Paying, true, 50.0, true);
    EXPECT_EQ(log().rfind("INTERRUPTED=1\r\nPRINTED=", 0), 0u) << log();
    Timer1Timer();
    Timer1Timer();
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), printed + 1) << printer.tape();
    const std::vector<std::string> sent = Sent(6);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "48 00001,5286,00001,I"), 0) << "never begun again";
}

TEST_F(RestartedEngine, UnpaidReceiptIsCancelledAndTold) {
    RunJob(Job1251(kExampleJob));
    const int printed = ReceiptsOnTape(printer.tape(), "");
    Interrupt(JournalRecord::Kind::Opening, true, 0.0);
    EXPECT_EQ(log(), "INTERRUPTED=1\r\nNOTPRINTED=1\r\n");
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), printed) << printer.tape();
    EXPECT_EQ(Count(printer.tape(), "ЧЕК АНУЛЬОВАНО"), 1);
}

TEST_F(RestartedEngine, JobBegunButNotOpenedIsNotRunAgain) {
    Interrupt(JournalRecord::Kind::Begun, false, 0.0);
    EXPECT_EQ(log(), "INTERRUPTED=1\r\nNOTPRINTED=1\r\n");
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 0) << printer.tape();
}

TEST_F(EngineWithPrinter, UndeletableJobIsNotRunAgainAfterARestart) {
    RemoveJobFile = [](const std::string&) { return false; };
    RunJob(Job1251(kExampleJob));
    EXPECT_NE(log().find("NOTDELETED=1"), std::string::npos) << log();
    // A new kvitor finds the same file: dealt with, per the journal.
    test::StartEngine(host, dir);
    DeleteLeftoverJobFile();
    Timer1Timer();
    Timer1Timer();
    RemoveJobFile = RemoveJobFileFromDisk;
    Timer1Timer();
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 1) << printer.tape();
}

// The journal that kvitor cannot write (here a folder of its name): nothing
// of a job acts before its BEGUN record is on the disk, and a receipt does
// not take a step whose record cannot be written; the job waits, told, and
// goes on by itself once the journal can be written.
TEST_F(EngineWithPrinter, AJobWaitsForItsJournalBeforeAnythingIsDone) {
    const std::string journal = dir.file("kvitor.journal");
    std::filesystem::remove(journal);
    std::filesystem::create_directory(journal);
    RunJob(Job1251(kExampleJob));
    EXPECT_EQ(log(), "JOURNALFAILED=1\r\n");
    EXPECT_TRUE(jobThere());
    EXPECT_TRUE(JobWaiting());
    EXPECT_NE(Engine::instance().snapshot().logProblem.find("kvitor.journal"), std::string::npos)
        << "the operator sees why";
    Timer1Timer();
    EXPECT_TRUE(Sent(0).empty()) << "nothing is sent while it waits";
    std::filesystem::remove(journal);
    Timer1Timer();
    EXPECT_FALSE(JobWaiting());
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 1) << printer.tape();
    EXPECT_TRUE(Engine::instance().snapshot().logProblem.empty());
}

// The same at start-up: a folder in the journal's place is read as no
// journal (it once ended the program), and the job waits for it.
TEST_F(EngineWithPrinter, AFolderInTheJournalsPlaceAtStartUpIsNoJournal) {
    std::filesystem::remove(dir.file("kvitor.journal"));
    std::filesystem::create_directory(dir.file("kvitor.journal"));
    std::filesystem::create_directory(dir.file("kvitor-submitted.job"));
    test::StartEngine(host, dir);
    RunJob(Job1251(kExampleJob));
    EXPECT_EQ(log(), "JOURNALFAILED=1\r\n");
    EXPECT_TRUE(jobThere());
    std::filesystem::remove(dir.file("kvitor.journal"));
    Timer1Timer();
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 1) << printer.tape();
}

TEST_F(EngineWithPrinter, AReceiptStepWaitsForItsJournalRecord) {
    ASSERT_TRUE(printer.control("off 11")); // silent from the first sale
    RunJob(Job1251(kExampleJob));
    ASSERT_EQ(log(), "L26=1\r\nWAITING=1\r\n");
    // The journal becomes unwritable while the job waits for the printer.
    const std::string journal = dir.file("kvitor.journal");
    std::filesystem::rename(journal, dir.file("journal.kept"));
    std::filesystem::create_directory(journal);
    ASSERT_TRUE(printer.control("on"));
    Mark();
    Timer1Timer();
    EXPECT_EQ(log(), "JOURNALFAILED=1\r\n");
    EXPECT_TRUE(jobThere());
    for (const std::string& sent : Sent(0)) {
        EXPECT_NE(sent.substr(0, 3), "48 ") << "no receipt is opened without its record";
        EXPECT_NE(sent.substr(0, 3), "53 ");
    }
    std::filesystem::remove(journal);
    std::filesystem::rename(dir.file("journal.kept"), journal);
    Timer1Timer();
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 1) << printer.tape();
}

// A till copies a prepared job with its time kept (cp -p): at start-up the
// copy looks like the job dealt with before, and is told, not deleted unsaid.
TEST_F(EngineWithPrinter, ACopyOfTheLastJobAtStartUpIsToldAsLeftOver) {
    WriteAll(host.dataFile, Job1251(kExampleJob));
    const auto time = std::filesystem::last_write_time(host.dataFile);
    Timer1Timer();
    ASSERT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    WriteAll(host.dataFile, Job1251(kExampleJob));
    std::filesystem::last_write_time(host.dataFile, time);
    test::StartEngine(host, dir);
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(log(), "LEFTOVER=1\r\n");
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 1) << printer.tape();
}

// A job file found at start-up that the journal has never seen: written
// shortly before the start (a sales program waits for it), it is carried
// out once the tick takes it within STARTJOBAGE of its time; older, or with
// STARTJOBAGE=0, or taken only after its window, it is told as left over.
TEST_F(EngineWithPrinter, AJobWrittenShortlyBeforeTheStartIsCarriedOut) {
    using std::chrono::seconds;
    struct Case {
        const char* name;
        seconds written;  // the file's time, before now
        seconds age;      // STARTJOBAGE
        seconds ageAtTick; // STARTJOBAGE by the time the tick takes it (a printer found late)
        bool printed;
    };
    const Case cases[] = {
        {"just written", seconds(0), seconds(60), seconds(60), true},
        {"written 30 s before", seconds(30), seconds(60), seconds(60), true},
        {"written two hours before", seconds(7200), seconds(60), seconds(60), false},
        {"STARTJOBAGE=0", seconds(0), seconds(0), seconds(0), false},
        {"taken after its window", seconds(30), seconds(60), seconds(10), false},
    };
    int receipts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSettings settings;
        settings.dataFile = host.dataFile;
        const std::string sale = "G;А;МОЛОКО;1;" + std::to_string(receipts + 1) + ".00;0;0;7";
        WriteAll(host.dataFile, Job1251({sale}));
        std::filesystem::last_write_time(host.dataFile, std::filesystem::file_time_type::clock::now() - c.written);
        Engine::instance().reset();
        Engine::instance().setClock(test::TestClock());
        Engine::instance().setHost(&host);
        settings.startJobAge = c.age;
        Engine::instance().configure(settings);
        Engine::instance().setPrinterReady(true);
        Engine::instance().recoverAtStartUp();
        settings.startJobAge = c.ageAtTick;
        Engine::instance().configure(settings);
        Timer1Timer();
        EXPECT_FALSE(jobThere());
        if (c.printed) ++receipts;
        EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), receipts) << printer.tape();
        EXPECT_EQ(log().rfind(c.printed ? "PRINTED=" : "LEFTOVER=1\r\n", 0), 0u) << log();
    }
}

// kvitor stopped in a job, and another job file was written before it
// started again: the interrupted job is settled first, then the other file
// is judged as any file found at start-up.
TEST_F(EngineWithPrinter, AFileBesideAnInterruptedJobIsJudgedByItsTime) {
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh" : "stale");
        // The journal shows a job begun whose file is gone.
        JournalRecord begun;
        begun.identity = {host.dataFile, 40, 1, 99, ""};
        ASSERT_TRUE(AppendJournal(begun));
        WriteAll(host.dataFile, Job1251({"G;А;МОЛОКО;1;3.00;0;0;7"}));
        if (!fresh)
            std::filesystem::last_write_time(host.dataFile,
                                             std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
        const int before = ReceiptsOnTape(printer.tape(), "");
        test::StartEngine(host, dir);
        Timer1Timer(); // the interrupted job, settled with the printer
        EXPECT_TRUE(log().rfind("INTERRUPTED=1", 0) == 0) << log();
        Timer1Timer(); // the other file
        EXPECT_FALSE(jobThere());
        EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), before + (fresh ? 1 : 0)) << printer.tape();
        EXPECT_EQ(log().rfind(fresh ? "PRINTED=" : "LEFTOVER=1\r\n", 0), 0u) << log();
    }
}

TEST_F(EngineWithPrinter, JournalHasOneFinalLineAJob) {
    RunJob(Job1251(kExampleJob));
    RunJob(Job1251({"G;А;МОЛОКО;1;1.00;0;-150;7"}));
    const std::vector<JournalRecord> records = ReadJournal();
    std::vector<std::string> finals;
    for (const JournalRecord& r : records)
        if (!r.inProgress()) finals.push_back(JournalKindName(r.kind) + std::string(" ") + r.failure);
    EXPECT_EQ(finals, (std::vector<std::string>{"PRINTED ", "NOTPRINTED 1:BADNUMBER 7"}));
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(JournalKindName(records[1].kind), std::string("OPENING"));
    EXPECT_FALSE(records[3].receiptNumber.empty() && records[3].kind == JournalRecord::Kind::Printed);
}

// The power cut right after the printer carried out a command that prints
// or moves money outside the receipt, and on again 2 s later, while kvitor
// still waits for the reply: the command is not repeated (the printer has
// forgotten the last SEQ and would carry it out again); it is told with its
// silence, once, on paper once.
struct PowerCutOutsideCase {
    const char* name;
    int command;
    const char* document; // the tape's document kind
    void (*act)(EngineWithPrinter& test);
    const char* told;     // the lines error.log ends with
};

void PrintTo(const PowerCutOutsideCase& c, std::ostream* os) { *os << c.name; }

class PowerCutOutsideTheReceipt : public EngineWithPrinter,
                                  public ::testing::WithParamInterface<PowerCutOutsideCase> {
public:
    void runJob(const std::string& bytes) { RunJob(bytes); }
};

TEST_P(PowerCutOutsideTheReceipt, IsNotCarriedOutTwice) {
    const PowerCutOutsideCase& c = GetParam();
    ASSERT_TRUE(printer.control("power cmd " + std::to_string(c.command)));
    std::thread on([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        printer.control("on");
    });
    c.act(*this);
    on.join();
    const std::vector<fpsim::Event> events = printer.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [&](const fpsim::Event& e) {
                                return e.cmd == c.command && (e.outcome == "executed" || e.outcome == "dropped");
                            }),
              1);
    const std::string tape = printer.tape();
    EXPECT_EQ(Count(tape, std::string("=== BEGIN ") + c.document + " "), 1) << tape;
    const std::string l = log();
    const std::string told = c.told;
    EXPECT_TRUE(l.size() >= told.size() && l.compare(l.size() - told.size(), told.size(), told) == 0) << testing::PrintToString(l);
    EXPECT_FALSE(jobThere());
    // A job's line: uncertain without a receipt, partly after a printed one.
    if (!host.ended.empty())
        EXPECT_EQ(VerdictOf(host.ended.back()),
                  host.ended.back().receipt == JobOutcome::Receipt::Printed ? Verdict::Partly : Verdict::Uncertain);
    else
        EXPECT_TRUE(host.finished.empty() || host.finished.back().noLink);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PowerCutOutsideTheReceipt,
    ::testing::Values(
        PowerCutOutsideCase{"OLine", 70, "CASH-IN",
                            [](EngineWithPrinter& fixture) {
                                static_cast<PowerCutOutsideTheReceipt&>(fixture).runJob(Job1251({"O;250.00;"}));
                            },
                            "FAILED=1\r\nL26=1\r\nSTOP=70\r\n"},
        PowerCutOutsideCase{"OLineAfterAReceipt", 70, "CASH-IN",
                            [](EngineWithPrinter& fixture) {
                                static_cast<PowerCutOutsideTheReceipt&>(fixture).runJob(
                                    Job1251({"G;А;МОЛОКО;1;1.00;0;0;7", "O;250.00;"}));
                            },
                            "FAILED=2\r\nL26=1\r\nSTOP=70\r\n"},
        PowerCutOutsideCase{"CopyLine", 109, "COPY",
                            [](EngineWithPrinter& fixture) {
                                static_cast<PowerCutOutsideTheReceipt&>(fixture).runJob(
                                    Job1251({"G;А;МОЛОКО;1;1.00;0;0;7", "C;1;"}));
                            },
                            "FAILED=2\r\nL26=1\r\nSTOP=109\r\n"},
        PowerCutOutsideCase{"XReport", 69, "X-REPORT", [](EngineWithPrinter&) { N3Click(); },
                            "L26=1\r\nSTOP=69\r\n"},
        PowerCutOutsideCase{"ZeroReceipt", 38, "NONFISCAL", [](EngineWithPrinter&) { N4Click(); },
                            "L26=1\r\nSTOP=38\r\n"},
        PowerCutOutsideCase{"CashDialog", 70, "CASH-IN",
                            [](EngineWithPrinter&) {
                                Program.CashPending = true;
                                Program.ItemPrices[1] = 20;
                                Program.PosCount = 1;
                                Timer1Timer();
                            },
                            "L26=1\r\nSTOP=70\r\n"},
        PowerCutOutsideCase{"ZReport", 69, "Z-REPORT",
                            [](EngineWithPrinter&) {
                                Program.ZReportPending = true;
                                Program.PosCount = 1;
                                Timer1Timer();
                            },
                            "L26=1\r\nSTOP=69\r\n"},
        PowerCutOutsideCase{"PeriodReport", 79, "PERIODICAL-REPORT",
                            [](EngineWithPrinter&) {
                                Program.ZReportPending = true;
                                Program.PeriodReport = true;
                                Program.InputText1 = "010100";
                                Program.InputText2 = "311299";
                                Program.PosCount = 1;
                                Timer1Timer();
                            },
                            "L26=1\r\nSTOP=79\r\n"},
        PowerCutOutsideCase{"ArticlesReport", 111, "ARTICLES-REPORT",
                            [](EngineWithPrinter&) {
                                Program.ArticleReportPending = true;
                                Program.ReportKind = 'P';
                                Program.PosCount = 1;
                                Timer1Timer();
                            },
                            "L26=1\r\nSTOP=111\r\n"}),
    [](const ::testing::TestParamInfo<PowerCutOutsideCase>& param) { return std::string(param.param.name); });

// A job waits with its receipt open on the printer, paid 4.00 in kind D and
// silent at its C payment. The printer answers again before the job looks;
// an operator's operation meanwhile sends nothing and says why, and the job
// then finishes its receipt as written: the rest by cheque, not in cash.
struct OperatorCase {
    const char* name;
    void (*act)();
    ServiceOperation operation;
};

const OperatorCase kOperatorCases[] = {
    {"cancel_the_receipt", [] { N10Click(); }, ServiceOperation::CancelReceipt},
    {"X_report", [] { N3Click(); }, ServiceOperation::XReport},
    {"zero_receipt", [] { N4Click(); }, ServiceOperation::ZeroReceipt},
    {"pending_cash",
     [] {
         Program.CashPending = true;
         Program.ItemPrices[1] = 5;
         RunPendingOperations();
     },
     ServiceOperation::Cash},
};

// Each case a test of its own: each waits for a silent printer for real.
class OperatorsOperationsWaitForAJobsOpenReceipt : public EngineWithPrinter,
                                                   public ::testing::WithParamInterface<OperatorCase> {};

TEST_P(OperatorsOperationsWaitForAJobsOpenReceipt, NothingIsSentAndTheJobPaysAsWritten) {
    const OperatorCase& c = GetParam();
    RunJob(Job1251({"G;А;МОЛОКО;1;10.00;0;0;7"})); // the article is known from now on
    // 74, 107 R7, 107 C7, 74, 113, 48, 74, 52, 74, 51, 74, 74, 53 D, 74, 74, 53 C
    ASSERT_TRUE(printer.control("off 16"));
    RunJob(Job1251({"G;А;МОЛОКО;1;10.00;0;0;7", "I;;D;4.00;", "I;;C;;"}));
    ASSERT_TRUE(JobWaiting());
    ASSERT_TRUE(printer.control("on"));
    Mark();
    host.finished.clear();
    c.act();
    EXPECT_TRUE(printer.waitForEvents(mark + 1, std::chrono::milliseconds(300)).size() == mark)
        << "nothing sent while the job's receipt waits";
    ASSERT_EQ(host.finished.size(), 1u);
    EXPECT_EQ(host.finished[0].operation, c.operation);
    EXPECT_EQ(host.finished[0].answered, 0);
    EXPECT_FALSE(host.finished[0].noLink);
    EXPECT_EQ(host.finished[0].statusBytes[2], 1u << 3);
    const std::string before = printer.tape();
    Timer1Timer();
    EXPECT_FALSE(JobWaiting());
    const std::string l = log();
    EXPECT_EQ(l.rfind("PRINTED=", 0), 0u) << l;
    EXPECT_TRUE(CleanLog(l)) << l;
    const std::string tape = printer.tape().substr(before.size());
    EXPECT_EQ(Count(tape, "C = 6.00"), 1) << tape;
    EXPECT_EQ(Count(tape, "P = 6.00"), 0) << tape;
    Program.CashPending = false;
}

INSTANTIATE_TEST_SUITE_P(Operations, OperatorsOperationsWaitForAJobsOpenReceipt, ::testing::ValuesIn(kOperatorCases),
                         [](const ::testing::TestParamInfo<OperatorCase>& p) { return std::string(p.param.name); });

// --- The paper runs out while a job goes on.

// Holds the reply to the printer's `nth` request from now, puts the paper
// out while it is held, then lets the reply go: every request after it
// meets a printer without paper.
class PaperOut {
public:
    PaperOut(fpsim::FpsimProcess& printer, const std::string& strike) : printer_(printer) {
        const size_t before = printer.events().size();
        ok_ = printer.control("hold " + strike);
        thread_ = std::thread([this, before] {
            for (int i = 0; i < 500; ++i) {
                const std::vector<fpsim::Event> events = printer_.events();
                for (size_t k = before; k < events.size(); ++k)
                    if (events[k].fault == "hold") {
                        printer_.control("paper out");
                        printer_.control("release");
                        return;
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~PaperOut() { thread_.join(); }
    bool ok() const { return ok_; }

private:
    fpsim::FpsimProcess& printer_;
    std::thread thread_;
    bool ok_ = false;
};

// The paper runs out once the articles are programmed: the printer's own
// refusal is told at the receipt's line, not a silence at the 113.
TEST_F(EngineWithPrinter, PaperOutBeforeTheReceiptIsToldByThePrinterStatus) {
    {
        PaperOut paper(printer, "6"); // the 74 after the last article meets no paper
        ASSERT_TRUE(paper.ok());
        RunJob(Job1251(kExampleJob));
    }
    EXPECT_EQ(log(), "NOTPRINTED=1\r\nFAILED=1\r\nS0,5=1\r\nS2,0=1\r\nS4,1=1\r\nS4,2=1\r\n");
    EXPECT_FALSE(jobThere());
    EXPECT_FALSE(JobWaiting());
    for (const std::string& sent : Sent(7)) EXPECT_NE(sent.substr(0, 3), "48 ") << "no receipt opened";
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 0) << printer.tape();
}

// The paper runs out inside the receipt: the printer answers and refuses
// to print. The job waits, told by the printer's status, asking it once a
// look, and its receipt is finished as written once paper is loaded.
TEST_F(EngineWithPrinter, PaperOutInsideAReceiptWaitsForPaper) {
    struct Case {
        const char* name;
        std::vector<std::string> job;
        const char* strike; // the request before the one that meets no paper
        const char* paid;   // the tape's payment line
    };
    const std::vector<std::string> split = {"G;А;МОЛОКО;1;10.00;0;0;7", "I;;D;4.00;", "I;;C;;"};
    const Case cases[] = {
        {"a sale", kExampleJob, "10", "P = 50.00"},
        {"the subtotal", kExampleJob, "14", "P = 50.00"},
        {"the payment", kExampleJob, "17", "P = 50.00"},
        {"the close", kExampleJob, "19", "P = 50.00"},
        {"the second payment", split, "15", "C = 6.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = printer.tape();
        {
            PaperOut paper(printer, c.strike);
            ASSERT_TRUE(paper.ok());
            RunJob(Job1251(c.job));
        }
        const std::string waiting = "S0,5=1\r\nS2,0=1\r\nS2,3=1\r\nS4,1=1\r\nS4,2=1\r\nWAITING=1\r\n";
        EXPECT_EQ(log(), waiting);
        EXPECT_TRUE(jobThere());
        ASSERT_TRUE(JobWaiting());
        ASSERT_TRUE(WaitingJobOutcome());
        EXPECT_EQ(WaitingJobOutcome()->receipt, JobOutcome::Receipt::Unresolved);
        // Still no paper: one look is a probe and a status request, nothing that prints.
        Mark();
        Timer1Timer();
        EXPECT_EQ(Sent(2), (std::vector<std::string>{"74 W", "74 W"}));
        EXPECT_EQ(log(), waiting);
        EXPECT_TRUE(JobWaiting());
        ASSERT_TRUE(printer.control("paper in"));
        Timer1Timer();
        EXPECT_FALSE(JobWaiting());
        EXPECT_FALSE(jobThere());
        const std::string l = log();
        EXPECT_EQ(l.rfind("PRINTED=", 0), 0u) << l;
        EXPECT_TRUE(CleanLog(l)) << l;
        const std::string tape = printer.tape().substr(before.size());
        EXPECT_EQ(ReceiptsOnTape(tape, ""), 1) << tape;
        EXPECT_EQ(Count(tape, c.paid), 1) << "paid once, as written: " << tape;
        Mark();
    }
}


// A job without a file (the HTTP interface) paid 4.00 by card, then kvitor
// stopped before its cheque payment: started again, it reads the job's kept
// bytes and pays the rest by cheque, as the job says, not in cash.
TEST_F(EngineWithPrinter, AnInterruptedJobWithoutAFileIsPaidInItsOwnKinds) {
    RunJob(Job1251({"G;А;МОЛОКО;1;10.00;0;0;7"})); // the article is known from now on
    // 74, 107 R7, 107 C7, 74, 113, 48, 74, 52, 74, 51, 74, 74, 53 D, 74, 74, 53 C
    ASSERT_TRUE(printer.control("off 16"));
    RunSubmittedJob(Job1251({"G;А;МОЛОКО;1;10.00;0;0;7", "I;;D;4.00;", "I;;C;;"}), "paid-into");
    ASSERT_TRUE(JobWaiting());
    // kvitor stops here; a new one starts with the printer on again.
    const double rates0 = Program.TaxRates[0];
    test::StartEngine(host, dir);
    Program.TaxRates[0] = static_cast<std::int32_t>(rates0);
    ASSERT_TRUE(printer.control("on"));
    Timer1Timer();
    EXPECT_FALSE(JobWaiting());
    const std::string tape = printer.tape(); // a receipt reaches the tape whole, at its close
    EXPECT_EQ(ReceiptsOnTape(tape, ""), 2) << tape;
    EXPECT_EQ(Count(tape, "D = 4.00"), 1) << tape;
    EXPECT_EQ(Count(tape, "C = 6.00"), 1) << tape;
    EXPECT_EQ(Count(tape, "P = 6.00"), 0) << tape;
    ASSERT_FALSE(host.ended.empty());
    EXPECT_EQ(VerdictOf(host.ended.back()), Verdict::CarriedOut);
}

// The lines after the receipt each wait for their journal record: with the
// journal unwritable once the receipt is closed, the drawer is not opened
// until the record can be written, and then once.
TEST_F(EngineWithPrinter, ALineAfterTheReceiptWaitsForItsJournalRecord) {
    const std::string journal = dir.file("kvitor.journal");
    ASSERT_TRUE(printer.control("hold cmd 56"));
    std::thread breaker([&] {
        for (int i = 0; i < 5000; ++i) {
            bool held = false;
            for (const fpsim::Event& e : printer.events()) held |= e.cmd == 56;
            if (held) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::filesystem::rename(journal, dir.file("journal.kept"));
        std::filesystem::create_directory(journal);
        printer.control("release");
    });
    RunJob(Job1251({"G;А;МОЛОКО;1;10.00;0;0;7", "I;;P;;", "E"}));
    breaker.join();
    EXPECT_TRUE(JobWaiting());
    EXPECT_TRUE(jobThere());
    EXPECT_NE(log().find("JOURNALFAILED=1"), std::string::npos) << log();
    EXPECT_NE(log().find("PRINTED="), std::string::npos) << log();
    const auto drawerOpened = [&] {
        int n = 0;
        for (const fpsim::Event& e : printer.events()) n += e.cmd == 106;
        return n;
    };
    EXPECT_EQ(drawerOpened(), 0);
    Timer1Timer(); // still unwritable: still waiting
    EXPECT_EQ(drawerOpened(), 0);
    std::filesystem::remove(journal);
    std::filesystem::rename(dir.file("journal.kept"), journal);
    Timer1Timer();
    EXPECT_FALSE(JobWaiting());
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(drawerOpened(), 1);
    EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 1) << printer.tape();
    std::vector<std::string> kinds;
    for (const JournalRecord& r : ReadJournal()) kinds.push_back(JournalKindName(r.kind));
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], "LINE");
    EXPECT_EQ(kinds.back(), "PRINTED");
}

// A sales program that writes its job file in two goes (it opens the file
// again to add lines while kvitor already runs the first part): no part of
// the job prints alone, and its first part never prints a second time.
class JobFileWrittenInTwoGoes : public EngineWithPrinter {
protected:
    // Appends `more` to the job file (or writes `instead` in its place) once
    // the printer has received a request with the code `command` (from the
    // mark on), while the job runs.
    std::thread AppendWhenSent(int command, std::string more, std::string instead = {}) {
        return std::thread([this, command, more = std::move(more), instead = std::move(instead)] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                const std::vector<fpsim::Event> events = printer.events();
                for (size_t i = mark; i < events.size(); ++i) {
                    if (events[i].cmd != command) continue;
                    if (!instead.empty()) {
                        WriteAll(host.dataFile, instead);
                        return;
                    }
                    std::ofstream out(host.dataFile, std::ios::binary | std::ios::app);
                    out << more;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
};

TEST_F(JobFileWrittenInTwoGoes, LinesAddedBeforeThePaymentCancelTheReceiptAndTheWholeJobRuns) {
    // The articles first; the payment and the drawer come while the articles are programmed.
    std::thread writer = AppendWhenSent(107, Job1251({"I;ГОТІВКА;P;50.00;", "E"}));
    RunJob(Job1251({"G;А;МОЛОКО 2.5%;2;12.50;0;0;101", "G;Б;ХЛІБ;1;4.20;0;-10;102", "S;1;0;0;0"}));
    writer.join();
    EXPECT_TRUE(jobThere()) << "the file, now whole, is run at the next tick";
    EXPECT_EQ(ReceiptsOnTape(printer.tape(), ""), 0) << printer.tape();
    Timer1Timer();
    EXPECT_FALSE(jobThere());
    const std::string tape = printer.tape();
    EXPECT_EQ(ReceiptsOnTape(tape, "ХЛІБ"), 1) << tape;
    EXPECT_EQ(Count(tape, "ГОТІВКА P = 50.00"), 1) << tape;
    int drawer = 0;
    for (const fpsim::Event& e : printer.events()) drawer += e.cmd == 106;
    EXPECT_EQ(drawer, 1);
    EXPECT_TRUE(CleanLog(log())) << log();
    EXPECT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
}

TEST_F(JobFileWrittenInTwoGoes, LinesAddedOnceItIsPaidAreToldNotCarriedOutAndNeverRunTheReceiptAgain) {
    std::thread writer = AppendWhenSent(53, Job1251({"G;А;КЕФІР;1;9.00;0;0;103", "E"}));
    RunJob(Job1251({"G;А;МОЛОКО 2.5%;2;12.50;0;0;101", "I;ГОТІВКА;P;50.00;"}));
    writer.join();
    EXPECT_FALSE(jobThere()) << "its first part acted: the file goes with its outcome";
    const std::string told = log();
    EXPECT_NE(told.find("PRINTED="), std::string::npos) << told;
    EXPECT_NE(told.find("FAILED=3\r\nCHANGED=1\r\n"), std::string::npos) << told;
    ASSERT_FALSE(host.ended.empty());
    EXPECT_EQ(VerdictOf(host.ended.back()), Verdict::Partly);
    Timer1Timer();
    const std::string tape = printer.tape();
    EXPECT_EQ(ReceiptsOnTape(tape, "МОЛОКО"), 1) << tape;
    EXPECT_EQ(ReceiptsOnTape(tape, "КЕФІР"), 0) << tape;
}

TEST_F(JobFileWrittenInTwoGoes, AFileReplacedByTheNextJobWhileItRunsIsThatJobsToRun) {
    // Not the same job written further: the next job, run on its own.
    std::thread writer = AppendWhenSent(53, std::string(), Job1251({"G;А;КЕФІР;1;9.00;0;0;103"}));
    RunJob(Job1251({"G;А;МОЛОКО 2.5%;2;12.50;0;0;101", "I;ГОТІВКА;P;50.00;"}));
    writer.join();
    ASSERT_TRUE(jobThere());
    Timer1Timer();
    EXPECT_FALSE(jobThere());
    const std::string tape = printer.tape();
    EXPECT_EQ(ReceiptsOnTape(tape, "МОЛОКО"), 1) << tape;
    EXPECT_EQ(ReceiptsOnTape(tape, "КЕФІР"), 1) << tape;
    EXPECT_TRUE(CleanLog(log())) << log();
}

} // namespace
} // namespace kvitor
