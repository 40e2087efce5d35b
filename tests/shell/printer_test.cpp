// The windows against the virtual printer fpsim on a pseudo-terminal: the
// start-up check, the start-up step, and the tray menu's operations as far
// as the printer sees them.
#include "engine.h"
#include "forms/forms.h"
#include "fpsim_process.h"
#include "headless/headless.h"
#include "program_state.h"
#include "shell_support.h"

#include <gtest/gtest.h>

using namespace kvitor;
using shelltest::Exists;
using shelltest::TempDir;
using shelltest::WriteAll;

namespace {

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program = ProgramState{};
        ASSERT_TRUE(printer.start()) << printer.error();
        SetPortDevice(1, "/nonexistent/kvitor-test-port");
    }
    void TearDown() override
    {
        kvitor_.reset();
        SetPortDevice(1, nullptr);
        SetPortDevice(2, nullptr);
    }
    // kvitor.ini naming the printer's pseudo-terminal as the port.
    Kvitor& start(const std::string& moreIni = "")
    {
        WriteAll(dir / "kvitor.ini", "[INIT]\nPORT=" + printer.slavePath() + "\nDATAFILE=" + (dir / "out.txt") +
                                         "\nWIN=1\n" + moreIni);
        kvitor_ = std::make_unique<Kvitor>(backend, platform);
        return *kvitor_;
    }
    TForm1& f1() { return *kvitor_->form1; }
    TForm2& f2() { return *kvitor_->form2; }
    // Commands the printer received, in order.
    std::vector<int> commands() const
    {
        std::vector<int> out;
        for (const auto& e : printer.events())
            out.push_back(e.cmd);
        return out;
    }
    const fpsim::Event* last(int cmd) const
    {
        static std::vector<fpsim::Event> events;
        events = printer.events();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->cmd == cmd)
                return &*it;
        return nullptr;
    }
    // Through the start-up step into the tray, polling.
    void intoTheTray()
    {
        ASSERT_TRUE(f1().Timer2.enabled());
        f1().Timer2.fire();
    }

    TempDir dir;
    fpsim::FpsimProcess printer;
    ui::HeadlessBackend backend;
    ui::HeadlessPlatform platform{dir.path() + "/"};
    std::unique_ptr<Kvitor> kvitor_;
};

TEST_F(PrinterTest, AnsweringPrinterThenTheStartUpStep)
{
    start();
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    EXPECT_TRUE(Program.PrinterReady);
    EXPECT_TRUE(f1().Timer2.enabled());
    EXPECT_FALSE(f1().Timer1.enabled());
    const auto first = printer.events();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].cmd, 90);
    EXPECT_EQ(first[0].data, "1");

    f1().show();
    f1().Timer2.fire();
    EXPECT_TRUE(kvitor_->app.minimised());
    EXPECT_FALSE(f1().visible());
    EXPECT_TRUE(f1().mdTray1.active());
    EXPECT_FALSE(f1().Timer2.enabled());
    EXPECT_TRUE(f1().Timer1.enabled());
    EXPECT_EQ(commands(), (std::vector<int>{90, 97}));
    int rates = 0;
    for (int r : Program.TaxRates)
        rates += r;
    EXPECT_GT(rates, 0) << "the tax rates come from the printer's reply";
}

TEST_F(PrinterTest, SilentPrinterAtStart)
{
    ASSERT_TRUE(printer.control("off"));
    start();
    EXPECT_EQ(f1().Label4.text(), kStatusNoPrinter);
    EXPECT_FALSE(Program.PrinterReady);
    EXPECT_FALSE(f1().Timer2.enabled());
    // A job written later is never taken: no timer runs.
    WriteAll(dir / "out.txt", "X\r\n");
    f1().Timer1.fire();
    EXPECT_TRUE(Exists(dir / "out.txt"));
}

TEST_F(PrinterTest, LeftoverJobIsNeverCarriedOut)
{
    WriteAll(dir / "out.txt", "X\r\n");
    start();
    EXPECT_FALSE(Exists(dir / "out.txt"));
    EXPECT_EQ(commands(), (std::vector<int>{90}));
}

// A copy refused at start-up (the port held by another program, or the data
// file served by another kvitor on another port) sends nothing at all: not
// at start-up, not from the tray menu (the X report, the zero receipt and
// cancelling the receipt run at once in a copy that holds the port), not at
// a tick. Each operation shows why instead.
struct RefusedCase {
    const char* name;
    bool portHeld;
    const char* status;
};

class RefusedCopy : public PrinterTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCopy, SendsNothingAndSaysWhy)
{
    const RefusedCase& c = GetParam();
    if (c.portHeld)
        platform.heldPorts.insert("2:" + printer.slavePath());
    else
        platform.heldDataFiles.insert(dir / "out.txt");
    WriteAll(dir / "out.txt", "X\r\n"); // the other copy's job
    start();
    EXPECT_FALSE(f1().holdsPort());
    EXPECT_EQ(f1().Label4.text(), c.status);
    // The port leads to the printer, as COM2 would on the shop's computer.
    SetPortDevice(2, printer.slavePath().c_str());
    f1().MnmzHide(); // into the tray by hand, as an operator may
    for (const char* item : {"N3", "N4", "N10", "Z1", "N8", "N9", "N11"}) {
        SCOPED_TRACE(item);
        f1().Label4.setText("");
        f1().PopupMenu1.userChoose(item);
        EXPECT_EQ(f1().Label4.text(), c.status);
        EXPECT_FALSE(f2().visible()) << "no dialog for an operation that will not run";
    }
    f1().Timer1.fire();
    EXPECT_TRUE(printer.events().empty()) << "the refused copy talked to the printer";
    EXPECT_TRUE(Exists(dir / "out.txt")) << "the other copy's job must stay";
}

INSTANTIATE_TEST_SUITE_P(Locks, RefusedCopy,
                         ::testing::Values(RefusedCase{"port_held", true, kStatusPortTaken},
                                           RefusedCase{"data_file_served_by_another_copy", false, kStatusDataFileTaken}),
                         [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

TEST_F(PrinterTest, XReportFromTheMenu)
{
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N3");
    const fpsim::Event* x = last(69);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->data, "5286,2");
}

TEST_F(PrinterTest, DailyZReportWaitsForTheTick)
{
    start();
    intoTheTray();
    const std::size_t before = printer.events().size();
    f1().PopupMenu1.userChoose("Z1");
    f2().Button1.userClick();
    EXPECT_EQ(printer.events().size(), before) << "nothing before the tick";
    f1().Timer1.fire();
    const fpsim::Event* z = last(69);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->data, "5286,0");
    const fpsim::Event* del = last(107);
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->data, "DA,5286");
    EXPECT_FALSE(Program.ZReportPending);
}

TEST_F(PrinterTest, ZReportAnsweredNoSendsNothing)
{
    start();
    intoTheTray();
    const std::size_t before = printer.events().size();
    f1().PopupMenu1.userChoose("Z1");
    f2().Button2.userClick();
    f1().Timer1.fire();
    EXPECT_EQ(printer.events().size(), before);
}

TEST_F(PrinterTest, PeriodReportByDates)
{
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("Z1");
    f2().cbPeriod.userClick();
    f2().StartDate.userSetText("01.12.2024");
    f2().EndDate.userSetText("21.12.2024");
    f2().Button1.userClick();
    f1().Timer1.fire();
    const fpsim::Event* report = last(79);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->data, "5286,011224,211224");
    EXPECT_EQ(last(107), nullptr) << "a periodical report deletes no articles";
}

TEST_F(PrinterTest, DateAndTime)
{
    platform.clock = {2024, 12, 21, 9, 5, 7};
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N8");
    f2().Button1.userClick();
    f1().Timer1.fire();
    const fpsim::Event* set = last(61);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->data, "21-12-24 09:05:07");
}

struct CashCase {
    const char* typed;
    const char* sent; // nullptr: nothing is sent
};

class CashToThePrinter : public PrinterTest, public ::testing::WithParamInterface<CashCase> {};

TEST_P(CashToThePrinter, AmountOfTheDialog)
{
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N9");
    f2().RxCalcEdit1.userSetText(GetParam().typed);
    f2().Button1.userClick();
    f1().Timer1.fire();
    const fpsim::Event* cash = last(70);
    if (GetParam().sent) {
        ASSERT_NE(cash, nullptr);
        EXPECT_EQ(cash->data, GetParam().sent);
    } else {
        EXPECT_EQ(cash, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Amounts, CashToThePrinter,
                         ::testing::Values(CashCase{"150,5", "150.50"}, CashCase{"-20", "-20.00"},
                                           CashCase{"0", nullptr}));

TEST_F(PrinterTest, ArticlesReport)
{
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N11");
    f2().R3.userClick();
    f2().Button1.userClick();
    f1().Timer1.fire();
    const fpsim::Event* report = last(111);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->data, "5286,G");
}

TEST_F(PrinterTest, ConfiguredPasswordReachesTheCommands)
{
    platform.storedPassword = "7312";
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N3");
    const fpsim::Event* x = last(69);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->data, "7312,2");
}

} // namespace
