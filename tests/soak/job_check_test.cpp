// The soak's checker on printer events made by hand: its zeroes for "printed
// twice" and "lost without a word" mean something only if it tells those
// cases apart from a correct receipt and from an announced failure.
#include "job_check.h"
#include "job_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The status is written as hex, two digits a byte. The checker looks at bit 0x20 of the first
// byte: 80 has it clear, and a0 below has it set.
constexpr const char* kOk = "808080808080";
constexpr const char* kRefused = "a08280808080"; // general error, command not allowed

// The defaults describe a command that was carried out without error, so a test spells out only
// what differs.
fpsim::Event ev(int cmd, std::string data, std::string outcome = "executed", std::string reply = "",
                std::string status = kOk) {
    fpsim::Event e;
    e.cmd = cmd;
    e.data = std::move(data);
    e.outcome = std::move(outcome);
    e.reply = std::move(reply);
    e.status = std::move(status);
    return e;
}

// Matches the events of receipt(): article 5, one piece at 2.50. It lists no payments, which makes
// the checker expect a single payment of the whole subtotal.
soak::SoakJob oneSale(int index) {
    soak::SoakJob job;
    job.index = index;
    soak::JobArticle a;
    a.number = 5;
    a.quantity = 1;
    a.price = 2.5;
    job.articles.push_back(a);
    return job;
}

// The order matters to callers of changed(), which address events by position: 1 is the price and
// 6 the payment. The subtotal reply +250 means 2.50 and has to agree with the payment text. The
// letter after P is Cyrillic and takes two bytes in UTF-8.
std::vector<fpsim::Event> receipt(const std::string& sale = "5*1.000") {
    return {ev(107, "R5", "executed", "F"), ev(107, "PА5,1,2.50,5286,MILK", "executed", "P"),
            ev(74, "W"),                    ev(48, "00001,5286,00001,I", "executed", "0001"),
            ev(52, sale),                   ev(51, "00", "executed", "+250,+250,+0,+0,+0,+0"),
            ev(53, "\tP2.50", "executed", "R0"), ev(56, "")};
}

struct Case {
    const char* name;
    std::vector<fpsim::Event> events;
    const char* errorLog;
    soak::Verdict verdict;
};

std::vector<fpsim::Event> plus(std::vector<fpsim::Event> a, const std::vector<fpsim::Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Removes every event of that command, not just the first. The list is taken by value, so the
// caller's copy is untouched.
std::vector<fpsim::Event> without(std::vector<fpsim::Event> a, int cmd) {
    std::erase_if(a, [cmd](const fpsim::Event& e) { return e.cmd == cmd; });
    return a;
}

// Command, outcome and reply stay as they were; the status is overwritten too, with kOk unless
// another is given.
std::vector<fpsim::Event> changed(std::vector<fpsim::Event> a, std::size_t i, std::string data, std::string status = kOk) {
    a[i].data = std::move(data);
    a[i].status = std::move(status);
    return a;
}

TEST(JobCheck, SortsEachJobByWhatThePrinterCarriedOut) {
    // The outcome decides what counts. "dropped" is a command carried out whose reply was lost,
    // while "repeated" and "nak" are not carried out, so a dropped close followed by a repeated
    // one is a single close. The close refused for want of paper was executed, but its status
    // starts with a0 and so does not count either.
    const Case cases[] = {
        {"a receipt as asked", receipt(), "S4,1=1\r\n", soak::Verdict::Correct},
        {"a receipt as asked, told as printed", receipt(), "PRINTED=0000003\r\nS2,1=1\r\n", soak::Verdict::Correct},
        {"a receipt as asked, told as not printed", receipt(), "NOTPRINTED=1\r\nFAILED=1\r\nL26=1\r\nSTOP=56\r\n",
         soak::Verdict::ToldWrongly},
        {"the close's reply lost and asked again",
         plus(without(receipt(), 56), {ev(56, "", "dropped"), ev(56, "", "repeated")}), "", soak::Verdict::Correct},
        {"the same receipt twice", plus(receipt(), receipt()), "", soak::Verdict::PrintedTwice},
        {"no close, and an empty log", without(receipt(), 56), "", soak::Verdict::LostSilently},
        {"no close, and the log says the printer fell silent", without(receipt(), 56), "L26=1\r\nSTOP=56\r\n",
         soak::Verdict::FailedWithLine},
        {"the close refused for want of paper",
         plus(without(receipt(), 56), {ev(56, "", "executed", "", "a08081808080")}), "S0,5=1\r\nS2,0=1\r\n",
         soak::Verdict::FailedWithLine},
        {"a NAK is not carried out", plus(without(receipt(), 56), {ev(56, "", "nak", "", "")}), "",
         soak::Verdict::LostSilently},
        {"another quantity sold, and an empty log", receipt("5*2.000"), "", soak::Verdict::WrongSilently},
        {"another price set", changed(receipt(), 1, "PА5,1,2.60,5286,MILK"), "", soak::Verdict::WrongSilently},
        {"a payment refused by the printer", changed(receipt(), 6, "\tP2.50", kRefused), "",
         soak::Verdict::WrongSilently},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses job number 1 and a ledger keeps closed receipts by job number. One
        // ledger for all cases would see the second correct receipt as printed twice.
        soak::Ledger ledger;
        const soak::Judgement j = ledger.judge(oneSale(1), c.events, c.errorLog);
        // Comparing names makes a failure readable, and the std::string makes it a comparison of
        // text rather than of pointers.
        EXPECT_EQ(soak::verdictName(j.verdict), std::string(soak::verdictName(c.verdict))) << j.why;
    }
}

// PRINTED=<number> tells the sales program never to print the receipt again,
// also when a later line failed: such a job is judged by what the paper
// shows, not by the FAILED= after it.
TEST(JobCheck, AReceiptToldPrintedIsJudgedByThePaperAndNotByALaterFailedLine) {
    auto withDrawer = oneSale(1);
    // The checker now wants command 106 exactly once besides the receipt.
    withDrawer.drawer = true;
    const char* partly = "PRINTED=0000003\r\nFAILED=2\r\nL26=1\r\nSTOP=106\r\n";
    // All logs tell of a failure, so the verdicts turn on the events and on PRINTED=. A dropped
    // 106 still opened the drawer and nothing is wrong; a 106 with a NAK leaves a real shortfall
    // that FAILED= announces. Where the log and the number of closed receipts contradict each
    // other, the job was told wrongly.
    const Case cases[] = {
        {"the drawer opened, its reply lost", plus(receipt(), {ev(106, "", "dropped")}), partly, soak::Verdict::Correct},
        {"the drawer never reached the printer", plus(receipt(), {ev(106, "", "nak", "", "")}), partly,
         soak::Verdict::FailedWithLine},
        {"told printed with no receipt closed", plus(without(receipt(), 56), {ev(106, "")}), partly,
         soak::Verdict::ToldWrongly},
        {"printed, but told not printed", plus(receipt(), {ev(106, "", "dropped")}),
         "NOTPRINTED=1\r\nFAILED=2\r\nL26=1\r\nSTOP=106\r\n", soak::Verdict::ToldWrongly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        soak::Ledger ledger;
        const soak::Judgement j = ledger.judge(withDrawer, c.events, c.errorLog);
        EXPECT_EQ(soak::verdictName(j.verdict), std::string(soak::verdictName(c.verdict))) << j.why;
    }
}

TEST(JobCheck, AReceiptClosedByTheNextJobsCleanUpStaysTheFailedJobs) {
    // One ledger for both jobs, because the open receipt has to survive from the first call to the
    // second.
    soak::Ledger ledger;
    // Without command 56 the receipt stays open in the ledger, owned by job 1.
    const auto first = ledger.judge(oneSale(1), without(receipt(), 56), "L26=1\r\nSTOP=56\r\n");
    EXPECT_EQ(first.verdict, soak::Verdict::FailedWithLine);
    // The next job finds the receipt open: the cancel is refused after a
    // payment, the rest is paid and the receipt closed.
    const std::vector<fpsim::Event> cleanUp = {ev(74, "W"), ev(57, "", "executed", "", kRefused),
                                               ev(76, "T", "executed", "1,1,+250,+250"), ev(56, "")};
    // Another article number gives the second receipt sales and a price that the first one could
    // not satisfy.
    auto second = oneSale(2);
    second.articles.front().number = 6;
    const auto secondReceipt = changed(receipt("6*1.000"), 1, "PА6,1,2.50,5286,MILK");
    // The refused cancel leaves job 1's receipt open, so the 56 of the clean-up closes it for job
    // 1. The second 56 closes job 2's own receipt, which is then the only one counted for job 2.
    const auto j = ledger.judge(second, plus(cleanUp, secondReceipt), "");
    EXPECT_EQ(j.verdict, soak::Verdict::Correct) << j.why;
    EXPECT_EQ(ledger.completedLater(), 1);
}

TEST(JobCheck, ServiceLinesCarriedOutTwiceAreCaught) {
    soak::SoakJob x;
    x.index = 1;
    x.service = {'X'};
    soak::Ledger ledger;
    EXPECT_EQ(ledger.judge(x, {ev(69, "5286,2")}, "").verdict, soak::Verdict::Correct);
    // The ledger can be reused here: service commands are counted afresh in each window, unlike
    // receipts.
    EXPECT_EQ(ledger.judge(x, {ev(69, "5286,2"), ev(69, "5286,2")}, "").verdict, soak::Verdict::PrintedTwice);
    soak::SoakJob cash;
    cash.index = 2;
    cash.service = {'O'};
    // The amount is compared as text with two decimals, so 25.5 has to reach the printer as
    // "25.50".
    cash.cashAmount = 25.5;
    EXPECT_EQ(ledger.judge(cash, {ev(70, "25.50")}, "").verdict, soak::Verdict::Correct);
    EXPECT_EQ(ledger.judge(cash, {}, "").verdict, soak::Verdict::LostSilently);
    EXPECT_EQ(ledger.judge(cash, {}, "L25=1\r\nSTOP=70\r\n").verdict, soak::Verdict::FailedWithLine);
}

TEST(JobCheck, TheLinesThatTellTheSalesProgramAJobFailed) {
    EXPECT_FALSE(soak::errorLogTellsFailure(""));
    // S4 lines are warnings and match neither pattern of failure lines.
    EXPECT_FALSE(soak::errorLogTellsFailure("S4,1=1\r\nS4,2=1\r\n"));
    EXPECT_FALSE(soak::errorLogTellsFailure("0001234\r\n"));
    EXPECT_FALSE(soak::errorLogTellsFailure("PRINTED=0001234\r\nS2,1=1\r\nS4,1=1\r\n"));
    // FAILED= outweighs PRINTED=: the receipt is out, but a later part of the job did not go
    // through.
    EXPECT_TRUE(soak::errorLogTellsFailure("PRINTED=0001234\r\nFAILED=5\r\nL26=1\r\nSTOP=106\r\n"));
    for (const char* line : {"L24=1", "L25=1", "L26=1", "STOP=56", "NOPORT=1", "BADNUMBER=3,4", "BADTEXT=2,3",
                             "TOOMANYLINES=1001", "S0,0=1", "S1,1=1", "S2,0=1", "S2,3=1", "NOTPRINTED=1", "FAILED=2", "BADLINE=4",
                             "NOJOB=1", "LEFTOVER=1", "WAITING=1"}) {
        // The harmless first line makes sure that a failure is also found at the start of a later
        // line, not just at the start of the log.
        EXPECT_TRUE(soak::errorLogTellsFailure(std::string("S4,1=1\r\n") + line + "\r\n")) << line;
    }
}

} // namespace
