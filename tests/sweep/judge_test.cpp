// The sweep's judge on tapes and outcomes made by hand: its figures mean
// something only if it tells a receipt issued once from one issued twice,
// cancelled, left open or missing a line, and a told failure from silence.
#include "job_check.h"
#include "scenario.h"
#include "sweep_jobs.h"
#include "tape.h"

#include <gtest/gtest.h>

namespace {

const char* const kTape = R"(=== BEGIN SALE 0000001 22-12-26 10:15:02 ===
ВІРТУАЛЬНИЙ ПРИНТЕР FP-3530T
ЯБЛУКА 2.000 x 12.50 = 25.00 А
ЧЕК АНУЛЬОВАНО
No 0000001  22-12-26 10:15:03
=== END SALE 0000001 ===
=== BEGIN SALE 0000002 22-12-26 10:16:00 ===
ЯБЛУКА 2.000 x 12.50 = 25.00 А
СУМА = 25.00
ГОТІВКА P = 25.00
ЧЕК No 0000002
No 0000002  22-12-26 10:16:01
=== END SALE 0000002 ===
=== BEGIN X-REPORT 0000003 22-12-26 10:17:00 ===
X-ЗВІТ
=== END X-REPORT 0000003 ===
=== BEGIN SALE 0000004 22-12-26 10:18:00 ===
МОЛОКО 1.000 x 30.00 = 30.00 А
)";

TEST(Tape, DocumentsWithTheirKindNumberAndEnd) {
    const auto docs = fpsim::parseTape(kTape);
    ASSERT_EQ(docs.size(), 4u);
    EXPECT_EQ(docs[0].kind, "SALE");
    EXPECT_EQ(docs[0].number, "0000001");
    EXPECT_TRUE(docs[0].cancelled);
    EXPECT_FALSE(docs[0].issued());
    EXPECT_TRUE(docs[1].issued());
    EXPECT_EQ(docs[2].kind, "X-REPORT");
    EXPECT_FALSE(docs[2].issued());
    EXPECT_FALSE(docs[3].ended); // still open on the printer
    EXPECT_FALSE(docs[3].issued());
}

TEST(Tape, BodyLeavesOutNumberDateAndTime) {
    const auto docs = fpsim::parseTape(kTape);
    const std::vector<std::string> body = {"ЯБЛУКА 2.000 x 12.50 = 25.00 А", "СУМА = 25.00", "ГОТІВКА P = 25.00"};
    EXPECT_EQ(docs[1].body(), body);
}

TEST(Tape, ReceiptsBelongToTheJobWhoseArticlesTheySell) {
    const auto docs = fpsim::parseTape(kTape);
    EXPECT_EQ(sweep::ownerOf(docs[1]), sweep::Owner::Receipt);
    EXPECT_EQ(sweep::ownerOf(docs[2]), sweep::Owner::None);
    EXPECT_EQ(sweep::ownerOf(docs[3]), sweep::Owner::Next);
}

TEST(Told, OutcomeLinesFirstThenTheOlderLines) {
    struct Case {
        const char* log;
        bool failure, waiting, printed;
        long number;
    } cases[] = {
        {"PRINTED=0000042\r\nS2,1=1\r\n", false, false, true, 42}, // a warning on a printed receipt
        {"PRINTED=0000042\r\nFAILED=5\r\nS1,1=1\r\n", false, false, true, 42}, // a line after the receipt
        {"NOTPRINTED=1\r\nFAILED=3\r\nL26=1\r\nSTOP=53\r\n", true, false, false, 0},
        {"INTERRUPTED=1\r\nNOTPRINTED=1\r\n", true, false, false, 0},
        {"LEFTOVER=1\r\n", true, false, false, 0},
        {"L26=1\r\nWAITING=1\r\n", true, true, false, 0},
        {"L26=1\r\nSTOP=74\r\n", true, false, false, 0}, // the older lines alone
        {"S4,1=1\r\nS4,2=1\r\n", false, false, false, 0},
        {"", false, false, false, 0},
    };
    for (const auto& c : cases) {
        const sweep::Told t = sweep::readTold(c.log);
        EXPECT_EQ(t.failure, c.failure) << c.log;
        EXPECT_EQ(t.waiting, c.waiting) << c.log;
        EXPECT_EQ(t.printedClaimed, c.printed) << c.log;
        EXPECT_EQ(t.printedNumber, c.number) << c.log;
    }
}

TEST(Outcome, EveryCombinationOfPrintAndWord) {
    using soak::Outcome;
    struct Case {
        int complete, incomplete;
        bool removed, failure;
        Outcome expected;
    } cases[] = {
        {1, 0, true, false, Outcome::PrintedOnceAndTold},
        {1, 0, true, true, Outcome::ToldWrongly},   // printed, told it failed
        {1, 0, false, false, Outcome::ToldWrongly}, // printed, never told
        {0, 1, true, false, Outcome::ToldWrongly},  // a line missing
        {0, 1, true, true, Outcome::ToldWrongly},
        {0, 0, true, true, Outcome::NotPrintedAndTold},
        {0, 0, true, false, Outcome::LostUnsaid},
        {0, 0, false, true, Outcome::LostUnsaid}, // the file never went
        {2, 0, true, false, Outcome::PrintedTwice},
        {1, 1, true, true, Outcome::PrintedTwice},
    };
    for (const auto& c : cases)
        EXPECT_EQ(soak::classifyOutcome({c.complete, c.incomplete}, c.removed, c.failure), c.expected)
            << c.complete << " complete, " << c.incomplete << " differing, removed " << c.removed << ", failure "
            << c.failure;
}

} // namespace

// The wider model's judge: every line's effect counted on the tape, the log
// read as kvitor-send reads it.
TEST(JudgeJob, CarriedOutNeedsEveryLinesEffectOnce) {
    using soak::Outcome;
    sweep::Effects e;
    e.receiptsComplete = 1;
    e.receiptNumbers = {4};
    const std::string printed = "PRINTED=0000004\r\nS4,1=1\r\n";
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::CashIn, e, true, printed).outcome, Outcome::ToldWrongly);
    e.cashIn = 1;
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::CashIn, e, true, printed).outcome, Outcome::PrintedOnceAndTold);
    e.cashIn = 2;
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::CashIn, e, true, printed).outcome, Outcome::PrintedTwice);
    e.cashIn = 0;
    e.copies = 2;
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::Copy, e, true, printed).outcome, Outcome::PrintedTwice);
    // A line after the receipt that met silence, told partly: true with or without its effect.
    const std::string partly = "PRINTED=0000004\r\nFAILED=5\r\nL26=1\r\nSTOP=70\r\n";
    e.copies = 0;
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::CashIn, e, true, partly).outcome, Outcome::PrintedOnceAndTold);
    e.cashIn = 1;
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::CashIn, e, true, partly).outcome, Outcome::PrintedOnceAndTold);
    // PRINTED= must name the receipt on paper.
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::CashIn, e, true, "PRINTED=0000003\r\n").outcome, Outcome::ToldWrongly);
}

TEST(JudgeJob, NotCarriedOutAndUncertainByWhatIsOnPaper) {
    using soak::Outcome;
    sweep::Effects none;
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::Receipt, none, true, "NOTPRINTED=1\r\nFAILED=1\r\nL26=1\r\nSTOP=107\r\n").outcome,
              Outcome::NotPrintedAndTold);
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::Receipt, none, true, "").outcome, Outcome::LostUnsaid);
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::Receipt, none, false, "").outcome, Outcome::LostUnsaid);
    sweep::Effects printed;
    printed.receiptsComplete = 1;
    printed.receiptNumbers = {1};
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::Receipt, printed, true, "LEFTOVER=1\r\n").outcome, Outcome::ToldWrongly);
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::Receipt, printed, false, "").outcome, Outcome::ToldWrongly);
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::Receipt, printed, true, "FAILED=3\r\nUNFINISHED=1\r\n").outcome,
              Outcome::ToldWrongly);
    // A job without a receipt told uncertain is told truly whether or not its X report printed.
    sweep::Effects x;
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::DisplayX, x, true, "FAILED=3\r\nUNFINISHED=1\r\n").outcome,
              Outcome::NotPrintedAndTold);
    x.xReports = 1;
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::DisplayX, x, true, "FAILED=3\r\nUNFINISHED=1\r\n").outcome,
              Outcome::PrintedOnceAndTold);
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::DisplayX, x, true, "").outcome, Outcome::PrintedOnceAndTold);
    EXPECT_EQ(sweep::judgeJob(sweep::JobKind::DisplayX, x, true, "FAILED=3\r\nREFUSED=69\r\n").outcome,
              Outcome::ToldWrongly);
}
