// The journal's line format, and the outcome lines of "error.log", as tables.
#include "engine_test_support.h"
#include "job_outcome.h"
#include "journal.h"
#include "engine_steps.h"
#include "program_state.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kvitor {
namespace {

// Formats a record with all its parts filled, compares the line byte for byte, then parses it
// back. The path stands last in the line, after size, time and hash, so the semicolon inside
// "C:\shop;1\out.txt" cannot be taken for a field separator.
TEST(Journal, RecordsReadBackAsWritten) {
    JournalRecord r;
    r.time = "2026-12-22 09:14:07";
    r.kind = JournalRecord::Kind::Printed;
    r.receiptNumber = "0000042";
    r.failure = "5:L26 STOP 106";
    r.ending = "INTERRUPTED";
    r.documentBefore = "0000041";
    r.identity = {"C:\\shop;1\\out.txt", 86, -1766394843123456789, 0x5c2a93e04f1d27b8ull, ""};
    const std::string line = FormatJournalRecord(r);
    EXPECT_EQ(line, "2026-12-22 09:14:07;PRINTED;0000042;5:L26 STOP 106;INTERRUPTED;0000041;86;"
                    "-1766394843123456789;5c2a93e04f1d27b8;C:\\shop;1\\out.txt\r\n");
    // The parser gets the line without its ending, so the two characters of "\r\n" are cut off
    // first.
    const std::optional<JournalRecord> back = ParseJournalRecord(line.substr(0, line.size() - 2));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, r.kind);
    EXPECT_EQ(back->receiptNumber, r.receiptNumber);
    EXPECT_EQ(back->failure, r.failure);
    EXPECT_EQ(back->ending, r.ending);
    EXPECT_EQ(back->documentBefore, r.documentBefore);
    EXPECT_EQ(back->identity, r.identity) << "a path with \";\" in it survives";
    EXPECT_FALSE(back->inProgress());
}

TEST(Journal, DamagedLinesAreNotRecords) {
    // In turn: no fields, too few fields, an unknown kind, a size that is no number, a hash that
    // is not hexadecimal. The last three have all ten fields, so the one bad value is what rejects
    // them.
    for (const char* line : {"", "2026-12-22;PRINTED", "t;SOMETHING;;;;;1;2;3;p", "t;DONE;;;;;x;2;3;p",
                             "t;DONE;;;;;1;2;zz;p"}) {
        EXPECT_FALSE(ParseJournalRecord(line)) << line;
    }
}

// A line cut short (the disk full while it was written) is no record, and
// the job in progress is the one whose own last record is a step.
TEST(Journal, ALineCutShortIsNoRecordAndTheJobInProgressIsFoundByItsIdentity) {
    test::TempDir dir;
    // The journal calls below take no path, so the job file is bound before the first of them.
    BindJobFile(dir.file("out.txt"));
    JournalRecord previous;
    previous.identity = {dir.file("out.txt"), 10, 1, 0x1111, ""};
    JournalRecord current = previous;
    // The two jobs share path, size and time and differ in the hash alone, so that is what must
    // tell them apart.
    current.identity.hash = 0x2222;
    // Takes the record by value: setting the kind here leaves the caller's record as it was.
    const auto append = [](JournalRecord r, JournalRecord::Kind k) {
        r.kind = k;
        ASSERT_TRUE(AppendJournal(r));
    };
    append(previous, JournalRecord::Kind::Begun);
    append(current, JournalRecord::Kind::Begun);
    append(current, JournalRecord::Kind::Opening);
    append(previous, JournalRecord::Kind::Done); // an outcome written late: the previous job is over
    {
        // The current job's PAYING, cut short 30 bytes before its end.
        JournalRecord paying = current;
        paying.kind = JournalRecord::Kind::Paying;
        const std::string line = FormatJournalRecord(paying);
        std::ofstream out(JournalPath(), std::ios::binary | std::ios::app);
        // The cut takes the "\r\n" and the 28 characters before it, so what remains may still look
        // like a record with a shorter path. The missing line ending is what gives it away.
        out << line.substr(0, line.size() - 30);
    }
    const std::vector<JournalRecord> records = ReadJournal();
    ASSERT_EQ(records.size(), 4u) << "the cut line is not read, not even with a shorter path";
    // The last whole record is the previous job's Done. Judging by that line alone would miss the
    // current job, whose own last record is Opening.
    const std::optional<JournalRecord> inProgress = JobInProgress(records);
    ASSERT_TRUE(inProgress);
    EXPECT_EQ(inProgress->identity, current.identity);
    EXPECT_EQ(inProgress->kind, JournalRecord::Kind::Opening);
    // The file now ends in the cut line without a line ending. This record must still be read as
    // one of its own, or the current job would seem to be in progress.
    append(current, JournalRecord::Kind::Printed);
    EXPECT_FALSE(JobInProgress(ReadJournal())) << "every job is over";
}

TEST(Journal, AppendedRecordsAreReadInOrder) {
    test::TempDir dir;
    BindJobFile(dir.file("out.txt"));
    JournalRecord r;
    r.identity.path = dir.file("out.txt");
    for (JournalRecord::Kind k : {JournalRecord::Kind::Begun, JournalRecord::Kind::Opening, JournalRecord::Kind::Paying,
                                  JournalRecord::Kind::Closing, JournalRecord::Kind::Printed}) {
        r.kind = k;
        ASSERT_TRUE(AppendJournal(r));
    }
    const std::vector<JournalRecord> records = ReadJournal();
    ASSERT_EQ(records.size(), 5u);
    // Closing is still a step: the job is over once an outcome such as Printed follows.
    EXPECT_TRUE(records[3].inProgress());
    EXPECT_EQ(records[4].kind, JournalRecord::Kind::Printed);
    // The test leaves the time empty, so it is filled in on the way to the file; "2026-12-22
    // 09:14:07" has 19 characters.
    EXPECT_EQ(records[0].time.size(), 19u);
}

TEST(JobOutcomeLines, TellTheOutcome) {
    struct Case {
        const char* name;
        JobOutcome outcome;
        std::string lines;
    };
    const auto with = [](JobOutcome::Receipt receipt, JobOutcome::Ending ending, int line) {
        JobOutcome o;
        o.receipt = receipt;
        o.ending = ending;
        o.receiptNumber = "0000007";
        if (line) {
            LineFailure f;
            f.line = line;
            f.kind = FailureKind::PrinterRefused;
            f.statusBytes[1] = 0x02; // S1,1: not allowed now
            o.fail(f);
        }
        return o;
    };
    using R = JobOutcome::Receipt;
    using E = JobOutcome::Ending;
    // The order of lines is fixed: how the job ended, then the receipt, then the failed line with
    // its status bits. Status byte 1 holds 0x02, which is bit 1, hence "S1,1=1".
    const Case cases[] = {
        {"printed", with(R::Printed, E::Ran, 0), "PRINTED=0000007\r\n"},
        {"printed, the drawer failed", with(R::Printed, E::Ran, 5), "PRINTED=0000007\r\nFAILED=5\r\nS1,1=1\r\n"},
        {"not printed", with(R::NotPrinted, E::Ran, 2), "NOTPRINTED=1\r\nFAILED=2\r\nS1,1=1\r\n"},
        {"waiting", with(R::Unresolved, E::Ran, 0), "L26=1\r\nWAITING=1\r\n"},
        {"abandoned", with(R::NotPrinted, E::Abandoned, 0), "ABANDONED=1\r\nNOTPRINTED=1\r\n"},
        {"interrupted", with(R::Printed, E::Interrupted, 0), "INTERRUPTED=1\r\nPRINTED=0000007\r\n"},
        {"leftover", with(R::None, E::Leftover, 0), "LEFTOVER=1\r\n"},
        {"no receipt, a line failed", with(R::None, E::Ran, 1), "FAILED=1\r\nS1,1=1\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutcomeLines(c.outcome), c.lines) << c.name;
    EXPECT_EQ(VerdictOf(with(R::Printed, E::Ran, 0)), Verdict::CarriedOut);
    // The same kind of failure weighs differently by the receipt: Partly once it is printed,
    // NotCarriedOut when it is not.
    EXPECT_EQ(VerdictOf(with(R::Printed, E::Ran, 5)), Verdict::Partly);
    EXPECT_EQ(VerdictOf(with(R::Printed, E::Interrupted, 0)), Verdict::CarriedOut) << "printed once: never again";
    EXPECT_EQ(VerdictOf(with(R::NotPrinted, E::Ran, 2)), Verdict::NotCarriedOut);
    EXPECT_EQ(VerdictOf(with(R::Unresolved, E::Ran, 0)), Verdict::Waiting);
}

} // namespace
} // namespace kvitor
