// The printer's working time: what each command prints, feeds and cuts
// (the lines follow from what it puts on the paper), and the time that
// follows from it. No process, no line: the printer's logic alone.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cp1251.h"
#include "printer.h"
#include "work_time.h"

using fpsim::PaperWork;
using fpsim::Printer;

namespace {

using Request = std::pair<int, std::string>; // command code, data (UTF-8)

const Request kOpenSale = {48, "1,5286,1,I"};
const Request kSale = {52, "1*2"};
const Request kPayCash = {53, "\tP0"}; // 0: what is due
const Request kClose = {56, ""};

struct Case {
    const char* name;
    std::vector<Request> before; // brings the printer to the state the command needs
    Request command;
    PaperWork paper; // lines printed, lines fed, cuts
};

// The new printer's header is one line (ВІРТУАЛЬНИЙ ПРИНТЕР FP-3530T) and its
// footer one line (ДЯКУЄМО ЗА ПОКУПКУ); a finished document is fed four lines
// on to the tear-off edge.
const std::vector<Case> kCases = {
    {"status", {}, {74, ""}, {0, 0, 0}},
    {"display text", {}, {100, "HELLO"}, {0, 0, 0}},
    {"open a sale: header, title, cashier", {}, kOpenSale, {3, 0, 0}},
    {"a sale: its line", {kOpenSale}, kSale, {1, 0, 0}},
    {"a sale with a discount: and the discount's line", {kOpenSale}, {52, "1*2,-10.00"}, {2, 0, 0}},
    {"subtotal shown only", {kOpenSale, kSale}, {51, "01"}, {0, 0, 0}},
    {"subtotal printed", {kOpenSale, kSale}, {51, "10"}, {1, 0, 0}},
    {"subtotal printed with a discount", {kOpenSale, kSale}, {51, "10,-5.00"}, {2, 0, 0}},
    {"first payment: sum, payment", {kOpenSale, kSale}, {53, "\tP10.00"}, {2, 0, 0}},
    {"payment with its text and change", {kOpenSale, kSale}, {53, "ГОТІВКА\tP50.00"}, {4, 0, 0}},
    {"second payment: its line only", {kOpenSale, kSale, {53, "\tD10.00"}}, kPayCash, {1, 0, 0}},
    {"close: tax, numbers, footer, date; fed to the edge",
     {kOpenSale, kSale, kPayCash},
     kClose,
     {5, 4, 0}},
    {"free text in the receipt", {kOpenSale}, {54, "ДЯКУЄМО"}, {1, 0, 0}},
    {"cancel: its line, footer, date; fed", {kOpenSale, kSale}, {57, ""}, {3, 4, 0}},
    {"paper advanced three lines", {}, {44, "3"}, {0, 3, 0}},
    {"cut", {}, {45, ""}, {0, 0, 1}},
    {"copy of the last receipt: its printed lines and two КОПІЯ lines",
     {kOpenSale, kSale, kPayCash, kClose},
     {109, "1"},
     {13, 4, 0}},
    {"cash in: header, two lines, footer, date", {}, {70, "100.00"}, {5, 4, 0}},
    {"refused (no receipt open): nothing", {}, kSale, {0, 0, 0}},
};

class WorkTime : public ::testing::TestWithParam<Case> {};

TEST_P(WorkTime, LinesFeedsAndCutsOfTheCommand) {
    const Case& c = GetParam();
    Printer printer;
    ASSERT_EQ(printer.execute(107, fpsim::utf8ToCp1251("PА1,1,12.50,5286,ХЛІБ")).data, "P");
    for (const auto& [cmd, data] : c.before) {
        Printer::Result r = printer.execute(static_cast<uint8_t>(cmd), fpsim::utf8ToCp1251(data));
        ASSERT_EQ(r.status[0] & 0x20, 0) << "step " << cmd << " " << data << " was refused";
    }
    const Printer::Result r =
        printer.execute(static_cast<uint8_t>(c.command.first), fpsim::utf8ToCp1251(c.command.second));
    EXPECT_EQ(r.paper.lines, c.paper.lines);
    EXPECT_EQ(r.paper.feeds, c.paper.feeds);
    EXPECT_EQ(r.paper.cuts, c.paper.cuts);
}

INSTANTIATE_TEST_SUITE_P(Commands, WorkTime, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p)
                                 if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
                                     name += *p;
                             return name.substr(0, 40) + std::to_string(param.index);
                         });

TEST(WorkTimeFigures, TheCommandItsLinesFeedsCutsAndTheKindOfWork) {
    fpsim::WorkTimes t;
    t.commandMs = 10;
    t.printMs = 5;
    t.lineMs = 40;
    t.feedMs = 20;
    t.cutMs = 300;
    t.reportMs = 600;
    EXPECT_EQ(fpsim::workTimeMs(t, Printer::Work::Quick, {}), 10);
    EXPECT_EQ(fpsim::workTimeMs(t, Printer::Work::Print, {5, 4, 0}), 10 + 5 + 5 * 40 + 4 * 20);
    EXPECT_EQ(fpsim::workTimeMs(t, Printer::Work::Print, {0, 0, 1}), 10 + 5 + 300);
    EXPECT_EQ(fpsim::workTimeMs(t, Printer::Work::Report, {20, 4, 0}), 10 + 600 + 20 * 40 + 4 * 20);
    EXPECT_EQ(fpsim::workTimeMs(fpsim::WorkTimes::zero(), Printer::Work::Report, {20, 4, 1}), 0);
}

TEST(WorkTimeFigures, AReportIsChargedForEveryLineItPrints) {
    Printer printer;
    const Printer::Result x = printer.execute(69, "5286,2");
    ASSERT_EQ(x.work, Printer::Work::Report);
    // Title, five tax groups of two lines, the sums and the counts: the
    // lines the tape shows between the document's header and its date.
    EXPECT_GT(x.paper.lines, 20);
    EXPECT_EQ(x.paper.feeds, fpsim::kLinesToTearOff);
}

} // namespace
