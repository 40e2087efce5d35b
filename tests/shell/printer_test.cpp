// The windows against the virtual printer fpsim on a pseudo-terminal: the
// start-up check, the start-up step, and the tray menu's operations as far
// as the printer sees them.
#include "engine.h"
#include "forms/forms.h"
#include "fpsim_process.h"
#include "headless/headless.h"
#include "shell_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvitor;
using shelltest::Exists;
using shelltest::TempDir;
using shelltest::WriteAll;

namespace {

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Engine::instance().reset();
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
    // The engine on a thread of its own: waits until it is idle and the
    // actions it posted to the GUI thread have run (and what they gave it).
    void settle()
    {
        for (int round = 0; round < 100; ++round) {
            f1().engineWorker().waitIdle();
            if (backend.runPosted() == 0)
                return;
        }
        ADD_FAILURE() << "the engine and the GUI thread kept giving each other work";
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
    EXPECT_TRUE(Engine::instance().snapshot().printerReady);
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
    for (int r : Engine::instance().snapshot().taxRates)
        rates += r;
    EXPECT_GT(rates, 0) << "the tax rates come from the printer's reply";
}

TEST_F(PrinterTest, SilentPrinterAtStart)
{
    ASSERT_TRUE(printer.control("off"));
    start();
    EXPECT_EQ(f1().Label4.text(), kStatusNoPrinter);
    EXPECT_FALSE(Engine::instance().snapshot().printerReady);
    EXPECT_FALSE(f1().Timer2.enabled());
    // A job written later is never taken: no timer runs.
    WriteAll(dir / "out.txt", "X\r\n");
    f1().Timer1.fire();
    EXPECT_TRUE(Exists(dir / "out.txt"));
}

// Switched off when kvitor started: kvitor asks again at Timer3 and starts
// serving once the printer answers, without the operator's click.
TEST_F(PrinterTest, APrinterSilentAtTheStartIsAskedAgainUntilItAnswers)
{
    ASSERT_TRUE(printer.control("off"));
    start();
    EXPECT_EQ(f1().Label4.text(), kStatusNoPrinter);
    EXPECT_TRUE(f1().Timer3.enabled());
    f1().Timer3.fire();
    EXPECT_FALSE(f1().Timer2.enabled()) << "still silent";
    ASSERT_TRUE(printer.control("on"));
    f1().Timer3.fire();
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    ASSERT_TRUE(f1().Timer2.enabled());
    f1().Timer2.fire();
    EXPECT_TRUE(f1().Timer1.enabled());
    WriteAll(dir / "out.txt", "X\r\n");
    f1().Timer1.fire();
    EXPECT_FALSE(Exists(dir / "out.txt"));
    EXPECT_NE(last(69), nullptr);
}

TEST_F(PrinterTest, LeftoverJobIsNeverCarriedOut)
{
    WriteAll(dir / "out.txt", "X\r\n");
    // Written an hour before the start: stale.
    std::filesystem::last_write_time(dir / "out.txt",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    start();
    EXPECT_FALSE(Exists(dir / "out.txt"));
    EXPECT_EQ(commands(), (std::vector<int>{90}));
}

// A job file that waited for kvitor to start (never begun) is carried out
// at the first tick when it was written at most STARTJOBAGE seconds (60
// unless "kvitor.ini" says otherwise, at most 3600) before; else it is
// deleted unread, as a leftover.
TEST_F(PrinterTest, AJobWrittenShortlyBeforeTheStartIsCarriedOut)
{
    struct Case {
        const char* name;
        const char* ini;
        int writtenBefore; // seconds
        bool carriedOut;
    };
    const Case cases[] = {
        {"just written", "", 0, true},
        {"five minutes before", "", 300, false},
        {"STARTJOBAGE=600, five minutes before", "STARTJOBAGE=600\n", 300, true},
        {"STARTJOBAGE=0", "STARTJOBAGE=0\n", 0, false},
        {"STARTJOBAGE not a number: 60", "STARTJOBAGE=1 min\n", 0, true},
        {"STARTJOBAGE beyond an hour: 60", "STARTJOBAGE=7200\n", 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::instance().reset();
        std::filesystem::remove(dir / "kvitor.journal");
        WriteAll(dir / "out.txt", "X\r\n");
        std::filesystem::last_write_time(dir / "out.txt", std::filesystem::file_time_type::clock::now() -
                                                              std::chrono::seconds(c.writtenBefore));
        const std::size_t before = printer.events().size();
        start(c.ini);
        EXPECT_EQ(Exists(dir / "out.txt"), c.carriedOut) << "kept for the first tick";
        intoTheTray();
        f1().Timer1.fire();
        EXPECT_FALSE(Exists(dir / "out.txt"));
        bool report = false;
        const auto events = printer.events();
        for (std::size_t i = before; i < events.size(); ++i)
            report |= events[i].cmd == 69;
        EXPECT_EQ(report, c.carriedOut);
        kvitor_.reset();
    }
}

// ZUNATTENDED=1: a job's Z line runs the Z report without the dialog; else
// the dialog asks the operator, and the job waits for the answer.
TEST_F(PrinterTest, ZUnattendedRunsAJobsZReportWithoutTheDialog)
{
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "ZUNATTENDED=1" : "absent");
        Engine::instance().reset();
        std::filesystem::remove(dir / "kvitor.journal"); // the job left waiting before is not this run's
        const std::size_t before = printer.events().size();
        start(unattended ? "ZUNATTENDED=1\n" : "");
        intoTheTray();
        WriteAll(dir / "out.txt", "Z\r\n");
        f1().Timer1.fire();
        EXPECT_EQ(f2().visible(), !unattended);
        EXPECT_EQ(Exists(dir / "out.txt"), !unattended) << "the job waits only for an operator it asked";
        std::vector<std::string> sent;
        const auto events = printer.events();
        for (std::size_t i = before; i < events.size(); ++i)
            if (events[i].cmd == 69)
                sent.push_back(events[i].data);
        EXPECT_EQ(sent, unattended ? std::vector<std::string>{"5286,0"} : std::vector<std::string>{});
        const std::string log = shelltest::ReadAll(dir / "error.log");
        EXPECT_EQ(log.find("OPERATOR=1") != std::string::npos, !unattended) << log;
        kvitor_.reset();
        std::filesystem::remove(dir / "out.txt");
    }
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

// error.log that cannot be written (here a folder of that name): the job's
// file stays, and the operator sees why on the status line and in the tray
// tip until the log can be written again.
TEST_F(PrinterTest, UnwritableErrorLogIsShownAndTheJobWaits)
{
    std::filesystem::create_directory(dir / "error.log");
    start();
    intoTheTray();
    WriteAll(dir / "out.txt", "E\r\n");
    f1().Timer1.fire();
    EXPECT_TRUE(Exists(dir / "out.txt")) << "the job must wait";
    EXPECT_EQ(f1().Label4.text().rfind("Завдання чекає: ", 0), 0u) << f1().Label4.text();
    EXPECT_NE(f1().mdTray1.text().find("Завдання чекає: "), std::string::npos) << f1().mdTray1.text();
    for (const auto& e : printer.events())
        EXPECT_NE(e.cmd, 106) << "the drawer opened although no outcome can be logged";
    std::filesystem::remove(dir / "error.log");
    f1().Timer1.fire();
    f1().Timer1.fire();
    EXPECT_FALSE(Exists(dir / "out.txt"));
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    EXPECT_EQ(f1().mdTray1.text().find("Завдання чекає"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "error.log"));
}

// Another program (another user's) listens on the HTTP port before kvitor
// starts: kvitor cannot serve there, and a till that does not know would
// send that program its token. The operator is told on the status line, in
// the tray icon's tip for as long as it lasts, and once in a tray message.
TEST_F(PrinterTest, AnHttpPortTakenByAnotherProgramIsToldLoudly)
{
    const int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(squatter, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(squatter, 4), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(::getsockname(squatter, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const std::string port = std::to_string(ntohs(at.sin_port));

    start("[HTTP]\nON=1\nPORT=" + port + "\n");
    EXPECT_EQ(f1().httpInterface(), nullptr);
    EXPECT_EQ(f1().Label4.text().rfind(kStatusHttpOff, 0), 0u) << f1().Label4.text();
    EXPECT_NE(f1().Label4.text().find("127.0.0.1:" + port + ": Address already in use !!!"), std::string::npos)
        << f1().Label4.text();
    EXPECT_NE(f1().mdTray1.text().find(kStatusHttpOff), std::string::npos) << f1().mdTray1.text();
    intoTheTray();
    EXPECT_NE(f1().mdTray1.text().find(kStatusHttpOff), std::string::npos) << f1().mdTray1.text();
    EXPECT_EQ(f1().mdTray1.messageCount(), 1);
    EXPECT_EQ(f1().mdTray1.messageText().rfind(kStatusHttpOff, 0), 0u) << f1().mdTray1.messageText();
    f1().Timer1.fire();
    EXPECT_NE(f1().mdTray1.text().find(kStatusHttpOff), std::string::npos) << "still told after a tick";
    f1().MnmzHide();
    EXPECT_EQ(f1().mdTray1.messageCount(), 1) << "the message once, the tip for as long as it lasts";
    ::close(squatter);
}

// The engine on a thread of its own, as in the real program. While the
// printer holds back its reply to the X report, the GUI thread goes on: the
// cash dialog opens at once and takes its answer, and a tick is given; they
// wait behind the X report. Once the printer answers, the report ends, then
// the tick books the cash, and the window tells both.
TEST_F(PrinterTest, OnItsOwnThreadTheEngineTakesTheWindowsWorkInTurn)
{
    backend.engineThread = true;
    start();
    settle();
    intoTheTray();
    settle();
    ASSERT_TRUE(f1().Timer1.enabled());
    ASSERT_TRUE(printer.control("hold cmd 69"));
    f1().PopupMenu1.userChoose("N3");
    bool held = false;
    for (int i = 0; i < 200 && !held; ++i) {
        for (const auto& e : printer.events())
            held = held || (e.cmd == 69 && e.fault == "hold");
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(held) << "the X report reached the printer, which holds its reply";

    f1().PopupMenu1.userChoose("N9");
    EXPECT_TRUE(f2().visible()) << "the cash dialog opens while the printer holds its reply";
    f2().RxCalcEdit1.userSetText("25");
    f2().Button1.userClick();
    EXPECT_FALSE(f2().visible());
    f1().Timer1.fire();
    EXPECT_EQ(last(70), nullptr) << "the cash operation waits for the X report";

    ASSERT_TRUE(printer.control("release"));
    settle();
    const std::vector<int> sent = commands();
    const auto x = std::find(sent.begin(), sent.end(), 69);
    const auto cash = std::find(sent.begin(), sent.end(), 70);
    ASSERT_NE(cash, sent.end()) << "the cash was booked";
    EXPECT_LT(x, cash) << "after the X report";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 69), 1);
    EXPECT_EQ(last(70)->data, "25.00");
    EXPECT_FALSE(f2().visible()) << "the engine's own ask for the dialog found it answered";
    EXPECT_NE(f1().Label6.text().find("Внесення / Вилучення"), std::string::npos) << f1().Label6.text();
    EXPECT_FALSE(Engine::instance().snapshot().cashPending);
}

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
    EXPECT_EQ(last(79), nullptr) << "a daily report is no report of a period";
    EXPECT_FALSE(Engine::instance().snapshot().zReportPending);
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

// The clock dialog's time runs with the computer's clock while the operator
// leaves it alone: "Так" a minute after opening sets the time of "Так". A
// time she typed stays as typed.
TEST_F(PrinterTest, TheClockDialogsTimeRunsUntilTheOperatorTypes)
{
    platform.clock = {2024, 12, 21, 9, 5, 7};
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N8");
    ASSERT_TRUE(f2().Timer1.enabled());
    platform.clock = {2024, 12, 21, 9, 6, 10};
    f2().Timer1.fire();
    EXPECT_EQ(f2().ComboEdit1.text(), " 9:06:10");
    platform.clock = {2024, 12, 21, 9, 6, 12}; // between two ticks
    f2().Button1.userClick();
    EXPECT_FALSE(f2().Timer1.enabled());
    f1().Timer1.fire();
    ASSERT_NE(last(61), nullptr);
    EXPECT_EQ(last(61)->data, "21-12-24 09:06:12");

    f1().PopupMenu1.userChoose("N8");
    f2().ComboEdit1.userSetText("23:59:58");
    platform.clock = {2024, 12, 21, 9, 8, 0};
    f2().Timer1.fire();
    EXPECT_EQ(f2().ComboEdit1.text(), "23:59:58") << "what she typed stays";
    f2().Button1.userClick();
    f1().Timer1.fire();
    EXPECT_EQ(last(61)->data, "21-12-24 23:59:58");
}

// The amount field's text and what reaches the printer, each after an
// earlier cash in of 150,50: the earlier amount is never booked again.
struct CashCase {
    const char* typed;
    const char* sent; // nullptr: nothing is sent
};

class CashToThePrinter : public PrinterTest, public ::testing::WithParamInterface<CashCase> {};

TEST_P(CashToThePrinter, AmountOfTheDialog)
{
    start();
    intoTheTray();
    auto cashIn = [&](const std::string& text) {
        f1().PopupMenu1.userChoose("N9");
        f2().RxCalcEdit1.userSetText(text);
        f2().RxCalcEdit1.userFinishedEditing(); // leaving the field for "Так"
        f2().Button1.userClick();
        f1().Timer1.fire();
    };
    cashIn("150,5");
    const std::size_t before = printer.events().size();
    cashIn(GetParam().typed);
    std::vector<std::string> sent;
    const auto events = printer.events();
    for (std::size_t i = before; i < events.size(); ++i)
        if (events[i].cmd == 70)
            sent.push_back(events[i].data);
    if (GetParam().sent)
        EXPECT_EQ(sent, std::vector<std::string>{GetParam().sent});
    else
        EXPECT_TRUE(sent.empty()) << sent.front();
}

INSTANTIATE_TEST_SUITE_P(Amounts, CashToThePrinter,
                         ::testing::Values(CashCase{"150,5", "150.50"}, CashCase{"-20", "-20.00"},
                                           CashCase{"1 234,5", "1234.50"}, CashCase{"0", nullptr},
                                           CashCase{"", nullptr}, CashCase{"abc", nullptr},
                                           CashCase{"7xyz", nullptr}, CashCase{"0x10", nullptr},
                                           CashCase{"1e3", nullptr}, CashCase{"150,50", "150.50"},
                                           CashCase{"-20,00", "-20.00"}, CashCase{"0,00", nullptr},
                                           CashCase{"1 234,50", "1234.50"},
                                           CashCase{"1\xC2\xA0" "000,00", "1000.00"}, CashCase{"12р", nullptr},
                                           CashCase{"   ", nullptr}, CashCase{"1,2,3", nullptr},
                                           CashCase{"42.5", "42.50"}, CashCase{"+5", "5.00"},
                                           // Beyond what the printer takes, or finer than a kopeck: refused in the dialog.
                                           CashCase{"99999999999", nullptr}, CashCase{"12345678901", nullptr},
                                           CashCase{"-1 000 000 000", nullptr}, CashCase{"0,001", nullptr},
                                           CashCase{"999 999 999,99", "999999999.99"}));

// A cash operation chosen with a Z report asked for in the same dialog: the
// cash operation goes, the Z report does not.
TEST_F(PrinterTest, CashWinsOverAZReport)
{
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N9");
    f1().PopupMenu1.userChoose("Z1");
    f2().RxCalcEdit1.userSetText("25");
    f2().Button1.userClick();
    f1().Timer1.fire();
    const fpsim::Event* cash = last(70);
    ASSERT_NE(cash, nullptr);
    EXPECT_EQ(cash->data, "25.00");
    EXPECT_EQ(last(69), nullptr) << "no Z report";
}

// The clock as the dialog took it, typed by the operator.
struct ClockTakenCase {
    const char* time;
    const char* date;
    const char* sent;
};

class ClockTaken : public PrinterTest, public ::testing::WithParamInterface<ClockTakenCase> {};

TEST_P(ClockTaken, WhatWasTypedIsSet)
{
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N8");
    f2().ComboEdit1.userSetText(GetParam().time);
    f2().ComboEdit1.userFinishedEditing();
    f2().StartDate.userSetText(GetParam().date);
    f2().Button1.userClick();
    EXPECT_FALSE(f2().visible());
    f1().Timer1.fire();
    const fpsim::Event* set = last(61);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->data, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ClockTaken,
                         ::testing::Values(ClockTakenCase{" 9:05:07", "21.12.2024", "21-12-24 09:05:07"},
                                           ClockTakenCase{"23:59:59", "29.02.2024", "29-02-24 23:59:59"},
                                           ClockTakenCase{"23:59:58", "01.02.2025", "01-02-25 23:59:58"},
                                           ClockTakenCase{"9:05:07", "21.12.2024", "21-12-24 09:05:07"}));

// Blanked and malformed clock inputs: "Так" keeps the dialog, "Ні" ends it,
// and the printer's clock is never set.
struct ClockCase {
    const char* time;
    const char* date;
};

class ClockToThePrinter : public PrinterTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockToThePrinter, NothingMalformedIsSent)
{
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N8");
    f2().ComboEdit1.userSetText(GetParam().time);
    f2().StartDate.userSetText(GetParam().date);
    f2().Button1.userClick();
    EXPECT_TRUE(f2().visible());
    f1().Timer1.fire();
    f2().Button2.userClick();
    f1().Timer1.fire();
    EXPECT_EQ(last(61), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ClockToThePrinter,
                         ::testing::Values(ClockCase{"  :  :  ", "21.12.2024"}, ClockCase{"  :04:05", "21.12.2024"},
                                           ClockCase{" 9:  :07", "21.12.2024"}, ClockCase{"09:05:  ", "21.12.2024"},
                                           ClockCase{"24:00:00", "21.12.2024"}, ClockCase{"12:00:61", "21.12.2024"},
                                           ClockCase{"09:05:07", "31.04.2024"}, ClockCase{"09:05:07", "2024-12-21"}));

// The tray icon and its tip follow the printer, by the fault rules of fpsim.
struct StateCase {
    const char* rule;
    PrinterState state;
    const char* tip;
    const char* status; // the status line
};

class TrayStates : public PrinterTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(TrayStates, IconAndTipPerState)
{
    start();
    intoTheTray();
    EXPECT_EQ(f1().mdTray1.text(), "Datecs FP3530T\nготовий до роботи");
    ASSERT_TRUE(printer.control(GetParam().rule));
    f1().Timer3.fire();
    EXPECT_EQ(f1().printerState(), GetParam().state);
    EXPECT_EQ(f1().mdTray1.text(), std::string("Datecs FP3530T\n") + GetParam().tip);
    EXPECT_EQ(f1().mdTray1.icon(), &TrayPicture(GetParam().state));
    // The window says the same (its tray icon is hidden while it is open).
    EXPECT_EQ(f1().Label4.text(), GetParam().status);
    EXPECT_EQ(f1().text(), std::string(kMainCaption) + " — " + GetParam().tip);
    // Mended: the next look shows the printer ready again.
    ASSERT_TRUE(printer.control("clear"));
    f1().Timer3.fire();
    EXPECT_EQ(f1().printerState(), PrinterState::Ready);
    EXPECT_EQ(f1().mdTray1.icon(), &TrayPicture(PrinterState::Ready));
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    EXPECT_EQ(f1().text(), kMainCaption);
}

INSTANTIATE_TEST_SUITE_P(Rules, TrayStates,
                         ::testing::Values(StateCase{"paper out", PrinterState::PaperOut, "закінчився папір",
                                                     "У ЕККА закінчився папір: вставте рулон."},
                                           StateCase{"cover open", PrinterState::CoverOpen, "відкрита кришка принтера",
                                                     "Відкрита кришка принтера ЕККА: закрийте її."},
                                           StateCase{"off", PrinterState::NoLink, "немає зв'язку з ЕККА", kStatusNoPrinter}));

TEST_F(PrinterTest, ReceiptLeftOpenShowsInTheTray)
{
    start();
    intoTheTray();
    // Opened behind kvitor's back; its look at the printer finds it.
    InitFPport(Engine::instance().snapshot().portNumber, 19200);
    OpenNonfiscalReceipt(nullptr, nullptr, 0);
    CloseFPport();
    f1().Timer3.fire();
    EXPECT_EQ(f1().printerState(), PrinterState::ReceiptOpen);
    EXPECT_EQ(f1().mdTray1.text(), "Datecs FP3530T\nзалишився відкритий чек");
    f1().PopupMenu1.userChoose("N10"); // "Обнулити чек"
    EXPECT_EQ(f1().printerState(), PrinterState::Ready);
}

TEST_F(PrinterTest, RefusedOperationIsToldInUkrainian)
{
    start();
    intoTheTray();
    ASSERT_TRUE(printer.control("paper out"));
    f1().PopupMenu1.userChoose("N3"); // "Х - звіт"
    EXPECT_EQ(f1().mdTray1.messageCount(), 1);
    EXPECT_EQ(f1().mdTray1.messageTitle(), "Х - звіт");
    EXPECT_EQ(f1().mdTray1.messageText(), "ЕККА відмовив: закінчився папір.");
    // The status line tells the state; the event line under it what became
    // of the operation, and when.
    EXPECT_EQ(f1().Label4.text(), "У ЕККА закінчився папір: вставте рулон.");
    EXPECT_EQ(f1().Label6.text(), "о 09:05: Х - звіт: ЕККА відмовив: закінчився папір.");
    EXPECT_TRUE(f1().Label6.visible());
    EXPECT_EQ(f1().printerState(), PrinterState::PaperOut);
    ASSERT_TRUE(printer.control("clear"));
    platform.clock = {2024, 12, 21, 9, 7, 0};
    f1().PopupMenu1.userChoose("N3");
    // Carried out: a short confirmation, and the refusal is over.
    EXPECT_EQ(f1().mdTray1.messageCount(), 2);
    EXPECT_EQ(f1().mdTray1.messageText(), "надруковано.");
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    EXPECT_EQ(f1().Label6.text(), "о 09:07: Х - звіт: надруковано.");
    EXPECT_EQ(f1().text(), kMainCaption);
}

TEST_F(PrinterTest, CashOutBeyondTheDrawerIsTold)
{
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("N9");
    f2().RxCalcEdit1.userSetText("-99999");
    f2().Button1.userClick();
    f1().Timer1.fire();
    ASSERT_NE(last(70), nullptr);
    EXPECT_EQ(printer.tape().find("СЛУЖБОВЕ ВИЛУЧЕННЯ"), std::string::npos) << "the printer refused it";
    EXPECT_EQ(f1().mdTray1.messageTitle(), "Внесення / Вилучення");
    EXPECT_EQ(f1().mdTray1.messageText(), "ЕККА відмовив: операція не дозволена зараз.");
}

TEST_F(PrinterTest, FailedJobGetsANotification)
{
    start();
    intoTheTray();
    WriteAll(dir / "out.txt", "G;1\r\n");
    f1().Timer1.fire();
    EXPECT_FALSE(Exists(dir / "out.txt"));
    // A sale line of one semicolon: refused whole.
    EXPECT_EQ(shelltest::ReadAll(dir / "error.log"), "BADLINE=1\r\n");
    EXPECT_EQ(f1().mdTray1.messageCount(), 1);
    EXPECT_NE(f1().mdTray1.messageText().find("error.log"), std::string::npos);
}

TEST_F(PrinterTest, TryAgainWithThePortChosenAfterAFailedStart)
{
    WriteAll(dir / "kvitor.ini", "[INIT]\nPORT=USB\nDATAFILE=" + (dir / "out.txt") + "\n");
    kvitor_ = std::make_unique<Kvitor>(backend, platform);
    EXPECT_EQ(f1().Label4.text(), kStatusNoPrinter);
    EXPECT_TRUE(f1().Button2.visible());
    EXPECT_TRUE(printer.events().empty());
    f1().Port.userSetText(printer.slavePath());
    f1().Button2.userClick();
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    EXPECT_TRUE(Engine::instance().snapshot().printerReady);
    EXPECT_FALSE(f1().Label5.visible());
    EXPECT_FALSE(f1().Button2.visible());
    EXPECT_EQ(f1().height(), 147);
    intoTheTray();
    EXPECT_TRUE(f1().mdTray1.active());
    ASSERT_NE(last(90), nullptr);
}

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
    f1().PopupMenu1.userChoose("N11");
    f2().R2.userClick();
    f2().Button1.userClick();
    f1().Timer1.fire();
    report = last(111);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->data, "5286,P");
}

// A period whose date did not exist is mended in the dialog: the mended
// dates reach the printer.
TEST_F(PrinterTest, PeriodDateMendedIsTaken)
{
    platform.clock = {2024, 12, 21, 10, 0, 0};
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("Z1");
    f2().cbPeriod.userClick();
    f2().EndDate.userSetText("32.12.2024");
    f2().Button1.userClick();
    EXPECT_TRUE(f2().visible());
    f1().Timer1.fire();
    EXPECT_EQ(last(79), nullptr) << "nothing before the dates are mended";
    f2().EndDate.userSetText("31.12.2024");
    f2().Button1.userClick();
    f1().Timer1.fire();
    const fpsim::Event* report = last(79);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->data, "5286,211224,311224");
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

namespace {

// A job whose outcome cannot be written to "error.log" waits with its file
// kept; the tray shows it and says why, until the log can be written.
TEST_F(PrinterTest, JobWaitingShowsInTheTray)
{
    start();
    intoTheTray();
    std::filesystem::remove(dir / "error.log");
    std::filesystem::create_directory(dir / "error.log"); // the log cannot be created
    WriteAll(dir / "out.txt", "X\r\n");
    f1().Timer1.fire();
    EXPECT_TRUE(Exists(dir / "out.txt"));
    EXPECT_EQ(f1().printerState(), PrinterState::JobWaiting);
    EXPECT_EQ(f1().mdTray1.icon(), &TrayPicture(PrinterState::JobWaiting));
    EXPECT_EQ(f1().mdTray1.text().rfind("Datecs FP3530T\nЗавдання чекає: ", 0), 0u) << f1().mdTray1.text();
    std::filesystem::remove(dir / "error.log");
    f1().Timer1.fire();
    EXPECT_EQ(f1().printerState(), PrinterState::Ready);
    EXPECT_EQ(f1().mdTray1.text(), "Datecs FP3530T\nготовий до роботи");
}

} // namespace

namespace {

// What the printer refuses of a confirmed dialog is told after the tick.
TEST_F(PrinterTest, ReversedPeriodIsToldInUkrainian)
{
    start();
    intoTheTray();
    f1().PopupMenu1.userChoose("Z1");
    f2().cbPeriod.userClick();
    f2().StartDate.userSetText("21.12.2024");
    f2().EndDate.userSetText("01.12.2024");
    f2().Button1.userClick();
    f1().Timer1.fire();
    ASSERT_NE(last(79), nullptr);
    EXPECT_EQ(f1().mdTray1.messageTitle(), "Z - звіт за період");
    EXPECT_EQ(f1().mdTray1.messageText().rfind("ЕККА відмовив: ", 0), 0u) << f1().mdTray1.messageText();
}

} // namespace

namespace {

// A receipt of one sale paid in cash, in code page 1251 ("Код Windows" on).
const std::string kReceiptJob = "G;\xC0;BREAD;1;25.00;0;0;102\r\nI;CASH;P;50.00;\r\n";

std::string PrintedNumber(const std::string& log)
{
    const std::size_t at = log.find("PRINTED=");
    return at == std::string::npos ? "" : log.substr(at + 8, log.find('\r', at) - at - 8);
}

// The status line, the tray and the titles show the state now; what became
// of a past job stands apart, with its time, until a later job replaces it.
TEST_F(PrinterTest, StatusLineShowsTheStateNowAndThePastJobWithItsTime)
{
    platform.clock = {2024, 12, 21, 14, 3, 0};
    start();
    intoTheTray();
    ASSERT_TRUE(printer.control("paper out"));
    WriteAll(dir / "out.txt", kReceiptJob);
    f1().Timer1.fire();
    ASSERT_FALSE(Exists(dir / "out.txt"));
    EXPECT_EQ(f1().Label4.text(), "У ЕККА закінчився папір: вставте рулон.");
    EXPECT_EQ(f1().Label6.text().rfind("о 14:03: Завдання не виконано", 0), 0u) << f1().Label6.text();
    EXPECT_EQ(f1().mdTray1.text(), "Datecs FP3530T\nзакінчився папір");
    EXPECT_EQ(f1().text(), std::string(kMainCaption) + " — закінчився папір");

    // Paper in: the state clears at the next look, the past job stays told.
    ASSERT_TRUE(printer.control("paper in"));
    platform.clock = {2024, 12, 21, 14, 6, 0};
    f1().Timer3.fire();
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    EXPECT_EQ(f1().mdTray1.text(), "Datecs FP3530T\nготовий до роботи");
    EXPECT_EQ(f1().mdTray1.icon(), &TrayPicture(PrinterState::Ready));
    EXPECT_EQ(f1().text(), std::string(kMainCaption) + " — помилка о 14:03");
    EXPECT_EQ(f1().Label6.text().rfind("о 14:03: ", 0), 0u) << f1().Label6.text();

    // The next job prints: its word replaces the failure.
    WriteAll(dir / "out.txt", kReceiptJob);
    f1().Timer1.fire();
    ASSERT_FALSE(Exists(dir / "out.txt"));
    const std::string number = PrintedNumber(shelltest::ReadAll(dir / "error.log"));
    ASSERT_FALSE(number.empty()) << shelltest::ReadAll(dir / "error.log");
    EXPECT_EQ(f1().Label6.text(), "о 14:06: Чек " + number + " надруковано.");
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    EXPECT_EQ(f1().text(), kMainCaption);
    EXPECT_EQ(kvitor_->app.title(), kApplicationTitle);
}

// A job whose receipt is open when the printer falls silent waits: shown as
// waiting (not as "no link"), told when it starts waiting and once settled.
TEST_F(PrinterTest, AJobWaitingForASilentPrinterIsShownToldAndSettled)
{
    ManualClock clock;
    Engine::instance().setClock(clock);
    start();
    intoTheTray();
    ASSERT_TRUE(printer.control("off cmd 52")); // silent from the sale on: the receipt is open
    WriteAll(dir / "out.txt", kReceiptJob);
    f1().Timer1.fire();
    ASSERT_TRUE(Engine::instance().snapshot().jobWaiting);
    EXPECT_TRUE(Exists(dir / "out.txt"));
    EXPECT_EQ(f1().printerState(), PrinterState::JobWaiting);
    EXPECT_EQ(f1().mdTray1.icon(), &TrayPicture(PrinterState::JobWaiting));
    EXPECT_EQ(f1().mdTray1.text(), "Datecs FP3530T\nзавдання чекає на ЕККА");
    EXPECT_EQ(f1().Label4.text().rfind("Завдання чекає на ЕККА: немає зв'язку", 0), 0u) << f1().Label4.text();
    EXPECT_EQ(f1().text(), std::string(kMainCaption) + " — завдання чекає на ЕККА");
    ASSERT_EQ(f1().mdTray1.messageCount(), 1);
    EXPECT_EQ(f1().mdTray1.messageText(), f1().Label4.text());
    f1().Timer1.fire();
    EXPECT_EQ(f1().mdTray1.messageCount(), 1) << "told once";

    ASSERT_TRUE(printer.control("on"));
    clock.advance(std::chrono::seconds(10));
    f1().Timer1.fire();
    ASSERT_FALSE(Engine::instance().snapshot().jobWaiting);
    EXPECT_FALSE(Exists(dir / "out.txt"));
    const std::string number = PrintedNumber(shelltest::ReadAll(dir / "error.log"));
    ASSERT_FALSE(number.empty()) << shelltest::ReadAll(dir / "error.log");
    EXPECT_EQ(f1().mdTray1.messageCount(), 2);
    EXPECT_EQ(f1().mdTray1.messageText(), "Чек " + number + " надруковано.");
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    EXPECT_EQ(f1().printerState(), PrinterState::Ready);
}

// "Код Windows" clicked and not saved: the program takes no jobs, and says so
// instead of "ready".
TEST_F(PrinterTest, AHaltedProgramSaysItTakesNoJobs)
{
    start();
    intoTheTray();
    f1().CheckBox1.userClick();
    EXPECT_EQ(f1().Label4.text(), kStatusHalted);
    EXPECT_EQ(f1().printerState(), PrinterState::Halted);
    EXPECT_EQ(f1().mdTray1.text(), "Datecs FP3530T\nзупинено до перезапуску");
    EXPECT_EQ(f1().mdTray1.icon(), &TrayPicture(PrinterState::Halted));
    WriteAll(dir / "out.txt", "X\r\n");
    f1().Timer1.fire();
    f1().Timer3.fire();
    EXPECT_TRUE(Exists(dir / "out.txt"));
    EXPECT_EQ(last(69), nullptr);
    EXPECT_EQ(f1().Label4.text(), kStatusHalted);
    f1().SaveIni.userClick();
    EXPECT_EQ(f1().Label4.text(), kStatusSaved);
    EXPECT_EQ(f1().printerState(), PrinterState::Halted);
}

// Without a notification area the window's and the taskbar's titles carry
// the state, and a failed job brings the window forward.
TEST_F(PrinterTest, WithoutANotificationAreaTheTitlesCarryTheStateAndAFailureComesForward)
{
    backend.notificationArea = false;
    start();
    intoTheTray();
    ASSERT_TRUE(printer.control("cover open"));
    f1().Timer3.fire();
    EXPECT_EQ(f1().text(), std::string(kMainCaption) + " — відкрита кришка принтера");
    EXPECT_EQ(kvitor_->app.title(), std::string(kApplicationTitle) + " — відкрита кришка принтера");
    ASSERT_TRUE(printer.control("cover close"));
    f1().Timer3.fire();
    EXPECT_EQ(f1().text(), kMainCaption);
    EXPECT_EQ(kvitor_->app.title(), kApplicationTitle);

    const int restored = backend.restoreCount;
    WriteAll(dir / "out.txt", "G;1\r\n"); // refused whole
    f1().Timer1.fire();
    EXPECT_FALSE(Exists(dir / "out.txt"));
    EXPECT_GT(backend.restoreCount, restored) << "the window comes forward";
    EXPECT_TRUE(f1().visible());
    EXPECT_EQ(f1().text(), std::string(kMainCaption) + " — помилка о 09:05");
    EXPECT_NE(f1().Label6.text().find("error.log"), std::string::npos) << f1().Label6.text();
}

// A port that could not be opened at the start (an adapter plugged in later)
// is tried again without a click: every few seconds, then less often.
TEST_F(PrinterTest, APortMissingAtTheStartIsTriedAgainQuietlyUntilItOpens)
{
    const std::string link = dir / "printer-link";
    WriteAll(dir / "kvitor.ini", "[INIT]\nPORT=" + link + "\nDATAFILE=" + (dir / "out.txt") + "\nWIN=1\n");
    platform.portChecks[link] = ui::PortCheck::of(ui::PortProblem::Missing);
    kvitor_ = std::make_unique<Kvitor>(backend, platform);
    EXPECT_EQ(f1().Label4.text(), kStatusNoPrinter);
    ASSERT_TRUE(f1().Timer3.enabled()) << "a port that did not open is tried again";
    EXPECT_EQ(f1().Timer3.interval(), 3000);
    for (int i = 0; i < 10; ++i)
        f1().Timer3.fire();
    EXPECT_EQ(f1().Timer3.interval(), 30000) << "less often after a while";
    EXPECT_EQ(f1().mdTray1.messageCount(), 0) << "quietly";
    std::filesystem::create_symlink(printer.slavePath(), link); // plugged in
    f1().Timer3.fire();
    EXPECT_EQ(f1().Label4.text(), kStatusReady);
    ASSERT_TRUE(f1().Timer2.enabled());
    f1().Timer2.fire();
    WriteAll(dir / "out.txt", "X\r\n");
    f1().Timer1.fire();
    EXPECT_FALSE(Exists(dir / "out.txt"));
    EXPECT_NE(last(69), nullptr);
}

// FAST=1 in "kvitor.ini": the receipt asks for the status once, at its
// start; without it, after every step as before.
TEST_F(PrinterTest, FastInTheSettingsLeavesOutTheStatusRequests)
{
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "FAST=1" : "absent");
        Engine::instance().reset();
        std::filesystem::remove(dir / "kvitor.journal");
        const std::size_t before = printer.events().size();
        start(fast ? "FAST=1\n" : "");
        intoTheTray();
        WriteAll(dir / "out.txt", "G;\xC0;MILK;1;1.00;0;0;7\r\n");
        f1().Timer1.fire();
        EXPECT_FALSE(Exists(dir / "out.txt"));
        int statusRequests = 0, sales = 0;
        const auto events = printer.events();
        for (std::size_t i = before; i < events.size(); ++i) {
            statusRequests += events[i].cmd == 74;
            sales += events[i].cmd == 52;
        }
        EXPECT_EQ(sales, 1);
        EXPECT_EQ(statusRequests, fast ? 1 : 7);
        const std::string log = shelltest::ReadAll(dir / "error.log");
        EXPECT_EQ(log.rfind("PRINTED=", 0), 0u) << log;
        kvitor_.reset();
    }
}

} // namespace
