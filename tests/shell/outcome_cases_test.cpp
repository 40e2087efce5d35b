// Jobs whose outcome the tellers once disagreed on, run through the whole
// program (the windows over the headless backend) against the virtual
// printer: what the operator is shown, what "error.log" says and what the
// HTTP answer says must all agree with the tape.
#include "engine.h"
#include "forms/forms.h"
#include "fpsim_process.h"
#include "headless/headless.h"
#include "http_interface.h"
#include "job.h"
#include "journal.h"
#include "shell_support.h"
#include "text_charsets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <optional>

using namespace kvitor;
using shelltest::Exists;
using shelltest::ReadAll;
using shelltest::TempDir;
using shelltest::WriteAll;

namespace {

std::optional<JobOutcome> g_told; // the outcome the engine told its observer
std::string g_lastReceipt;         // the reply text of the last 113 sent by the test itself

void KASALINK_CALL TestReply(CmdReply* reply)
{
    if (reply && reply->Command == 113 && reply->ReplyText)
        g_lastReceipt = reply->ReplyText;
}

std::string Job1251(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return *http::Utf8ToCodePage(text, true);
}

// Fiscal sale receipts on the tape, cancelled ones not counted.
int SalesOnTape(const std::string& tape)
{
    int receipts = 0;
    std::size_t at = 0;
    while ((at = tape.find("=== BEGIN SALE", at)) != std::string::npos) {
        const std::size_t end = tape.find("=== END", at);
        if (tape.substr(at, end - at).find("ЧЕК АНУЛЬОВАНО") == std::string::npos)
            ++receipts;
        at = end;
    }
    return receipts;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class OutcomeCase : public ::testing::Test {
protected:
    void SetUp() override
    {
        freshEngine();
        ASSERT_TRUE(printer.start()) << printer.error();
    }
    void TearDown() override
    {
        kvitor_.reset();
        Engine::instance().unsubscribe(subscription_);
    }
    // The engine as right after the program started, its outcomes told to g_told.
    void freshEngine()
    {
        Engine::instance().reset();
        g_told.reset();
        subscription_ = Engine::instance().subscribe([](const JobIdentity&, const JobOutcome& o) { g_told = o; });
    }
    int subscription_ = 0;
    void start()
    {
        WriteAll(dir / "kvitor.ini", "[INIT]\nPORT=" + printer.slavePath() + "\nDATAFILE=" + (dir / "out.txt") + "\nWIN=1\n");
        kvitor_ = std::make_unique<Kvitor>(backend, platform);
        ASSERT_TRUE(f1().Timer2.enabled());
        f1().Timer2.fire(); // into the tray, polling
    }
    void runJob(const std::vector<std::string>& lines)
    {
        WriteAll(dir / "out.txt", Job1251(lines));
        f1().Timer1.fire();
    }
    TForm1& f1() { return *kvitor_->form1; }
    TForm2& f2() { return *kvitor_->form2; }
    std::string log() const { return ReadAll(dir / "error.log"); }
    int receipts() const { return SalesOnTape(printer.tape()); }

    TempDir dir;
    fpsim::FpsimProcess printer;
    ui::HeadlessBackend backend;
    ui::HeadlessPlatform platform{dir.path() + "/"};
    std::unique_ptr<Kvitor> kvitor_;
};

// The receipt printed, a line after it failed: the operator must not ring
// the sale again, and neither error.log nor HTTP may say "not carried out".
TEST_F(OutcomeCase, APrintedReceiptWhoseLaterLineFailedIsToldAsPrinted)
{
    struct Case {
        const char* name;
        const char* control; // fpsim's fault, before the job
        std::vector<std::string> job;
        std::string logStart;
    };
    const Case cases[] = {
        {"the drawer after the receipt", "off cmd 106",
         {"G;А;ХЛІБ;1;25.00;0;0;102", "I;ГОТІВКА;P;50.00;", "E"}, "PRINTED="},
        {"an underpaid receipt, paid up in cash", "",
         {"G;А;ХЛІБ;1;25.00;0;0;102", "I;ГОТІВКА;P;10.00;"}, "PRINTED="},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.control) {
            ASSERT_TRUE(printer.control(c.control));
        }
        const int before = receipts();
        runJob(c.job);
        if (*c.control) {
            ASSERT_TRUE(printer.control("on"));
        }
        EXPECT_EQ(receipts(), before + 1) << printer.tape();
        EXPECT_EQ(log().rfind(c.logStart, 0), 0u) << log();
        EXPECT_NE(log().find("FAILED="), std::string::npos) << log();
        ASSERT_TRUE(g_told);
        EXPECT_EQ(VerdictOf(*g_told), Verdict::Partly);
        // The event line under the status line: its time, then the words.
        const std::string line = f1().Label6.text();
        const std::string shown = line.substr(std::min(line.size(), line.find(": ") + 2));
        EXPECT_NE(shown.find("надруковано, не пробивайте його вдруге"), std::string::npos) << shown;
        EXPECT_EQ(f1().mdTray1.messageText(), shown);
        const http::JobAnswer answer = http::AnswerFromOutcome(*g_told, log());
        EXPECT_TRUE(answer.printed);
        EXPECT_TRUE(answer.carriedOut) << "a printed receipt is never to be sent again";
        EXPECT_EQ(answer.verdict, "partly");
        ASSERT_TRUE(answer.receiptNumber);
        EXPECT_EQ(std::to_string(*answer.receiptNumber), std::to_string(std::stol(g_told->receiptNumber)));
        EXPECT_NE(printer.tape().find(g_told->receiptNumber), std::string::npos);
        g_told.reset();
    }
}

// A Z job is not over before the operator answers its dialog; error.log says
// so meanwhile, and tells the answer afterwards.
TEST_F(OutcomeCase, AZJobIsToldOnceTheOperatorHasAnswered)
{
    start();
    runJob({"Z"});
    EXPECT_TRUE(f2().visible());
    EXPECT_TRUE(Exists(dir / "out.txt")) << "not over while the dialog asks";
    EXPECT_EQ(log(), "OPERATOR=1\r\n");
    EXPECT_FALSE(g_told);
    f1().Timer1.fire();
    EXPECT_FALSE(g_told) << "still asking";

    f2().Button1.userClick(); // "Так"
    f1().Timer1.fire();
    EXPECT_EQ(Count(printer.tape(), "Z-ЗВІТ"), 1) << printer.tape();
    EXPECT_FALSE(Exists(dir / "out.txt"));
    ASSERT_TRUE(g_told);
    EXPECT_EQ(VerdictOf(*g_told), Verdict::CarriedOut);
    EXPECT_EQ(log().find("OPERATOR"), std::string::npos) << log();
    EXPECT_EQ(http::AnswerFromOutcome(*g_told, log()).verdict, "carried_out");

    g_told.reset();
    runJob({"Z"});
    f2().Button2.userClick(); // "Ні"
    f1().Timer1.fire();
    EXPECT_EQ(Count(printer.tape(), "Z-ЗВІТ"), 1) << "no second report";
    EXPECT_EQ(log(), "FAILED=1\r\nDECLINED=1\r\n");
    ASSERT_TRUE(g_told);
    const http::JobAnswer declined = http::AnswerFromOutcome(*g_told, log());
    EXPECT_FALSE(declined.carriedOut);
    EXPECT_EQ(declined.verdict, "not_carried_out");
    EXPECT_NE(f1().Label6.text().find("Z-звіт скасовано оператором"), std::string::npos) << f1().Label6.text();
}

// An F line with no receipt open sends only a status request, whose reply
// is not logged: the job still rewrites error.log, so that the last job's
// PRINTED= is not read as this one's.
TEST_F(OutcomeCase, AnFJobWithNothingOpenRewritesTheLog)
{
    start();
    runJob({"G;А;ХЛІБ;1;25.00;0;0;102"});
    ASSERT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    runJob({"F"});
    EXPECT_FALSE(Exists(dir / "out.txt"));
    EXPECT_EQ(log().find("PRINTED="), std::string::npos) << log();
    ASSERT_TRUE(g_told);
    EXPECT_EQ(VerdictOf(*g_told), Verdict::CarriedOut);
}

// An article number sold today as one product and sent as another: nothing
// prints, and every teller names the article, none says "carried out".
TEST_F(OutcomeCase, AnArticleNumberOfAnotherProductIsToldByEveryTeller)
{
    start();
    runJob({"G;Б;ХЛІБ;1;4.20;0;0;102"});
    ASSERT_EQ(log().rfind("PRINTED=", 0), 0u) << log();
    const std::string tapeBefore = printer.tape();
    g_told.reset();
    runJob({"G;А;БАТОН;1;9.99;0;0;102"});
    EXPECT_FALSE(Exists(dir / "out.txt"));
    EXPECT_EQ(printer.tape(), tapeBefore) << "nothing printed";
    EXPECT_EQ(log(), "NOTPRINTED=1\r\nFAILED=1\r\nARTICLE=102,NAME,TAXGROUP\r\n");
    ASSERT_TRUE(g_told);
    EXPECT_EQ(VerdictOf(*g_told), Verdict::NotCarriedOut);
    const std::string shown = f1().Label6.text();
    EXPECT_NE(shown.find("артикул 102 означає інший товар"), std::string::npos) << shown;
    const http::JobAnswer answer = http::AnswerFromOutcome(*g_told, log());
    EXPECT_EQ(answer.verdict, "not_carried_out");
    EXPECT_FALSE(answer.printed);
    EXPECT_EQ(answer.failingLine, 1);
    EXPECT_NE(answer.reason.find("ARTICLE=102,NAME,TAXGROUP"), std::string::npos) << answer.reason;
    const std::string journal = ReadAll(dir / "kvitor.journal");
    EXPECT_NE(journal.find("1:ARTICLE 102 NAME TAXGROUP"), std::string::npos) << journal;
}

// kvitor stopped after the receipt's close, before the drawer line: after the
// restart the receipt is known printed and the drawer line is told undone.
TEST_F(OutcomeCase, AnInterruptedJobWhoseReceiptPrintedIsToldLineByLine)
{
    const std::vector<std::string> lines = {"G;А;ХЛІБ;1;25.00;0;0;102", "I;ГОТІВКА;P;50.00;", "E"};
    start();
    runJob({lines[0]}); // the article becomes known to the printer
    kvitor_.reset();
    WriteAll(dir / "out.txt", Job1251(lines));
    const std::optional<kvitor::Job> job = ReadJob(dir / "out.txt");
    ASSERT_TRUE(job);
    // The receipt as kvitor left it on the printer: closed, its drawer line never sent.
    SetPortDevice(1, printer.slavePath().c_str());
    ASSERT_NE(InitFPport(1, 19200), -1);
    GetLastReceipt(nullptr, TestReply, 0);
    const std::string before = g_lastReceipt;
    OpenFiscalReceipt(nullptr, TestReply, 0, 1, "5286", 1, -1);
    SaleArticleAndDisplay(nullptr, TestReply, 0, -1, 102, 1.0, 0.0, 0.0);
    Total(nullptr, TestReply, 0, "", 'P', 50.0);
    CloseFiscalReceipt(nullptr, TestReply, 0);
    CloseFPport();
    SetPortDevice(1, nullptr);
    JournalRecord closing;
    closing.kind = JournalRecord::Kind::Closing;
    closing.identity = job->identity;
    closing.documentBefore = before;
    ASSERT_TRUE(AppendJournal(closing));
    const int printed = receipts();
    ASSERT_GE(printed, 2);

    freshEngine(); // kvitor starts again
    start();
    f1().Timer1.fire();
    EXPECT_EQ(receipts(), printed) << "never printed again";
    EXPECT_FALSE(Exists(dir / "out.txt"));
    EXPECT_EQ(log().rfind("INTERRUPTED=1\r\nPRINTED=", 0), 0u) << log();
    EXPECT_NE(log().find("FAILED=3\r\nUNFINISHED=1\r\n"), std::string::npos) << log();
    ASSERT_TRUE(g_told);
    const http::JobAnswer answer = http::AnswerFromOutcome(*g_told, log());
    EXPECT_TRUE(answer.printed);
    EXPECT_TRUE(answer.carriedOut);
    EXPECT_EQ(answer.verdict, "partly");
    EXPECT_EQ(answer.failingLine, 3);
    EXPECT_NE(f1().Label6.text().find("не пробивайте його вдруге"), std::string::npos) << f1().Label6.text();
}

} // namespace
