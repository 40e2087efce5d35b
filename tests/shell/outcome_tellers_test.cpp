// Every kind of job outcome, told by every teller: "error.log", the
// journal, the HTTP answer, kvitor-send's exit status and the operator's
// status line. The table of docs/engine.md is this test's output: a new
// kind of outcome, or a teller's new word for one, fails here until the
// table says it too (the test prints the table as it must read).
#include "forms/operator_feedback.h"
#include "http_interface.h"
#include "job.h"
#include "job_outcome.h"
#include "journal.h"
#include "kasalink.h"
#include "log_verdict.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kvitor;

namespace {

// Builds one sample of each kind of job outcome and runs it through every teller, so that their
// words can be compared with one another and with the document. Rows() assembles the samples from
// Outcome(), Failed() and Failure(); Table() turns them into Markdown, one row per sample, with a
// helper per column. The tests then check coverage, agreement with the verdict, the journal's
// round trip and the documented table. No state is shared: each test builds its rows anew, and
// only the last one may write to a file.
LineFailure Failure(FailureKind kind, int line)
{
    LineFailure f;
    f.kind = kind;
    f.line = line;
    switch (kind) {
    case FailureKind::NoAnswer:
        f.command = 106;
        f.linkBits = KASALINK_BIT_NO_REPLY;
        break;
    case FailureKind::PrinterRefused:
        f.command = 52;
        f.statusBytes[2] = 0x01; // out of paper
        break;
    case FailureKind::NotSent: f.command = 52; break;
    case FailureKind::NoPort: f.port = 1; break;
    case FailureKind::JobRefused:
        f.refusal = JobRefusal::BadNumber;
        f.field = 5;
        break;
    case FailureKind::OperatorDeclined:
    case FailureKind::Unfinished:
    case FailureKind::FileChanged: break;
    case FailureKind::ArticleDiffers:
        f.article = 102;
        f.articleDiffers = ArticleName | ArticleTaxGroup;
        break;
    }
    return f;
}

// The name is both the table's first column and the trace printed when a check fails. It points to
// a string literal, so copying a row is harmless.
struct Row {
    const char* name;
    JobOutcome outcome;
};

// Only a printed receipt gets a number; the other kinds leave receiptNumber as JobOutcome sets it
// up.
JobOutcome Outcome(JobOutcome::Receipt receipt, JobOutcome::Ending ending = JobOutcome::Ending::Ran)
{
    JobOutcome o;
    o.receipt = receipt;
    o.ending = ending;
    if (receipt == JobOutcome::Receipt::Printed)
        o.receiptNumber = "0000016";
    return o;
}

// Takes the outcome by value, so the failure is recorded in a copy and calls can be nested, as in
// Failed(Outcome(R::Printed), K::NoAnswer, 3).
JobOutcome Failed(JobOutcome o, FailureKind kind, int line)
{
    o.fail(Failure(kind, line));
    return o;
}

// The order here is the order of the documented table, so moving, renaming or adding a row changes
// docs/engine.md too.
std::vector<Row> Rows()
{
    using R = JobOutcome::Receipt;
    using E = JobOutcome::Ending;
    using K = FailureKind;
    // The waiting outcomes differ by flags that Outcome() does not take, so they are set by hand.
    JobOutcome asking = Outcome(R::None);
    asking.awaitingOperator = true;
    JobOutcome notBegun = Outcome(R::None);
    notBegun.awaitingJournal = true;
    // Same flag as notBegun, but with an unresolved receipt: the job is already inside its receipt
    // when it waits for the journal.
    JobOutcome stepWaits = Outcome(R::Unresolved);
    stepWaits.awaitingJournal = true;
    JobOutcome noPaper = Outcome(R::Unresolved);
    // Assigned directly and not through fail(), because the outcome is still open. Covered() looks
    // at firstFailure and so does not count this row for PrinterRefused.
    noPaper.unresolvedBy = Failure(K::PrinterRefused, 1);
    JobOutcome noKnownLine = Outcome(R::None);
    // Built by hand because Failure() gives every JobRefused the reason BadNumber and field 5.
    // Here no line is set, since no single line is to blame.
    LineFailure nothing;
    nothing.kind = K::JobRefused;
    nothing.refusal = JobRefusal::NoJob;
    noKnownLine.fail(nothing);
    JobOutcome badText = Outcome(R::NotPrinted);
    LineFailure lacking;
    lacking.kind = K::JobRefused;
    lacking.refusal = JobRefusal::BadText;
    lacking.line = 2;
    lacking.field = 3;
    badText.fail(lacking);
    return {
        {"every line went, no receipt", Outcome(R::None)},
        {"receipt printed", Outcome(R::Printed)},
        {"receipt printed, then a line's command unanswered", Failed(Outcome(R::Printed), K::NoAnswer, 3)},
        {"receipt printed, paid up after a refused payment", Failed(Outcome(R::Printed), K::PrinterRefused, 2)},
        {"receipt printed, the Z report declined", Failed(Outcome(R::Printed), K::OperatorDeclined, 4)},
        {"receipt printed before kvitor stopped", Outcome(R::Printed, E::Interrupted)},
        {"receipt printed before kvitor stopped, a later line unfinished",
         Failed(Outcome(R::Printed, E::Interrupted), K::Unfinished, 3)},
        {"receipt printed, its job taken back while it waited", Outcome(R::Printed, E::Abandoned)},
        {"receipt printed, lines written into its file after it was read", Failed(Outcome(R::Printed), K::FileChanged, 4)},
        {"receipt cancelled: its file was written further before the payment",
         Failed(Outcome(R::NotPrinted), K::FileChanged, 3)},
        {"receipt not printed: the printer refused", Failed(Outcome(R::NotPrinted), K::PrinterRefused, 1)},
        {"receipt not printed: no answer", Failed(Outcome(R::NotPrinted), K::NoAnswer, 1)},
        {"receipt not printed: no port", Failed(Outcome(R::NotPrinted), K::NoPort, 1)},
        {"receipt not printed: the library refused", Failed(Outcome(R::NotPrinted), K::NotSent, 1)},
        {"receipt not printed: an article number stands for another product",
         Failed(Outcome(R::NotPrinted), K::ArticleDiffers, 2)},
        {"receipt not printed: kvitor stopped before it opened", Outcome(R::NotPrinted, E::Interrupted)},
        {"receipt not printed: taken back while it waited", Outcome(R::NotPrinted, E::Abandoned)},
        {"refused before anything was sent", Failed(Outcome(R::NotPrinted), K::JobRefused, 2)},
        {"refused before anything was sent: a UTF-8 text code page 1251 lacks", badText},
        {"no line of a known kind", noKnownLine},
        {"no receipt, a line refused by the printer", Failed(Outcome(R::None), K::PrinterRefused, 1)},
        {"no receipt, a line unanswered", Failed(Outcome(R::None), K::NoAnswer, 1)},
        {"no receipt, no port", Failed(Outcome(R::None), K::NoPort, 1)},
        {"the Z report declined", Failed(Outcome(R::None), K::OperatorDeclined, 1)},
        {"kvitor stopped, a line unfinished", Failed(Outcome(R::None, E::Interrupted), K::Unfinished, 1)},
        {"a job left over from before the start", Outcome(R::None, E::Leftover)},
        {"waiting for the silent printer", Outcome(R::Unresolved)},
        {"waiting for the printer that cannot print", noPaper},
        {"waiting for the operator's answer", asking},
        {"waiting for the journal, not begun", notBegun},
        {"waiting for the journal before a step of the receipt", stepWaits},
    };
}

// Each kind of every part of an outcome is in some row: a switch without a
// default, so that a new kind breaks the build until it is covered here.
bool Covered(FailureKind kind, const std::vector<Row>& rows)
{
    // All the labels share one loop. When no row matches, control leaves the switch and reaches
    // the return false below.
    switch (kind) {
    case FailureKind::NoAnswer:
    case FailureKind::PrinterRefused:
    case FailureKind::NotSent:
    case FailureKind::NoPort:
    case FailureKind::JobRefused:
    case FailureKind::OperatorDeclined:
    case FailureKind::Unfinished:
    case FailureKind::ArticleDiffers:
    case FailureKind::FileChanged:
        // Only the first failure of a row counts, and it may be absent, so it is tested before it
        // is read.
        for (const Row& r : rows)
            if (r.outcome.firstFailure && r.outcome.firstFailure->kind == kind)
                return true;
    }
    return false;
}

// The verdict is computed from each row and not written beside it, so a change in VerdictOf() can
// leave a verdict uncovered and fail the test.
bool Covered(Verdict verdict, const std::vector<Row>& rows)
{
    switch (verdict) {
    case Verdict::CarriedOut:
    case Verdict::Partly:
    case Verdict::NotCarriedOut:
    case Verdict::Uncertain:
    case Verdict::Waiting:
        for (const Row& r : rows)
            if (VerdictOf(r.outcome) == verdict)
                return true;
    }
    return false;
}

// Puts the log's lines into one table cell, since a line break would end the Markdown row.
// "A\r\nB\r\n" becomes `A` `B`, and empty text becomes the remark in parentheses.
std::string OneLine(const std::string& lines)
{
    std::string out;
    std::istringstream in(lines);
    // getline removes the "\n" but leaves the "\r" of a Windows line end, which is taken off here.
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        // The inner parentheses make a std::string first; without them two character pointers
        // would be added, which does not compile.
        out += (out.empty() ? "" : " ") + ("`" + l + "`");
    }
    return out.empty() ? "(what its last command left)" : out;
}

// An outcome that is not yet known has no final record, so FinalRecord() is called only after that
// check.
std::string JournalWords(const JobOutcome& o)
{
    if (!o.known())
        return "(the step it reached stays the last record)";
    // The identity and the last argument are left empty because only the record's kind, failure
    // and ending are shown.
    const JournalRecord r = FinalRecord(JobIdentity{}, o, "");
    std::string words = std::string("`") + JournalKindName(r.kind);
    if (!r.failure.empty())
        words += " " + r.failure;
    if (!r.ending.empty())
        words += " " + r.ending;
    return words + "`";
}

// Shows three fields of the answer: the verdict, and the two flags spelled out as true or false.
std::string HttpWords(const JobOutcome& o)
{
    if (!o.known())
        return "(not answered yet: `state` \"running\")";
    const http::JobAnswer a = http::AnswerFromOutcome(o, OutcomeLines(o));
    return "`" + a.verdict + "`, carried_out " + (a.carriedOut ? "true" : "false") + ", printed " +
           (a.printed ? "true" : "false");
}

// Goes through the log's text and not the outcome itself, so the exit status shown is what a
// reader of those lines arrives at. Waiting outcomes get a number here as well.
std::string KvitorSendWords(const JobOutcome& o)
{
    const kvitor_send::LogReading reading = kvitor_send::ReadOutcome(OutcomeLines(o));
    return std::to_string(static_cast<int>(kvitor_send::ExitOf(reading.verdict)));
}

// An empty text from JobOutcomeText() means there is nothing new to tell, which the table says in
// words so that the cell is not blank.
std::string OperatorWords(const JobOutcome& o)
{
    if (!o.known())
        return "(the tray's \"job waiting\" state; the dialog, for the operator)";
    const std::string text = JobOutcomeText(o);
    return text.empty() ? "(nothing: the status line stays)" : text;
}

std::string Table()
{
    // Seven columns in the heading, seven in the rule under it and seven in each row below; a new
    // teller must be added to all three.
    std::string t = "| Outcome | Verdict | error.log | journal | HTTP | kvitor-send exit | status line and tray |\n"
                    "|---|---|---|---|---|---|---|\n";
    for (const Row& r : Rows()) {
        const JobOutcome& o = r.outcome;
        t += std::string("| ") + r.name + " | " + VerdictName(VerdictOf(o)) + " | " + OneLine(OutcomeLines(o)) +
             " | " + JournalWords(o) + " | " + HttpWords(o) + " | " + KvitorSendWords(o) + " | " + OperatorWords(o) +
             " |\n";
    }
    return t;
}

// Returns the text between the two marks, or an empty string when a mark is not found. Table()
// always has its heading, so an empty result fails the comparison.
std::string DocumentedTable()
{
    // Binary mode keeps the line ends as they are in the file, since the comparison is byte for
    // byte.
    std::ifstream in(KVITOR_SOURCE_DIR "/docs/engine.md", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const std::string begin = "<!-- outcome tellers: begin -->\n";
    const std::string end = "<!-- outcome tellers: end -->";
    const std::size_t from = text.find(begin);
    const std::size_t to = text.find(end);
    if (from == std::string::npos || to == std::string::npos)
        return "";
    // The begin mark is 32 bytes with its line end. With from at 100 and to at 500, 368 bytes are
    // taken from 132 on, up to just before the end mark.
    return text.substr(from + begin.size(), to - from - begin.size());
}

TEST(OutcomeTellers, EveryKindIsInTheTable)
{
    const std::vector<Row> rows = Rows();
    for (FailureKind k : {FailureKind::NoAnswer, FailureKind::PrinterRefused, FailureKind::NotSent, FailureKind::NoPort,
                          FailureKind::JobRefused, FailureKind::OperatorDeclined, FailureKind::Unfinished,
                          FailureKind::ArticleDiffers})
        EXPECT_TRUE(Covered(k, rows)) << static_cast<int>(k);
    for (Verdict v : {Verdict::CarriedOut, Verdict::Partly, Verdict::NotCarriedOut, Verdict::Uncertain, Verdict::Waiting})
        EXPECT_TRUE(Covered(v, rows)) << VerdictName(v);
}

// The tellers agree with the verdict: kvitor-send's exit and HTTP's words
// are the verdict's, a printed receipt is never "send again", and the
// journal gives back the outcome it was written from.
TEST(OutcomeTellers, EveryTellerSaysTheVerdict)
{
    for (const Row& r : Rows()) {
        SCOPED_TRACE(r.name);
        const JobOutcome& o = r.outcome;
        const Verdict v = VerdictOf(o);
        const kvitor_send::LogVerdict told = kvitor_send::ReadOutcome(OutcomeLines(o)).verdict;
        // kvitor-send has a verdict type of its own, so the two are matched by name here. The last
        // branch stands for Waiting.
        const kvitor_send::LogVerdict expected = v == Verdict::CarriedOut      ? kvitor_send::LogVerdict::CarriedOut
                                                 : v == Verdict::Partly        ? kvitor_send::LogVerdict::Partly
                                                 : v == Verdict::NotCarriedOut ? kvitor_send::LogVerdict::NotCarriedOut
                                                 : v == Verdict::Uncertain     ? kvitor_send::LogVerdict::Uncertain
                                                                               : kvitor_send::LogVerdict::Waiting;
        EXPECT_EQ(told, expected);
        const http::JobAnswer a = http::AnswerFromOutcome(o, OutcomeLines(o));
        EXPECT_EQ(a.verdict, VerdictName(v));
        // Holds for the printed rows with a later failure too: the receipt exists, so no teller
        // may invite a second one.
        if (o.receipt == JobOutcome::Receipt::Printed) {
            EXPECT_TRUE(a.printed);
            EXPECT_TRUE(a.carriedOut);
            // rfind with position 0 tests only the beginning of the text, which must not be "Job
            // not carried out".
            EXPECT_EQ(JobOutcomeText(o).rfind("Завдання не виконано", 0), std::string::npos) << JobOutcomeText(o);
        }
        if (o.known()) {
            const std::optional<JobOutcome> back = OutcomeOfRecord(FinalRecord(JobIdentity{}, o, ""));
            // Stops the test here, because the next check reads the optional's value.
            ASSERT_TRUE(back);
            JobOutcome expectedBack = o;
            // The journal gives a leftover back without a receipt. The Leftover row already has
            // none, so this matters only for a row with another receipt.
            if (expectedBack.ending == JobOutcome::Ending::Leftover)
                expectedBack.receipt = JobOutcome::Receipt::None;
            EXPECT_EQ(*back, expectedBack);
        }
    }
}

// A job abandoned before: its outcome stands at the top of the next job's
// log in the journal's words, and that job's every teller says what it
// said alone (kvitor-send reads the log; the journal, HTTP and the status
// line never see the line).
TEST(OutcomeTellers, AnAbandonedJobsLineChangesNoTellersWord)
{
    std::string top;
    for (const Row& r : Rows())
        if (r.outcome.ending == JobOutcome::Ending::Abandoned) {
            // The check below takes the first word of the journal's text without its backtick: in
            // "`abc def`" the space is at 4, so 3 characters from position 1 give "abc".
            const std::string line = AbandonedJobLine(r.outcome);
            // The journal's own words for the same outcome.
            EXPECT_NE(line.find(JournalWords(r.outcome).substr(1, JournalWords(r.outcome).find(' ') - 1)),
                      std::string::npos)
                << line;
            top += line;
        }
    // With no abandoned row, the loop below would compare each log with itself and prove nothing.
    ASSERT_FALSE(top.empty());
    for (const Row& r : Rows()) {
        SCOPED_TRACE(r.name);
        const std::string alone = OutcomeLines(r.outcome);
        EXPECT_EQ(kvitor_send::ReadOutcome(top + alone).verdict, kvitor_send::ReadOutcome(alone).verdict);
        EXPECT_EQ(kvitor_send::ReadOutcome(top + alone).awaitsOperator, kvitor_send::ReadOutcome(alone).awaitsOperator);
    }
}

// KVITOR_WRITE_DOCS=1 writes the table into docs/engine.md instead.
TEST(OutcomeTellers, TheDocumentedTableIsTheCodes)
{
    const std::string table = Table();
    // getenv gives null for an unset variable, so the pointer is tested before a string is made of
    // it.
    if (const char* write = std::getenv("KVITOR_WRITE_DOCS"); write && std::string(write) == "1") {
        const std::string path = KVITOR_SOURCE_DIR "/docs/engine.md";
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        const std::string begin = "<!-- outcome tellers: begin -->\n";
        const std::size_t from = text.find(begin);
        const std::size_t to = text.find("<!-- outcome tellers: end -->");
        // Both marks must be found before anything is written; otherwise the test ends with the
        // document untouched.
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        // Only the text between the marks is replaced. The marks stay, so the next run finds them
        // again.
        text.replace(from + begin.size(), to - from - begin.size(), table);
        // The unnamed stream is closed at the end of this statement, so the comparison below
        // already reads the new content.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    EXPECT_EQ(DocumentedTable(), table) << "docs/engine.md must hold, between its outcome tellers marks:\n" << table;
}

} // namespace
