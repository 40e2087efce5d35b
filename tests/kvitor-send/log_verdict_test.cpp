// kvitor-send reads the "error.log" that the engine writes for a job: for
// every kind of outcome its exit status is the one that the engine's verdict
// stands for, so that the sales program never sends a printed receipt again
// nor gives up on a job that surely did nothing.
#include "job_outcome.h"
#include "log_verdict.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using kvitor::FailureKind;
using kvitor::JobOutcome;
using kvitor::JobRefusal;
using kvitor::LineFailure;
using kvitor::Verdict;
using kvitor_send::LogVerdict;

// What kvitor-send says for each of the engine's verdicts, and its exit status.
struct Telling {
    LogVerdict told;
    int exit;
};
Telling TellingOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::CarriedOut: return {LogVerdict::CarriedOut, 0};
    case Verdict::Partly: return {LogVerdict::Partly, 4};
    case Verdict::NotCarriedOut: return {LogVerdict::NotCarriedOut, 1};
    case Verdict::Uncertain: return {LogVerdict::Uncertain, 4};
    case Verdict::Waiting: return {LogVerdict::Waiting, 3};
    }
    ADD_FAILURE() << "a verdict without its telling";
    return {LogVerdict::NotUnderstood, 4};
}

// One failure of every kind, several where the kind's lines differ.
std::vector<std::optional<LineFailure>> Failures() {
    std::vector<std::optional<LineFailure>> failures{std::nullopt};
    const auto add = [&](FailureKind kind, auto&& set) {
        LineFailure f;
        f.line = 5;
        f.kind = kind;
        f.command = 53;
        set(f);
        failures.push_back(f);
    };
    for (std::uint32_t bits : {0u, 1u << 24, 1u << 25, 1u << 26, (1u << 24) | (1u << 26)})
        add(FailureKind::NoAnswer, [&](LineFailure& f) { f.linkBits = bits; });
    // Not allowed now; general error with out of paper; an open receipt; a
    // warning bit beside the refusal; no bit logged at all.
    const std::vector<std::array<std::uint8_t, 6>> statuses = {
        {0, 0x02, 0, 0, 0, 0}, {0x20, 0, 0x01, 0, 0, 0}, {0, 0, 0x08, 0, 0, 0}, {0, 0x02, 0x02, 0, 0x06, 0}, {}};
    for (const auto& bytes : statuses)
        add(FailureKind::PrinterRefused, [&](LineFailure& f) { f.statusBytes = bytes; });
    add(FailureKind::NotSent, [](LineFailure&) {});
    add(FailureKind::NoPort, [](LineFailure& f) { f.port = 3; });
    for (JobRefusal r :
         {JobRefusal::BadLine, JobRefusal::BadNumber, JobRefusal::TooManyLines, JobRefusal::TooLarge, JobRefusal::NoJob})
        add(FailureKind::JobRefused, [&](LineFailure& f) {
            f.refusal = r;
            f.field = r == JobRefusal::TooLarge ? 16777216 : 2;
        });
    add(FailureKind::OperatorDeclined, [](LineFailure&) {});
    add(FailureKind::Unfinished, [](LineFailure&) {});
    for (std::uint8_t differs : {std::uint8_t{kvitor::ArticleName}, std::uint8_t{kvitor::ArticleTaxGroup | kvitor::ArticlePrice}})
        add(FailureKind::ArticleDiffers, [&](LineFailure& f) {
            f.command = 0;
            f.article = 102;
            f.articleDiffers = differs;
        });
    return failures;
}

// Every receipt, ending and failure, with and without the operator's answer
// awaited. A job refused whole sent nothing: it has no receipt and waits for
// nothing, and its refusal line alone is its log.
std::vector<JobOutcome> Outcomes() {
    using R = JobOutcome::Receipt;
    using E = JobOutcome::Ending;
    std::vector<JobOutcome> outcomes;
    for (R receipt : {R::None, R::Printed, R::NotPrinted, R::Unresolved})
        for (E ending : {E::Ran, E::Abandoned, E::Interrupted, E::Leftover})
            for (const std::optional<LineFailure>& failure : Failures())
                for (bool awaitingOperator : {false, true}) {
                    if (failure && failure->kind == FailureKind::JobRefused && (receipt != R::None || awaitingOperator))
                        continue;
                    JobOutcome o;
                    o.receipt = receipt;
                    o.receiptNumber = receipt == R::Printed ? "0000042" : "";
                    o.ending = ending;
                    o.firstFailure = failure;
                    o.awaitingOperator = awaitingOperator;
                    outcomes.push_back(o);
                }
    return outcomes;
}

// The logs the engine leaves with the outcome: a job that went as written
// keeps the printer's status after its lines (warnings, and after a receipt
// printed whole whatever the printer reports then, out of paper too); one
// whose file could not be deleted has NOTDELETED added.
std::vector<std::string> LogsOf(const JobOutcome& o) {
    const std::string lines = kvitor::OutcomeLines(o);
    std::vector<std::string> logs{lines};
    if (o.ending == JobOutcome::Ending::Ran && !o.firstFailure && o.known()) {
        logs.push_back(lines + "S2,1=1\r\nS4,1=1\r\nS4,2=1\r\n");
        if (o.receipt == JobOutcome::Receipt::Printed) logs.push_back(lines + "S2,0=1\r\nS4,1=1\r\n");
    }
    if (kvitor::VerdictOf(o) != Verdict::Waiting)
        for (std::size_t i = 0, n = logs.size(); i < n; ++i) logs.push_back(logs[i] + "NOTDELETED=1\r\n");
    return logs;
}

TEST(KvitorSendLog, ExitsAsTheEnginesVerdictSays) {
    for (const JobOutcome& o : Outcomes()) {
        const Telling want = TellingOf(kvitor::VerdictOf(o));
        for (const std::string& log : LogsOf(o)) {
            const kvitor_send::LogReading reading = kvitor_send::ReadOutcome(log);
            EXPECT_EQ(kvitor_send::ExitOf(reading.verdict), want.exit) << log;
            EXPECT_EQ(reading.verdict, want.told) << log;
            for (const kvitor_send::ToldLine& told : reading.lines)
                EXPECT_STRNE(told.tag, "unknown") << told.line << " in\n" << log;
        }
    }
}

TEST(KvitorSendLog, ALineNotKnownIsNeverSuccessNorSendAgain) {
    for (const JobOutcome& o : Outcomes())
        for (const char* tail : {"SOMETHING=NEW\r\n", "S3,7=1\r\n", "S0,7=1\r\n"}) {
            const std::string log = kvitor::OutcomeLines(o) + tail;
            const kvitor_send::LogReading reading = kvitor_send::ReadOutcome(log);
            EXPECT_EQ(reading.verdict, LogVerdict::NotUnderstood) << log;
            EXPECT_EQ(kvitor_send::ExitOf(reading.verdict), kvitor_send::kLookAtTape) << log;
        }
}

// How the lines are told beside the verdict: the new outcome lines, and an
// error bit after a receipt printed whole told as a warning.
TEST(KvitorSendLog, TellsEachLine) {
    struct Case {
        const char* log;
        LogVerdict verdict;
        bool warning;
        bool awaitsOperator;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {"OPERATOR=1\r\n", LogVerdict::Waiting, false, true, {"waiting"}},
        {"PRINTED=0000042\r\nOPERATOR=1\r\n", LogVerdict::Waiting, false, true, {"printed", "waiting"}},
        {"L26=1\r\nWAITING=1\r\n", LogVerdict::Waiting, false, false, {"failed?", "waiting"}},
        {"FAILED=2\r\nDECLINED=1\r\n", LogVerdict::NotCarriedOut, false, false, {"failed ", "failed "}},
        {"INTERRUPTED=1\r\nFAILED=1\r\nUNFINISHED=1\r\n", LogVerdict::Uncertain, false, false,
         {"       ", "failed ", "failed?"}},
        {"INTERRUPTED=1\r\nPRINTED=0000043\r\nFAILED=7\r\nUNFINISHED=1\r\n", LogVerdict::Partly, false, false,
         {"       ", "printed", "failed ", "failed?"}},
        {"PRINTED=0000042\r\nS2,0=1\r\n", LogVerdict::CarriedOut, true, false, {"printed", "warning"}},
        {"PRINTED=0000042\r\nFAILED=5\r\nS2,0=1\r\n", LogVerdict::Partly, false, false,
         {"printed", "failed ", "failed "}},
        // A job that went (a drawer opened while another program's receipt is
        // open): its last status, told as the printer's state, as the engine does.
        {"S2,3=1\r\n", LogVerdict::CarriedOut, true, false, {"warning"}},
        {"FAILED=1\r\nS2,3=1\r\n", LogVerdict::NotCarriedOut, false, false, {"failed ", "failed "}},
        {"\r\n  \r\n", LogVerdict::CarriedOut, false, false, {}},
    };
    for (const Case& c : cases) {
        const kvitor_send::LogReading reading = kvitor_send::ReadOutcome(c.log);
        EXPECT_EQ(reading.verdict, c.verdict) << c.log;
        EXPECT_EQ(reading.warning, c.warning) << c.log;
        EXPECT_EQ(reading.awaitsOperator, c.awaitsOperator) << c.log;
        std::vector<std::string> tags;
        for (const kvitor_send::ToldLine& told : reading.lines) tags.push_back(told.tag);
        EXPECT_EQ(tags, c.tags) << c.log;
    }
}

} // namespace
