// The polling tick where no printer is needed: the gate of PrinterReady, the
// file's size, jobs refused before anything is sent, a port that cannot be
// opened, a job file that cannot be deleted, and the dialog's hold.
#include "engine.h"
#include "engine_seams.h"
#include "engine_test_support.h"
#include "engine_steps.h"
#include "program_state.h"
#include "kasalink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kvitor {
namespace {

using test::HeadlessHost;
using test::Job;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

bool FailRemoval(const std::string&) { return false; }

class TickTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartEngine(host, dir);
        // Port 1 leads nowhere: whatever tries to reach the printer shows as NOPORT=1.
        ASSERT_EQ(SetPortDevice(1, dir.file("no-such-port").c_str()), 0);
        RemoveJobFile = RemoveJobFileFromDisk;
    }
    void TearDown() override {
        RemoveJobFile = RemoveJobFileFromDisk;
        SetPortDevice(1, nullptr);
    }
    std::string log() const { return ReadAll(dir.file("error.log")); }
    bool jobThere() const { return std::filesystem::exists(host.dataFile); }

    TempDir dir;
    HeadlessHost host;
};

TEST_F(TickTest, PrinterSilentAtStartTouchesNothing) {
    Program.PrinterReady = false;
    host.tray = false;
    Program.PosCount = 1;
    Program.CashPending = true;
    WriteAll(host.dataFile, Job({"X"}));
    Timer1Timer();
    EXPECT_TRUE(jobThere());
    EXPECT_TRUE(Program.CashPending);
    EXPECT_EQ(host.calls, std::vector<std::string>{"show"}); // only the window comes back
    EXPECT_FALSE(std::filesystem::exists(dir.file("error.log")));
}

TEST_F(TickTest, FileOfOneByteStays) {
    WriteAll(host.dataFile, "X");
    Timer1Timer();
    Timer1Timer();
    EXPECT_TRUE(jobThere());
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(TickTest, RefusedJobsSendNothingAndNameTheLine) {
    struct Case {
        const char* name;
        std::string job;
        std::string log;
    };
    // 99 sales (as many as a receipt takes) and 902 payment lines: line 1001
    // is the 1001st positioned line.
    std::string tooMany;
    for (int i = 0; i < 99; ++i) tooMany += "G;;;1;1;0;0;1\r\n";
    for (int i = 0; i < 902; ++i) tooMany += "I;;P;;\r\n";
    tooMany += "E\r\n";
    std::string tooManySales;
    for (int i = 0; i < 100; ++i) tooManySales += "G;;;1;1;0;0;1\r\n";
    // 200 display texts are taken; the drawer after them is one line too many.
    std::string tooManyOthers = "G;;;1;1;0;0;1\r\n";
    for (int i = 0; i < 200; ++i) tooManyOthers += "D;TEXT " + std::to_string(i) + "\r\n";
    tooManyOthers += "E\r\n";
    const Case cases[] = {
        {"decimal comma in a quantity", Job({"X", "G;A;MILK;1,5;12.50;0;0;101", "E"}), "BADNUMBER=2,4\r\n"},
        {"trailing space in a price", Job({"G;A;MILK;1;12.50 ;0;0;101"}), "BADNUMBER=1,5\r\n"},
        {"article number with a point", Job({"G;A;MILK;1;1;0;0;101.0"}), "BADNUMBER=1,8\r\n"},
        {"discount kind", Job({"G;A;MILK;1;1;x;0;1"}), "BADNUMBER=1,6\r\n"},
        {"discount", Job({"G;A;MILK;1;1;0;5%;1"}), "BADNUMBER=1,7\r\n"},
        {"subtotal after empty lines", "G;A;M;1;1;0;0;1\r\n\r\n\r\nS;1;0;-5,0;0\r\n", "BADNUMBER=4,4\r\n"},
        {"payment amount", Job({"G;A;M;1;1;0;0;1", "I;CASH;P;50.00 UAH;"}), "BADNUMBER=2,4\r\n"},
        {"cash amount", Job({"O;250,00;"}), "BADNUMBER=1,2\r\n"},
        {"LF line ends make one line", "G;A;MILK;1;1.00;0;0;7\nE\n", "BADNUMBER=1,8\r\n"},
        {"1001 positioned lines", tooMany, "TOOMANYLINES=1001\r\n"},
        {"100 sales, one more than a receipt takes", tooManySales, "TOOMANYLINES=100\r\n"},
        {"201 lines that take no position", tooManyOthers, "TOOMANYLINES=202\r\n"},
        {"no line of a known kind", Job({"#1", "1;2;3", "C;1"}), "NOJOB=1\r\n"},
        {"a sale line of four semicolons", Job({"G;A;MILK;1;1.00;0;0;7", "G;A;MILK;1;12.50", "E"}), "BADLINE=2\r\n"},
        {"only sale lines of four semicolons", Job({"G;A;MILK;1;12.50", "E"}), "BADLINE=1\r\n"},
        {"a payment line of five semicolons", Job({"G;A;MILK;1;1.00;0;0;7", "I;CASH;C;;;"}), "BADLINE=2\r\n"},
        {"a payment line of three semicolons", Job({"G;A;MILK;1;1.00;0;0;7", "I;CASH;C;"}), "BADLINE=2\r\n"},
        {"a subtotal line of six semicolons", Job({"G;A;MILK;1;1.00;0;0;7", "S;1;0;0;0;;"}), "BADLINE=2\r\n"},
        {"a cash line of one semicolon", Job({"O;250.00"}), "BADLINE=1\r\n"},
        {"a payment without a sale", Job({"S;1;0;0;0", "I;CASH;P;;"}), "BADLINE=1\r\n"},
        {"quantity 0", Job({"G;A;MILK;0;1.00;0;0;7"}), "BADNUMBER=1,4\r\n"},
        {"quantity that rounds to 0", Job({"G;A;MILK;0.0004;1.00;0;0;7"}), "BADNUMBER=1,4\r\n"},
        {"negative quantity", Job({"G;A;MILK;-1;1.00;0;0;7"}), "BADNUMBER=1,4\r\n"},
        {"price 0", Job({"G;A;MILK;1;;0;0;7"}), "BADNUMBER=1,5\r\n"},
        {"discount above 99.99 percent", Job({"G;A;MILK;1;1.00;0;-100;7"}), "BADNUMBER=1,7\r\n"},
        {"article number 0", Job({"G;A;MILK;1;1.00;0;0;0"}), "BADNUMBER=1,8\r\n"},
        {"article number above 99999", Job({"G;A;MILK;1;1.00;0;0;100000"}), "BADNUMBER=1,8\r\n"},
        {"subtotal surcharge of 120 percent", Job({"G;A;MILK;1;1.00;0;0;7", "S;1;0;120;0"}), "BADNUMBER=2,4\r\n"},
        {"negative payment", Job({"G;A;MILK;1;1.00;0;0;7", "I;CASH;P;-5;"}), "BADNUMBER=2,4\r\n"},
        {"payment that rounds to 0", Job({"G;A;MILK;1;1.00;0;0;7", "I;CARD;D;0.004;"}), "BADNUMBER=2,4\r\n"},
        {"blank lines, then Ctrl-Z before a line", "  \r\n\t\r\n\x1A" "E\r\n", "NOJOB=1\r\n"},
    };
    for (const Case& c : cases) {
        WriteAll(host.dataFile, c.job);
        host.calls.clear();
        Timer1Timer();
        EXPECT_EQ(log(), c.log) << c.name;
        EXPECT_FALSE(jobThere()) << c.name;
        EXPECT_EQ(host.calls, (std::vector<std::string>{"timer off", "timer on"})) << c.name;
        EXPECT_FALSE(Program.CashPending) << c.name;
        EXPECT_EQ(Program.PosCount, 0) << c.name;
    }
}

TEST_F(TickTest, MalformedNumbersInSkippedLinesDoNotMatter) {
    // Lines of no kind kvitor knows, and a C line of one semicolon, are not read at all.
    WriteAll(host.dataFile, Job({"#G;A;MILK;1,5;x", "C;1,5", "E"}));
    Timer1Timer();
    EXPECT_EQ(log(), "FAILED=3\r\nNOPORT=1\r\n"); // the drawer was tried
    EXPECT_FALSE(jobThere());
}

TEST_F(TickTest, PortThatCannotBeOpenedStopsTheJob) {
    WriteAll(host.dataFile, Job({"D;HELLO", "G;A;MILK;1;12.50;0;0;101", "C;1;", "E", "Q"}));
    Timer1Timer();
    // The display line failed first; the receipt was then not begun.
    EXPECT_EQ(log(), "NOTPRINTED=1\r\nFAILED=1\r\nNOPORT=1\r\n");
    EXPECT_FALSE(jobThere());
    EXPECT_EQ(Program.PosCount, 0);
    EXPECT_FALSE(Program.SaleLinesSeen);
    EXPECT_EQ(host.calls.back(), "timer on");
}

TEST_F(TickTest, JobIsNotCarriedOutTwiceWhenItsFileStays) {
    RemoveJobFile = FailRemoval;
    WriteAll(host.dataFile, Job({"E"}));
    Timer1Timer();
    EXPECT_EQ(log(), "FAILED=1\r\nNOPORT=1\r\nNOTDELETED=1\r\n");
    EXPECT_TRUE(jobThere());

    // The same file at later ticks: not run again, the deletion tried again.
    std::filesystem::remove(dir.file("error.log"));
    host.calls.clear();
    Timer1Timer();
    Timer1Timer();
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("error.log")));
    EXPECT_TRUE(jobThere());

    RemoveJobFile = RemoveJobFileFromDisk;
    Timer1Timer();
    EXPECT_FALSE(jobThere());
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("error.log")));
}

TEST_F(TickTest, NewJobInAFileThatStayedRuns) {
    RemoveJobFile = FailRemoval;
    WriteAll(host.dataFile, Job({"E"}));
    Timer1Timer();
    WriteAll(host.dataFile, Job({"E", "E"})); // the sales program wrote its next job
    std::filesystem::remove(dir.file("error.log"));
    host.calls.clear();
    Timer1Timer();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"timer off", "timer on"}));
    EXPECT_EQ(log(), "FAILED=1\r\nNOPORT=1\r\nNOTDELETED=1\r\n");
}

TEST_F(TickTest, JobsOnlyUnderTheBoundPath) {
    // DataFile changed without a restart: the tick looks there, but reads and
    // deletes only the file bound at start-up.
    host.dataFile = dir.file("other.txt");
    WriteAll(dir.file("other.txt"), Job({"E"}));
    Timer1Timer();
    EXPECT_TRUE(std::filesystem::exists(dir.file("other.txt")));
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(TickTest, PendingOperationsWaitForTheDialogsAnswer) {
    Z1Click();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hide", "dialog 0"}));
    EXPECT_TRUE(Program.ZReportPending);
    EXPECT_TRUE(Program.DialogShown);
    // A job's O line is the job's own cash operation: it neither waits for
    // the dialog nor takes the dialog's amount slot.
    Program.ItemPrices[1] = 12.0;
    WriteAll(host.dataFile, Job({"O;250.00;"}));
    Timer1Timer();
    EXPECT_EQ(log(), "FAILED=1\r\nNOPORT=1\r\n"); // tried at once
    EXPECT_DOUBLE_EQ(Program.ItemPrices[1], 12.0);
    EXPECT_FALSE(Program.CashPending);
    EXPECT_EQ(Program.PosCount, 0);
    std::filesystem::remove(dir.file("error.log"));
    Program.PosCount = 1; // a gate opened by anything but "Так"
    Timer1Timer();
    EXPECT_TRUE(Program.ZReportPending);
    EXPECT_FALSE(std::filesystem::exists(dir.file("error.log"))); // nothing was sent

    // "Так" (the dialog's buttons clear DialogShown): the next tick runs it.
    Program.DialogShown = false;
    Program.PosCount = 1;
    Timer1Timer();
    EXPECT_EQ(log(), "NOPORT=1\r\n");
    EXPECT_FALSE(Program.ZReportPending);
}

TEST_F(TickTest, ZLineWaitsWhileTheDialogAsksForAnotherOperation) {
    N9Click(); // the operator's cash dialog is open
    host.calls.clear();
    WriteAll(host.dataFile, Job({"Z"}));
    Timer1Timer();
    EXPECT_FALSE(Program.ZReportPending) << "the cash dialog is not turned into the Z report's";
    EXPECT_EQ(host.calls, (std::vector<std::string>{"timer off", "timer on"}));
    Program.DialogShown = false; // the operator answers the cash dialog ("Ні")
    Program.CashPending = false;
    host.calls.clear();
    Timer1Timer();
    EXPECT_TRUE(Program.ZReportPending);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hide", "dialog 0"}));
}

TEST_F(TickTest, MenuHandlersShowTheirDialogModes) {
    struct Case {
        void (*handler)();
        bool ProgramState::*flag;
        const char* dialog;
    };
    const Case cases[] = {
        {Z1Click, &ProgramState::ZReportPending, "dialog 0"},
        {N8Click, &ProgramState::DateTimePending, "dialog 1"},
        {N9Click, &ProgramState::CashPending, "dialog 2"},
        {N11Click, &ProgramState::ArticleReportPending, "dialog 3"},
    };
    for (const Case& c : cases) {
        Program.*c.flag = false;
        host.calls.clear();
        c.handler();
        EXPECT_TRUE(Program.*c.flag) << c.dialog;
        EXPECT_EQ(host.calls, (std::vector<std::string>{"hide", c.dialog}));
    }
}

TEST_F(TickTest, LeftoverJobIsDeletedAtStartUp) {
    WriteAll(host.dataFile, Job({"G;A;MILK;1;1;0;0;1"}));
    DeleteLeftoverJobFile();
    EXPECT_FALSE(jobThere());
    // Not carried out, and not deleted without a word.
    EXPECT_EQ(log(), "LEFTOVER=1\r\n");
    EXPECT_NE(ReadAll(dir.file("kvitor.journal")).find(";LEFTOVER;"), std::string::npos);
    DeleteLeftoverJobFile(); // nothing there: nothing happens
    EXPECT_FALSE(jobThere());
}

} // namespace
} // namespace kvitor
