// kvitor-send reads the "error.log" that the engine writes for a job: for
// every kind of outcome its exit status is the one that the engine's verdict
// stands for, so that the sales program never sends a printed receipt again
// nor gives up on a job that surely did nothing.
#include "job.h"
#include "job_journal.h"
#include "job_outcome.h"
#include "journal.h"
#include "log_verdict.h"
#include "http_interface.h"
#include "job_json.h"
#include "outcome_json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The outcome of a job abandoned before the log's own job stands at the top
// of the log as "ABANDONED=<its journal words>": kvitor-send, which reads the log
// for its own job, keeps the verdict of that job's lines, and tells the
// line without a tag of its own.
TEST(KvitorSendLog, AnAbandonedJobsLineAtTheTopLeavesTheVerdictAlone) {
    std::vector<std::string> abandoned;
    for (const JobOutcome& o : Outcomes()) {
        if (o.ending != JobOutcome::Ending::Abandoned || !o.known() || o.receipt == JobOutcome::Receipt::None) continue;
        if (o.firstFailure && o.firstFailure->kind == FailureKind::JobRefused) continue;
        const std::string line = kvitor::AbandonedJobLine(o);
        EXPECT_NE(line, "ABANDONED=1\r\n") << "the line of the log's own job";
        EXPECT_EQ(line.find("\r\n"), line.size() - 2) << line;
        // No text of a line about the log's own job within it (PRINTED=, FAILED=, L26=1 ...).
        EXPECT_EQ(line.find('=', std::string("ABANDONED=").size()), std::string::npos) << line;
        abandoned.push_back(line);
    }
    ASSERT_FALSE(abandoned.empty());
    EXPECT_EQ(abandoned.front(), "ABANDONED=PRINTED 0000042\r\n");
    for (const JobOutcome& o : Outcomes())
        for (const std::string& log : LogsOf(o))
            for (const std::string& top : {abandoned.front(), abandoned.back(), abandoned.front() + abandoned.back()}) {
                const kvitor_send::LogReading alone = kvitor_send::ReadOutcome(log);
                const kvitor_send::LogReading reading = kvitor_send::ReadOutcome(top + log);
                EXPECT_EQ(reading.verdict, alone.verdict) << top + log;
                EXPECT_EQ(reading.warning, alone.warning) << top + log;
                EXPECT_EQ(reading.awaitsOperator, alone.awaitsOperator) << top + log;
                ASSERT_FALSE(reading.lines.empty());
                EXPECT_STREQ(reading.lines.front().tag, "       ") << top + log;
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

// The journal's record of a job tells what the engine's verdict says, and the
// log the engine leaves beside it is known as that job's.
kvitor::JobIdentity AnIdentity() {
    kvitor::JobIdentity id;
    id.path = "/shop/out.txt";
    id.size = 86;
    id.modified = 1766394843123456789;
    id.hash = 0x5c2a93e04f1d27b8ull;
    return id;
}

kvitor_send::JournalEntry EntryOf(const kvitor::JournalRecord& r) {
    std::string line = kvitor::FormatJournalRecord(r);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const std::optional<kvitor_send::JournalEntry> e = kvitor_send::ParseJournalLine(line);
    EXPECT_TRUE(e) << line;
    return e.value_or(kvitor_send::JournalEntry{});
}

TEST(KvitorSendJournal, ARecordTellsTheEnginesVerdictAndItsLogIsKnownAsItsOwn) {
    for (const JobOutcome& o : Outcomes()) {
        if (o.awaitingOperator) continue; // never a record: the job waits with its file
        const kvitor::JournalRecord r = kvitor::FinalRecord(AnIdentity(), o, "0000041");
        const kvitor_send::JournalEntry e = EntryOf(r);
        EXPECT_EQ(e.identity.size, 86u);
        EXPECT_EQ(e.identity.modified, 1766394843123456789);
        EXPECT_EQ(e.identity.hash, 0x5c2a93e04f1d27b8ull);
        EXPECT_EQ(e.path, "/shop/out.txt");
        const std::string line = kvitor::FormatJournalRecord(r);
        // The engine's own reading of the record is the verdict to match.
        const std::optional<JobOutcome> read = kvitor::OutcomeOfRecord(r);
        EXPECT_EQ(kvitor_send::VerdictOfRecord(e), TellingOf(read ? kvitor::VerdictOf(*read) : Verdict::Waiting).told)
            << line;
        // A job left over was never begun: it has no receipt of its own.
        if (o.ending == JobOutcome::Ending::Leftover && o.receipt != JobOutcome::Receipt::None) continue;
        for (const std::string& log : LogsOf(o))
            EXPECT_TRUE(kvitor_send::LogTellsRecord(kvitor_send::ReadOutcome(log), e)) << log << "beside " << line;
    }
}

// The fault of several sales programs at once: a log of another job beside
// this job's record is never taken for this job's outcome.
TEST(KvitorSendJournal, AnotherJobsLogIsNotThisJobs) {
    struct Case {
        const char* record; // kind;receipt;failure
        const char* log;
    };
    const Case cases[] = {
        {"PRINTED;0000042;", "PRINTED=0000043\r\n"},
        {"PRINTED;0000042;", "0000043\r\n"},
        {"PRINTED;0000042;", "NOTPRINTED=1\r\nFAILED=1\r\nS2,0=1\r\n"},
        {"NOTPRINTED;;1:S2,0 CMD 48", "PRINTED=0000042\r\n"},
        {"NOTPRINTED;;3:L26 STOP 53", "NOTPRINTED=1\r\nFAILED=2\r\nL26=1\r\nSTOP=53\r\n"},
        {"PRINTED;0000042;5:S1,1 CMD 106", "PRINTED=0000042\r\nFAILED=4\r\nS1,1=1\r\n"},
        {"DONE;;", "PRINTED=0000042\r\n"},
        {"FAILED;;1:L26 STOP 106", "FAILED=1\r\nS2,0=1\r\n"},
        {"NOTPRINTED;;2:BADNUMBER 5", "NOTPRINTED=1\r\nFAILED=2\r\nS2,0=1\r\n"},
    };
    for (const Case& c : cases) {
        const std::string line = std::string("2026-12-25 10:00:00;") + c.record +
                                 ";;0000041;86;1766394843123456789;5c2a93e04f1d27b8;/shop/out.txt";
        const std::optional<kvitor_send::JournalEntry> e = kvitor_send::ParseJournalLine(line);
        ASSERT_TRUE(e) << line;
        EXPECT_FALSE(kvitor_send::LogTellsRecord(kvitor_send::ReadOutcome(c.log), *e)) << c.log << " beside " << line;
    }
}

// kvitor-send names its file as the engine does: the same size, time and hash.
TEST(KvitorSendJournal, TheIdentityIsTheEnginesOwn) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kvitor_send_identity_test.txt";
    const std::string bytes = "G;\xC0;MILK;1;1.00;0;0;1\r\nI;;P;1.00;\r\n";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::optional<kvitor_send::FileIdentity> mine = kvitor_send::IdentityOf(file, bytes);
    const std::optional<kvitor::Job> engine = kvitor::ReadJob(file.string());
    std::filesystem::remove(file);
    ASSERT_TRUE(mine && engine);
    EXPECT_EQ(mine->size, engine->identity.size);
    EXPECT_EQ(mine->modified, engine->identity.modified);
    EXPECT_EQ(mine->hash, engine->identity.hash);
    // Nanoseconds since 1970 on both systems: the file was written just now.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    const std::int64_t day = 86'400'000'000'000;
    EXPECT_LT(std::llabs(mine->modified - now), day) << mine->modified << " is not " << now;
}

// A journal line written by an earlier version (`modified` in the standard
// library's file clock ticks) names the same file as this version's
// identity, for kvitor-send and for the engine alike: a job in progress at
// an upgrade is known again.
TEST(KvitorSendJournal, ALineOfAnEarlierVersionNamesTheSameFile) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kvitor_send_old_line_test.txt";
    const std::string bytes = "G;\xC0;MILK;1;1.00;0;0;1\r\nI;;P;1.00;\r\n";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::optional<kvitor_send::FileIdentity> mine = kvitor_send::IdentityOf(file, bytes);
    const std::optional<kvitor::Job> engine = kvitor::ReadJob(file.string());
    // What earlier versions wrote: the file clock's count.
    const std::int64_t old = std::filesystem::last_write_time(file).time_since_epoch().count();
    std::filesystem::remove(file);
    ASSERT_TRUE(mine && engine);
    ASSERT_LT(old, 0) << "the earlier form is negative for files of our time";
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(mine->hash));
    const std::string line = "2026-12-25 10:00:00;PAYING;;;;0000041;" + std::to_string(mine->size) + ";" +
                             std::to_string(old) + ";" + hash + ";" + file.string();
    const std::optional<kvitor_send::JournalEntry> e = kvitor_send::ParseJournalLine(line);
    ASSERT_TRUE(e) << line;
    EXPECT_EQ(e->identity, *mine) << line;
    const std::optional<kvitor::JournalRecord> r = kvitor::ParseJournalRecord(line);
    ASSERT_TRUE(r) << line;
    EXPECT_EQ(r->identity.modified, engine->identity.modified) << line;
    EXPECT_EQ(r->identity.modified, mine->modified);
    // This version's own lines, and an HTTP job's 0, are read as written.
    for (const std::int64_t v : {std::int64_t{0}, std::int64_t{1}, mine->modified, -std::int64_t{86'400'000'000'000}}) {
        EXPECT_EQ(kvitor_send::ModifiedFromJournal(v), v);
        EXPECT_EQ(kvitor::ModifiedFromJournal(v), v);
    }
}

// The job's own record: after the length noted before it was placed, of its
// identity and its path, the newest; a half-written last line is no record.
TEST(KvitorSendJournal, FindsTheJobsOwnRecordAfterThePointNoted) {
    const std::filesystem::path journal = std::filesystem::temp_directory_path() / "kvitor_send_journal_test.journal";
    kvitor::JobIdentity mine = AnIdentity();
    kvitor::JobIdentity other = mine;
    other.hash ^= 1;
    kvitor::JobIdentity elsewhere = mine;
    elsewhere.path = "/other/out.txt";
    kvitor::JobIdentity http;
    http.key = "abc";
    http.size = mine.size;
    http.hash = mine.hash;
    const auto record = [](const kvitor::JobIdentity& id, kvitor::JournalRecord::Kind kind, const char* receipt) {
        kvitor::JournalRecord r;
        r.time = "2026-12-25 10:00:00";
        r.kind = kind;
        r.receiptNumber = receipt;
        r.identity = id;
        return kvitor::FormatJournalRecord(r);
    };
    using K = kvitor::JournalRecord::Kind;
    const std::string earlier = record(mine, K::Printed, "0000040"); // the same file, sent before
    const std::string after = record(mine, K::Begun, "") + record(other, K::Printed, "0000041") +
                              record(http, K::Printed, "0000042") + record(elsewhere, K::Printed, "0000043") +
                              record(mine, K::Printed, "0000044") + record(other, K::Printed, "0000045") +
                              "2026-12-25 10:00:01;NOTPRINTED;;;;;86;1766394843123456789;5c2a93e04f1d27b8;/shop/o";
    std::ofstream(journal, std::ios::binary) << earlier << after;
    const kvitor_send::FileIdentity id{mine.size, mine.modified, mine.hash};
    const std::optional<kvitor_send::JournalEntry> found =
        kvitor_send::RecordOfJob(journal, earlier.size(), id, "/shop/out.txt");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->receipt, "0000044");
    // Nothing of this job after the point noted, and a journal cut back since.
    std::ofstream(journal, std::ios::binary) << earlier;
    EXPECT_FALSE(kvitor_send::RecordOfJob(journal, earlier.size(), id, "/shop/out.txt"));
    std::ofstream(journal, std::ios::binary) << record(mine, K::Done, "");
    const std::optional<kvitor_send::JournalEntry> cut = kvitor_send::RecordOfJob(journal, 100000, id, "/shop/out.txt");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->record, "DONE");
    std::filesystem::remove(journal);
}

// Every step a job records while in progress, LINE among them, reads as not
// over: kvitor-send waits on, never tells a step as the job's outcome.
TEST(KvitorSendJournal, EveryRecordInProgressIsNotOver) {
    using K = kvitor::JournalRecord::Kind;
    for (K kind : {K::Begun, K::Opening, K::Paying, K::Closing, K::Line}) {
        kvitor::JournalRecord r;
        r.kind = kind;
        r.identity = AnIdentity();
        if (kind == K::Line) {
            r.receiptNumber = "0000042";
            r.failure = "4:UNFINISHED";
        }
        ASSERT_TRUE(r.inProgress());
        EXPECT_EQ(kvitor_send::VerdictOfRecord(EntryOf(r)), kvitor_send::LogVerdict::Waiting)
            << kvitor::JournalKindName(kind);
    }
}

} // namespace

namespace {

// kvitor-send --json: for every final record the engine writes, the outcome
// kvitor-send prints is the one kvitor's HTTP interface answers for the same
// outcome (AnswerFromOutcome of the engine's reading of the record): the same
// verdict, receipt, number and failing line, in the same JSON types.
TEST(KvitorSendJson, EveryRecordsOutcomeIsTheHttpAnswers) {
    using nlohmann::json;
    int compared = 0;
    for (const JobOutcome& o : Outcomes()) {
        if (o.awaitingOperator || o.receipt == JobOutcome::Receipt::Unresolved) continue; // no final record
        const kvitor::JournalRecord r = kvitor::FinalRecord(AnIdentity(), o, "0000041");
        const std::optional<JobOutcome> read = kvitor::OutcomeOfRecord(r);
        ASSERT_TRUE(read) << kvitor::FormatJournalRecord(r);
        const kvitor_send::JournalEntry e = EntryOf(r);
        const std::string lines = kvitor::OutcomeLines(*read);
        std::vector<std::string> log;
        for (std::size_t p = 0; p < lines.size();) {
            const std::size_t end = lines.find("\r\n", p);
            log.push_back(lines.substr(p, end - p));
            p = end == std::string::npos ? lines.size() : end + 2;
        }
        const json http = kvitor::http::AnswerToJson(kvitor::http::AnswerFromOutcome(*read, lines));
        const json sent = json::parse(kvitor_send::OutcomeJson(e, kvitor_send::VerdictOfRecord(e), log));
        for (const char* field : {"verdict", "carried_out", "printed", "receipt", "interrupted", "receipt_number",
                                  "failing_line", "log"})
            EXPECT_EQ(sent[field], http[field]) << field << " of " << kvitor::FormatJournalRecord(r);
        EXPECT_EQ(sent["reason"].get<std::string>().empty(), http["reason"].get<std::string>().empty())
            << kvitor::FormatJournalRecord(r);
        ++compared;
    }
    EXPECT_GT(compared, 50);
}

TEST(KvitorSendJson, StringsAreJsonWhateverTheBytes) {
    struct Case {
        const char* bytes;
        const char* json;
    } cases[] = {
        {"PRINTED=0000042", "\"PRINTED=0000042\""},
        {"a \"quoted\" \\ word", "\"a \\\"quoted\\\" \\\\ word\""},
        {"tab\there\r\n", "\"tab\\u0009here\\u000d\\u000a\""},
        {"Ч\xD0\x90\xD0\xA1", "\"Ч\xD0\x90\xD0\xA1\""},       // UTF-8 as it is
        {"\xD7\xC5\xCA", "\"\\u00d7\\u00c5\\u00ca\""},         // code page 1251 bytes: each its own character
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},         // a surrogate is no UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvitor_send::JsonString(c.bytes), c.json) << c.bytes;
        EXPECT_TRUE(nlohmann::json::accept(kvitor_send::JsonString(c.bytes))) << c.bytes;
    }
}

} // namespace
