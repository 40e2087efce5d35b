// FAST=1 against the virtual printer fpsim, a separate process: the same
// jobs give the same "error.log", the same verdicts and the same tape as the
// default command series, with fewer commands; and the printer's article
// records the engine keeps are read again after whatever may have changed
// them or made them uncertain.
#include "engine.h"
#include "engine_fpsim_support.h"
#include "engine_seams.h"
#include "engine_steps.h"
#include "engine_test_support.h"
#include "fpsim_process.h"
#include "kasalink.h"
#include "program_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace kvitor {
namespace {

using test::HeadlessHost;
using test::Job;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Tax groups А, Б, В in code page 1251 ("Код Windows" on).
const std::string kA = "\xC0", kB = "\xC1", kV = "\xC2";

// One kvitor against one printer of its own, FAST=1 or not.
class Side {
public:
    explicit Side(bool fast) : fast_(fast) {
        started_ = printer.start();
        if (!started_) return;
        start();
        EXPECT_TRUE(test::ConnectAsAtStartUp(printer)) << "port 1 leads to the printer";
    }
    ~Side() { SetPortDevice(1, nullptr); }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    // kvitor as after its start: what it knew of the printer is gone, its journal stays.
    void start() {
        test::StartEngine(host, dir);
        EngineSettings settings;
        settings.dataFile = host.dataFile;
        settings.fastReceipts = fast_;
        Engine::instance().configure(settings);
        host.windows = true;
        WaitingProbeInterval = std::chrono::milliseconds(0);
    }
    void run(const std::vector<std::string>& lines) {
        WriteAll(host.dataFile, Job(lines));
        Timer1Timer();
    }
    void dailyZ() {
        Program.ZReportPending = true;
        Program.PosCount = 1; // "Так"
        Timer1Timer();
    }
    std::string log() const { return ReadAll(dir.file("error.log")); }
    // The tape without its dates and times.
    std::string tape() const {
        static const std::regex when("[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
        return std::regex_replace(printer.tape(), when, "DD-MM-YY HH:MM:SS");
    }
    // The requests since `from`, as "code data".
    std::vector<std::string> sentSince(size_t from) const {
        std::vector<std::string> out;
        const std::vector<fpsim::Event> events = printer.events();
        for (size_t i = from; i < events.size(); ++i) out.push_back(std::to_string(events[i].cmd) + " " + events[i].data);
        return out;
    }
    size_t requests() const { return printer.events().size(); }

    fpsim::FpsimProcess printer{{"--baud", "0", "--zero-time"}};
    TempDir dir;
    HeadlessHost host;
    bool started_ = false;

private:
    bool fast_;
};

size_t CountPrefix(const std::vector<std::string>& sent, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(sent.begin(), sent.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

struct Step {
    const char* name;
    std::function<void(Side&)> act;
};

// A day of a shop, from the first receipt to the Z report and on: every
// kind of article decision, refusals, the lines after the receipt, a
// restart and faults of the line.
const std::vector<Step>& ShopDay() {
    static const std::vector<Step> steps = {
        {"the first receipt programs its articles",
         [](Side& s) {
             s.run({"G;" + kA + ";MILK 2.5%;2;12.50;0;0;101", "G;" + kB + ";BREAD;1;4.20;0;-10;102", "S;1;0;0;0",
                    "I;CASH;P;50.00;", "E"});
         }},
        {"one article at a new price", [](Side& s) {
             s.run({"G;" + kA + ";MILK 2.5%;1;13.00;0;0;101", "G;" + kB + ";BREAD;3;4.20;0;0;102"});
         }},
        {"the same articles at the same prices, and the last receipt's number", [](Side& s) {
             s.run({"G;" + kA + ";MILK 2.5%;1;13.00;0;0;101", "G;" + kB + ";BREAD;1;4.20;0;0;102", "Q"});
         }},
        {"a sold article under another name: refused",
         [](Side& s) { s.run({"G;" + kA + ";BATON;1;9.99;0;0;101"}); }},
        {"a sold article of another tax group without a name: refused",
         [](Side& s) { s.run({"G;" + kB + ";;1;1.00;0;0;101"}); }},
        {"no name and the same tax group: sold as the printer holds it",
         [](Side& s) { s.run({"G;" + kA + ";;1;2.00;0;0;101"}); }},
        {"a return receipt", [](Side& s) { s.run({"V;" + kB + ";BREAD;1;4.20;0;0;102"}); }},
        {"one number twice as one product",
         [](Side& s) { s.run({"G;" + kV + ";SALT;1;1.00;0;0;103", "G;" + kV + ";SALT;2;1.00;0;0;103"}); }},
        {"a long name of two printer lines",
         [](Side& s) { s.run({"G;" + kV + ";A NAME OF THIRTY LETTERS, LONG;1;3.00;0;0;104"}); }},
        {"the long name again", [](Side& s) {
             s.run({"G;" + kV + ";A NAME OF THIRTY LETTERS, LONG;1;3.00;0;0;104"});
         }},
        {"out of paper before the receipt: refused",
         [](Side& s) {
             ASSERT_TRUE(s.printer.control("paper out"));
             s.run({"G;" + kA + ";;1;2.00;0;0;101"});
             ASSERT_TRUE(s.printer.control("paper in"));
         }},
        {"paper in: the same job prints", [](Side& s) { s.run({"G;" + kA + ";;1;2.00;0;0;101"}); }},
        {"a damaged reply and a NAK inside the receipt",
         [](Side& s) {
             ASSERT_TRUE(s.printer.control("damage 4"));
             ASSERT_TRUE(s.printer.control("nak 1"));
             s.run({"G;" + kB + ";BREAD;1;4.30;0;0;102", "G;" + kV + ";SALT;1;1.00;0;0;103", "S;1;1;-5;0",
                    "I;CARD;D;1.00;", "I;;P;;"});
         }},
        {"copy, drawer and cash in after the receipt",
         [](Side& s) { s.run({"G;" + kB + ";BREAD;1;4.30;0;0;102", "C;1", "E", "O;100.00"}); }},
        {"kvitor started again", [](Side& s) {
             s.start();
             s.run({"G;" + kB + ";BREAD;1;4.30;0;0;102"});
         }},
        {"the daily Z report", [](Side& s) { s.dailyZ(); }},
        {"after the Z report the number is another product",
         [](Side& s) { s.run({"G;" + kA + ";BATON;1;9.99;0;0;101"}); }},
        {"and again", [](Side& s) { s.run({"G;" + kA + ";BATON;2;9.99;0;0;101"}); }},
    };
    return steps;
}

// What the sales program and the shop see of each step.
struct Seen {
    std::vector<std::string> logs;
    std::vector<Verdict> verdicts;
    std::string tape;
    std::vector<size_t> requests; // by step
};

Seen RunShopDay(bool fast) {
    Seen seen;
    Side side(fast);
    EXPECT_TRUE(side.started_) << side.printer.error();
    if (!side.started_) return seen;
    for (const Step& step : ShopDay()) {
        SCOPED_TRACE(std::string(fast ? "FAST=1: " : "default: ") + step.name);
        const size_t before = side.requests();
        const size_t ended = side.host.ended.size();
        step.act(side);
        seen.logs.push_back(step.name + std::string(":\n") + side.log());
        seen.verdicts.push_back(side.host.ended.size() > ended ? VerdictOf(side.host.ended.back()) : Verdict::CarriedOut);
        seen.requests.push_back(side.requests() - before);
        EXPECT_FALSE(std::filesystem::exists(side.host.dataFile)) << "every job ends";
    }
    seen.tape = side.tape();
    return seen;
}

TEST(FastReceipts, TheSameJobsGiveTheSameLogVerdictAndTapeAsTheDefaultSeries) {
    const Seen plain = RunShopDay(false);
    const Seen fast = RunShopDay(true);
    ASSERT_EQ(plain.logs.size(), ShopDay().size());
    ASSERT_EQ(fast.logs.size(), ShopDay().size());
    for (size_t i = 0; i < plain.logs.size(); ++i) {
        EXPECT_EQ(fast.logs[i], plain.logs[i]);
        EXPECT_EQ(fast.verdicts[i], plain.verdicts[i]) << ShopDay()[i].name;
        EXPECT_LE(fast.requests[i], plain.requests[i]) << ShopDay()[i].name;
    }
    EXPECT_EQ(fast.tape, plain.tape);
    // The receipts did print, refusals among them: the comparison is not of nothing.
    EXPECT_NE(plain.logs[1].find("PRINTED="), std::string::npos) << plain.logs[1];
    EXPECT_NE(plain.logs[3].find("ARTICLE=101,NAME"), std::string::npos) << plain.logs[3];
    EXPECT_NE(plain.logs[10].find("S2,0=1"), std::string::npos) << plain.logs[10];
    size_t plainTotal = 0, fastTotal = 0;
    for (size_t n : plain.requests) plainTotal += n;
    for (size_t n : fast.requests) fastTotal += n;
    EXPECT_LT(fastTotal * 3, plainTotal * 2) << "FAST=1 sends under two thirds of the commands";
}

// Known articles at the prices the printer holds: the receipt's own
// commands, one status request to decide on a receipt left open, the last
// document's number before the opening (for the journal) and after the close.
TEST(FastReceipts, AReceiptOfKnownArticlesSendsOnlyWhatThePrinterNeeds) {
    Side side(true);
    ASSERT_TRUE(side.started_) << side.printer.error();
    const std::vector<std::string> job = {"G;" + kA + ";MILK;2;12.50;0;0;101", "G;" + kB + ";BREAD;1;4.20;0;-10;102",
                                          "S;1;0;0;0", "I;CASH;P;50.00;"};
    side.run(job);
    ASSERT_EQ(side.log().rfind("PRINTED=", 0), 0u) << side.log();
    size_t mark = side.requests();
    side.run(job);
    EXPECT_EQ(side.sentSince(mark),
              (std::vector<std::string>{"74 W", "113 ", "48 00001,5286,00001,I", "52 101*2.000", "52 102*1.000,-10.00",
                                        "51 10", "53 CASH\tP50.00", "56 ", "113 "}));
    EXPECT_EQ(side.log().rfind("PRINTED=", 0), 0u) << side.log();
    // A new price: repriced (107 C) without a read.
    mark = side.requests();
    side.run({"G;" + kA + ";MILK;2;12.60;0;0;101"});
    const std::vector<std::string> sent = side.sentSince(mark);
    EXPECT_EQ(CountPrefix(sent, "107 "), 1u);
    EXPECT_EQ(CountPrefix(sent, "107 C101,12.60,"), 1u);
    EXPECT_EQ(CountPrefix(sent, "74 "), 1u);
    EXPECT_EQ(side.log().rfind("PRINTED=", 0), 0u) << side.log();
}

// What the engine knows of an article is read again (107 R) after whatever
// may have changed the printer's table or made the engine's knowledge
// uncertain; without such an event it is not read.
TEST(FastReceipts, TheArticleIsReadAgainAfterWhatMayHaveChangedIt) {
    Side side(true);
    ASSERT_TRUE(side.started_) << side.printer.error();
    const std::vector<std::string> job = {"G;" + kA + ";MILK;1;5.00;0;0;301"};
    struct Case {
        const char* name;
        std::function<void()> between; // after the job that makes the record known, before the next
        bool readAgain;
    };
    const Case cases[] = {
        {"nothing between: known, not read", [] {}, false},
        {"the daily Z report", [&] { side.dailyZ(); }, true},
        {"a Z report sent by another program on the line",
         [&] {
             InitFPport(1, 19200);
             FiscalClosure(nullptr, PrinterReply, 0, "5286", '0');
             CloseFPport();
         },
         true},
        {"an article command kvitor did not send",
         [&] {
             InitFPport(1, 19200);
             ProgrammingArticle(nullptr, PrinterReply, 0, 0xC1, 301, 2, 1.00, "5286", "OTHER");
             CloseFPport();
         },
         true},
        {"kvitor started again", [&] { side.start(); }, true},
        {"a damaged reply at the job's first request", [&] { ASSERT_TRUE(side.printer.control("damage 1")); }, true},
        {"a NAK at the job's first request", [&] { ASSERT_TRUE(side.printer.control("nak 1")); }, true},
        {"a refusal: a job met the paper out",
         [&] {
             ASSERT_TRUE(side.printer.control("paper out"));
             side.run(job);
             ASSERT_TRUE(side.printer.control("paper in"));
         },
         true},
        {"the power cut at a sale, the job finished once it is back",
         [&] {
             ASSERT_TRUE(side.printer.control("power cmd 52"));
             side.run({"G;" + kB + ";BREAD;1;4.20;0;0;302"});
             ASSERT_TRUE(JobWaiting());
             ASSERT_TRUE(side.printer.control("on"));
             Timer1Timer();
             ASSERT_FALSE(JobWaiting());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        side.run(job); // known from here on
        ASSERT_EQ(side.log().rfind("PRINTED=", 0), 0u) << side.log();
        const size_t mark = side.requests();
        c.between();
        side.run(job);
        EXPECT_EQ(side.log().rfind("PRINTED=", 0), 0u) << side.log();
        const std::vector<std::string> sent = side.sentSince(mark);
        EXPECT_EQ(CountPrefix(sent, "107 R301") > 0, c.readAgain);
    }
    // Every receipt printed once: the jobs of the cases and their first
    // jobs, and the power cut's job of 302 (its receipt cancelled once).
    const std::string tape = side.printer.tape();
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = tape.find(what); at != std::string::npos; at = tape.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("=== BEGIN SALE") - count("ЧЕК АНУЛЬОВАНО"), 2 * std::size(cases) + 1) << tape;
}

} // namespace
} // namespace kvitor
