// The real Linux kvitor with its HTTP interface on, against fpsim: jobs over
// HTTP judged by the tape, the event log and the answer; the same key sent
// twice, at once and across a restart; HTTP and file jobs side by side; bad
// requests that must not reach the printer; the token; and the status page
// in headless chromium.
#include "chromium_page.h"
#include "kvitor_app.h"

#include "api.h"
#include "job.h"
#include "job_json.h"
#include "journal.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <sys/stat.h>

namespace {

using httptest::Count;
using httptest::CountCommand;
using httptest::KvitorApp;
using httptest::LastSaleNumber;
using httptest::Reply;
using httptest::Send;
using httptest::WaitFor;
using nlohmann::json;

// A sale of one article, in UTF-8 for JSON.
std::string SaleJson(const std::string& name, int article, const std::string& price = "3.00")
{
    return json{{"lines", {"G;А;" + name + ";1;" + price + ";0;0;" + std::to_string(article), "I;ГОТІВКА;P;0;"}}}.dump();
}

class HttpKvitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer.start()) << printer.error();
        app = std::make_unique<KvitorApp>(printer);
        ASSERT_TRUE(app->start()) << app->output();
    }
    void TearDown() override
    {
        if (app) {
            app->stop();
            EXPECT_EQ(app->output().find(app->token()), std::string::npos) << "the token is never logged";
        }
    }
    fpsim::FpsimProcess printer;
    std::unique_ptr<KvitorApp> app;
};

TEST_F(HttpKvitor, AJobOverHttpPrintsAndItsAnswerMatchesTheTape)
{
    Reply r = app->postJson("sale-1", SaleJson("МОЛОКО", 101));
    ASSERT_EQ(r.status, 200) << r.body;
    json j = json::parse(r.body);
    EXPECT_EQ(j["state"], "done");
    EXPECT_EQ(j["outcome"]["carried_out"], true) << r.body;
    const std::string tape = printer.tape();
    EXPECT_EQ(Count(tape, "МОЛОКО"), 1u) << tape;
    EXPECT_EQ(j["outcome"]["receipt_number"], LastSaleNumber(tape)) << tape;

    // Faults: the answer says what the tape shows.
    struct Fault {
        const char* name;
        const char* on;
        const char* off;
        const char* logLine;
    } faults[] = {
        {"out of paper", "paper out", "paper in", "S2,0=1"},
        {"switched off", "off", "on", "L26=1"},
    };
    int article = 200;
    for (const Fault& f : faults) {
        ASSERT_TRUE(printer.control(f.on)) << f.name;
        const std::string before = printer.tape();
        const std::string name = "ФАЛЬТ" + std::to_string(article);
        Reply failed = app->postJson("fault-" + std::to_string(article), SaleJson(name, article));
        ++article;
        ASSERT_EQ(failed.status, 200) << f.name << failed.body;
        const json o = json::parse(failed.body)["outcome"];
        EXPECT_EQ(o["carried_out"], false) << f.name << failed.body;
        EXPECT_FALSE(o["reason"].get<std::string>().empty()) << f.name;
        EXPECT_FALSE(o["reason_uk"].get<std::string>().empty()) << f.name;
        EXPECT_NE(o["log"].dump().find(f.logLine), std::string::npos) << f.name << failed.body;
        EXPECT_EQ(printer.tape().find(name), std::string::npos) << f.name << ": nothing of it printed";
        ASSERT_TRUE(printer.control(f.off)) << f.name;
        // The printer back: the next job prints.
        Reply next = app->postJson("after-" + std::to_string(article), SaleJson("ПІСЛЯ", article));
        ++article;
        EXPECT_EQ(json::parse(next.body)["outcome"]["carried_out"], true) << f.name << next.body;
        EXPECT_EQ(json::parse(next.body)["outcome"]["receipt_number"], LastSaleNumber(printer.tape()));
    }

    // A job the engine refuses up front: the failing line, nothing sent.
    const std::size_t opens = CountCommand(printer, 48);
    Reply refused = app->postJson("bad-number", json{{"lines", {"G;А;ХЛІБ;1;4,20;0;0;102"}}}.dump());
    const json o = json::parse(refused.body)["outcome"];
    EXPECT_EQ(o["carried_out"], false);
    EXPECT_EQ(o["failing_line"], 1);
    EXPECT_EQ(CountCommand(printer, 48), opens);
}

TEST_F(HttpKvitor, TheSameKeyPrintsOnceSentTwiceAtOnceAndAcrossARestart)
{
    const std::string job = SaleJson("КЛЮЧ", 301);
    Reply first = app->postJson("once", job);
    ASSERT_EQ(first.status, 200) << first.body;
    Reply second = app->postJson("once", job);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(json::parse(second.body)["replayed"], true);
    EXPECT_EQ(json::parse(second.body)["outcome"], json::parse(first.body)["outcome"]);

    // Four requests with one new key at the same moment.
    std::vector<std::future<Reply>> racing;
    for (int i = 0; i < 4; ++i)
        racing.push_back(std::async(std::launch::async, [&] { return app->postJson("together", SaleJson("РАЗОМ", 302)); }));
    std::set<std::string> jobs;
    for (auto& f : racing) {
        Reply r = f.get();
        ASSERT_EQ(r.status, 200) << r.body;
        jobs.insert(json::parse(r.body)["job"].dump());
    }
    EXPECT_EQ(jobs.size(), 1u) << "one job for one key";

    // The key once more with another job: refused, not printed.
    EXPECT_EQ(app->postJson("once", SaleJson("ІНШЕ", 303)).status, 422);

    // kvitor killed and started again: the keys are still known.
    app->stop(SIGKILL);
    ASSERT_TRUE(app->start()) << app->output();
    Reply after = app->postJson("once", job);
    ASSERT_EQ(after.status, 200) << after.body;
    EXPECT_EQ(json::parse(after.body)["outcome"], json::parse(first.body)["outcome"]);
    const std::string tape = printer.tape();
    EXPECT_EQ(Count(tape, "КЛЮЧ"), 1u) << tape;
    EXPECT_EQ(Count(tape, "РАЗОМ"), 1u) << tape;
    EXPECT_EQ(Count(tape, "ІНШЕ"), 0u) << tape;
    EXPECT_NE(httptest::ReadAll(app->folder() + "/kvitor-http.jsonl").find("\"once\""), std::string::npos);
}

TEST_F(HttpKvitor, HttpAndFileJobsGoThroughOneEngineEachOnce)
{
    // The file drop's sales program writes its job while HTTP jobs come in.
    std::vector<std::future<Reply>> http;
    for (int i = 0; i < 3; ++i)
        http.push_back(std::async(std::launch::async, [&, i] {
            return app->postJson("mix-" + std::to_string(i), SaleJson("МЕРЕЖА" + std::to_string(i), 400 + i));
        }));
    // The file job (code page 1251): ФАЙЛ, article 410.
    httptest::WriteAll(app->jobFile() + ".tmp", "G;\xC0;\xD4\xC0\xC9\xCB;1;2.00;0;0;410\r\nQ\r\n");
    std::filesystem::rename(app->jobFile() + ".tmp", app->jobFile());
    for (auto& f : http) {
        Reply r = f.get();
        EXPECT_EQ(json::parse(r.body)["outcome"]["carried_out"], true) << r.body;
    }
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(app->jobFile()); }, std::chrono::seconds(30)));
    const std::string tape = printer.tape();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Count(tape, "МЕРЕЖА" + std::to_string(i)), 1u) << tape;
    EXPECT_EQ(Count(tape, "ФАЙЛ"), 1u) << tape;
    // error.log is the file job's: its Q line's answer, the number of its receipt.
    const std::string log = httptest::ReadAll(app->folder() + "/error.log");
    const std::size_t fileReceipt = tape.find("ФАЙЛ");
    const std::size_t begin = tape.rfind("=== BEGIN SALE ", fileReceipt);
    ASSERT_NE(begin, std::string::npos);
    EXPECT_EQ(std::stol(log), std::stol(tape.substr(begin + 15, 7))) << log;

    // Receipts never overlap on the line: every open is followed by its close.
    int open = 0;
    for (const auto& e : printer.events()) {
        if (e.cmd == 48 && e.outcome == "executed") {
            EXPECT_EQ(open++, 0) << "a receipt opened inside another";
        }
        if (e.cmd == 56 && e.outcome == "executed")
            --open;
    }
}

TEST_F(HttpKvitor, BadRequestsAndAWrongTokenNeverReachThePrinter)
{
    // The token file: made on first start, for the owner only.
    struct stat st{};
    ASSERT_EQ(::stat((app->folder() + "/kvitor.token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(app->token().size(), 64u);

    const std::string good = SaleJson("НІКОЛИ", 501);
    const std::string auth = "Bearer " + app->token();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int status;
    } cases[] = {
        {"no token", {{"Idempotency-Key", "b1"}, {"Content-Type", "application/json"}}, good, 401},
        {"wrong token",
         {{"Authorization", "Bearer " + std::string(64, '0')}, {"Idempotency-Key", "b2"}, {"Content-Type", "application/json"}},
         good, 401},
        {"no key", {{"Authorization", auth}, {"Content-Type", "application/json"}}, good, 400},
        {"bad JSON", {{"Authorization", auth}, {"Idempotency-Key", "b3"}, {"Content-Type", "application/json"}},
         "{\"lines\": [", 400},
        {"unknown field",
         {{"Authorization", auth}, {"Idempotency-Key", "b4"}, {"Content-Type", "application/json"}},
         R"({"lines": ["G;А;НІКОЛИ;1;1;0;0;501"], "print": true})", 400},
        {"wrong content type", {{"Authorization", auth}, {"Idempotency-Key", "b5"}, {"Content-Type", "text/html"}}, good, 415},
        {"foreign origin",
         {{"Authorization", auth}, {"Idempotency-Key", "b6"}, {"Content-Type", "application/json"}, {"Origin", "http://evil.example"}},
         good, 403},
        {"foreign host", {{"Authorization", auth}, {"Idempotency-Key", "b7"}, {"Content-Type", "application/json"}, {"Host", "evil.example"}},
         good, 403},
        {"too large", {{"Authorization", auth}, {"Idempotency-Key", "b8"}, {"Content-Type", "text/plain"}},
         std::string(70000, 'X'), 413},
    };
    const std::size_t before = printer.events().size();
    for (const Case& c : cases) {
        Reply r = Send(app->port(), "POST", "/jobs?wait=5", c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (r.status != 413) {
            EXPECT_TRUE(json::parse(r.body, nullptr, false).contains("message_uk")) << c.name;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a tick or two
    EXPECT_EQ(printer.events().size(), before) << "nothing reached the printer";
    EXPECT_EQ(printer.tape().find("НІКОЛИ"), std::string::npos);
    const json status =
        json::parse(Send(app->port(), "GET", "/status", {{"Authorization", "Bearer " + app->token()}}).body);
    ASSERT_TRUE(status.contains("jobs")) << status.dump();
    EXPECT_TRUE(status["jobs"].empty()) << "no job was taken";
}

TEST_F(HttpKvitor, AnAnswerNotReadyInTimeIsA202WithAPlaceToAskAgain)
{
    // A receipt takes the printer about a second; the request waits for none.
    Reply r = app->postJson("slow", SaleJson("ПОВІЛЬНО", 601), "?wait=0");
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(r.headers["location"], "/jobs/" + json::parse(r.body)["job"].dump());
    Reply done;
    ASSERT_TRUE(WaitFor(
        [&] {
            done = Send(app->port(), "GET", r.headers["location"], {{"Authorization", "Bearer " + app->token()}});
            return done.status == 200;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(json::parse(done.body)["outcome"]["carried_out"], true) << done.body;
}

// The answer of a job, asked again until it is known: 200 and state
// "done". Until then (a job kvitor stopped in, not yet settled with the
// printer, included) it is 202, state "running", without an outcome.
json AnswerOnceKnown(const KvitorApp& app, const std::string& key, const std::string& job)
{
    json answer;
    WaitFor(
        [&] {
            const Reply r = app.postJson(key, job, "?wait=5");
            answer = json::parse(r.body, nullptr, false);
            if (r.status == 202) {
                EXPECT_EQ(answer["state"], "running") << r.body;
                EXPECT_TRUE(answer["outcome"].is_null()) << r.body;
            }
            return r.status == 200 && answer["state"] == "done";
        },
        std::chrono::seconds(90));
    return answer;
}

TEST_F(HttpKvitor, APrinterSilentInsideTheReceiptIsWaitedForAndTheAnswerMatchesTheTape)
{
    // Silent from the k-th request of the job on, for a few seconds: the job
    // waits (the request gets 202), and once the printer answers again it is
    // finished or cancelled as the printer allows; the answer says which.
    for (int k : {5, 8}) {
        const std::string name = "ТИША" + std::to_string(k);
        const std::string job = SaleJson(name, 900 + k);
        ASSERT_TRUE(printer.control("off " + std::to_string(k)));
        Reply first = app->postJson("silent-" + std::to_string(k), job, "?wait=2");
        ASSERT_TRUE(first.status == 202 || first.status == 200) << first.body;
        std::this_thread::sleep_for(std::chrono::seconds(4));
        ASSERT_TRUE(printer.control("on"));
        const json answer = AnswerOnceKnown(*app, "silent-" + std::to_string(k), job);
        ASSERT_EQ(answer["state"], "done") << answer.dump();
        const std::string tape = printer.tape();
        const bool printed = Count(tape, name) == 1;
        EXPECT_LE(Count(tape, name), 1u) << tape;
        EXPECT_EQ(answer["outcome"]["carried_out"].get<bool>(), printed) << "k=" << k << answer.dump() << tape;
        if (printed) {
            EXPECT_EQ(answer["outcome"]["receipt_number"], LastSaleNumber(tape)) << answer.dump();
        }
        // The next job goes through.
        Reply next = app->postJson("after-silent-" + std::to_string(k), SaleJson("ДАЛІ", 950 + k));
        EXPECT_EQ(json::parse(next.body)["outcome"]["carried_out"], true) << next.body;
    }
}

TEST_F(HttpKvitor, KvitorKilledInsideAReceiptSettlesItAtTheNextStartAndTheKeyTellsIt)
{
    const std::string job = SaleJson("ОБРИВ", 990);
    ASSERT_TRUE(printer.control("off 6"));
    Reply first = app->postJson("killed", job, "?wait=2");
    ASSERT_TRUE(first.status == 202 || first.status == 200) << first.body;
    app->stop(SIGKILL);
    ASSERT_TRUE(printer.control("on"));
    ASSERT_TRUE(app->start()) << app->output();
    const json answer = AnswerOnceKnown(*app, "killed", job);
    ASSERT_EQ(answer["state"], "done") << answer.dump();
    const std::string tape = printer.tape();
    EXPECT_LE(Count(tape, "ОБРИВ"), 1u) << tape;
    EXPECT_EQ(answer["outcome"]["carried_out"].get<bool>() || answer["outcome"]["receipt_number"].is_number(),
              Count(tape, "ОБРИВ") == 1)
        << answer.dump() << tape;
    // Sent once more: still one receipt at most.
    app->postJson("killed", job);
    EXPECT_LE(Count(printer.tape(), "ОБРИВ"), 1u);
}

// Completed sale receipts on the tape holding the text (a cancelled one not counted).
std::size_t SaleReceiptsHolding(const std::string& tape, const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = tape.find("=== BEGIN SALE "); at != std::string::npos;
         at = tape.find("=== BEGIN SALE ", at + 1)) {
        const std::size_t end = tape.find("=== END", at);
        const std::string block = tape.substr(at, end == std::string::npos ? std::string::npos : end - at);
        n += block.find(text) != std::string::npos && block.find("ЧЕК АНУЛЬОВАНО") == std::string::npos;
    }
    return n;
}

TEST_F(HttpKvitor, KvitorKilledWhileThePrinterClosesTheReceiptTellsItPrintedOnce)
{
    // The close (56) is carried out and its reply held while kvitor is
    // killed: after the restart the key is told the receipt printed, with
    // the tape's number, and the job is never run again. A line after the
    // receipt that never ran makes it "partly".
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* verdict;
        int failingLine; // 0: none
    } cases[] = {
        {"sale", {"G;А;ЗАКРИТТЯ;1;7.00;0;0;701", "I;ГОТІВКА;P;10.00;"}, "carried_out", 0},
        {"sale and drawer", {"G;А;ШУХЛЯДА;1;8.00;0;0;702", "I;ГОТІВКА;P;10.00;", "E"}, "partly", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string job = json{{"lines", c.lines}}.dump();
        std::string key = std::string("close-held-") + c.name;
        std::replace(key.begin(), key.end(), ' ', '-');
        const std::string article = c.lines[0].substr(c.lines[0].find(';', 2) + 1);
        const std::string name = article.substr(0, article.find(';'));
        const std::size_t held = printer.events().size();
        ASSERT_TRUE(printer.control("hold cmd 56"));
        Reply first = app->postJson(key, job, "?wait=2");
        ASSERT_EQ(first.status, 202) << first.body;
        EXPECT_TRUE(json::parse(first.body)["outcome"].is_null()) << first.body;
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto events = printer.events();
                for (std::size_t i = held; i < events.size(); ++i)
                    if (events[i].cmd == 56 && events[i].fault == "hold")
                        return true;
                return false;
            },
            std::chrono::seconds(30)));
        app->stop(SIGKILL);
        ASSERT_TRUE(printer.control("release"));
        ASSERT_TRUE(app->start()) << app->output();
        const json answer = AnswerOnceKnown(*app, key, job);
        ASSERT_EQ(answer["state"], "done") << answer.dump();
        const json& o = answer["outcome"];
        const std::string tape = printer.tape();
        EXPECT_EQ(SaleReceiptsHolding(tape, name), 1u) << tape;
        EXPECT_EQ(o["printed"], true) << o.dump();
        EXPECT_EQ(o["receipt"], "printed") << o.dump();
        EXPECT_EQ(o["carried_out"], true) << o.dump();
        EXPECT_EQ(o["verdict"], c.verdict) << o.dump();
        EXPECT_EQ(o["interrupted"], true) << o.dump();
        EXPECT_EQ(o["receipt_number"], LastSaleNumber(tape)) << o.dump() << tape;
        if (c.failingLine) {
            EXPECT_EQ(o["failing_line"], c.failingLine) << o.dump();
        } else {
            EXPECT_TRUE(o["failing_line"].is_null()) << o.dump();
        }
        // Asked again, and sent again once more: the same answer, no second receipt.
        const Reply again = app->postJson(key, job);
        EXPECT_EQ(json::parse(again.body)["outcome"], o) << again.body;
        EXPECT_EQ(SaleReceiptsHolding(printer.tape(), name), 1u);
    }
}

TEST_F(HttpKvitor, ADrawerThatFailsAfterThePrintedReceiptIsPartlyNeverNotCarriedOut)
{
    // Silent from the drawer (106) on: the receipt is on the tape, its
    // drawer line failed. The till must not send the job again.
    ASSERT_TRUE(printer.control("off cmd 106"));
    const std::string job = json{{"lines", {"G;А;ХЛІБ;1;25.00;0;0;102", "I;ГОТІВКА;P;50.00;", "E"}}}.dump();
    Reply r = app->postJson("drawer-fails", job, "?wait=90");
    ASSERT_EQ(r.status, 200) << r.body;
    const json o = json::parse(r.body)["outcome"];
    const std::string tape = printer.tape();
    EXPECT_EQ(SaleReceiptsHolding(tape, "ХЛІБ"), 1u) << tape;
    EXPECT_EQ(o["printed"], true) << o.dump();
    EXPECT_EQ(o["receipt"], "printed") << o.dump();
    EXPECT_EQ(o["carried_out"], true) << o.dump();
    EXPECT_EQ(o["verdict"], "partly") << o.dump();
    EXPECT_EQ(o["failing_line"], 3) << o.dump();
    EXPECT_EQ(o["receipt_number"], LastSaleNumber(tape)) << o.dump();
    EXPECT_NE(o["log"].dump().find("STOP=106"), std::string::npos) << o.dump();
    EXPECT_NE(o["reason"].get<std::string>().find("do not send the job again"), std::string::npos) << o.dump();
    std::size_t drawers = 0;
    for (const auto& e : printer.events())
        drawers += e.cmd == 106 && e.outcome == "executed";
    EXPECT_EQ(drawers, 0u) << "the drawer never opened";
    ASSERT_TRUE(printer.control("on"));
}

TEST_F(HttpKvitor, AZReportWaitsForTheOperatorAndIsNotToldMeanwhile)
{
    // kvitor shows its Z report dialog; nobody answers it here (the answers
    // are judged in http_interface_fpsim). Until then the job runs: 202, no
    // outcome, waiting for the operator, and nothing went to the printer.
    const std::size_t before = printer.events().size();
    Reply r = app->postJson("z-waits", json{{"lines", {"Z"}}}.dump(), "?wait=3");
    ASSERT_EQ(r.status, 202) << r.body;
    json j = json::parse(r.body);
    EXPECT_EQ(j["state"], "running") << r.body;
    EXPECT_TRUE(j["outcome"].is_null()) << r.body;
    EXPECT_EQ(j["waiting_for"], "operator") << r.body;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Reply later = Send(app->port(), "GET", r.headers["location"], {{"Authorization", "Bearer " + app->token()}});
    EXPECT_EQ(later.status, 202) << later.body;
    EXPECT_EQ(json::parse(later.body)["waiting_for"], "operator") << later.body;
    for (std::size_t i = before; i < printer.events().size(); ++i)
        EXPECT_NE(printer.events()[i].cmd, 69) << "no Z report before the answer";
    EXPECT_EQ(printer.tape().find("Z-REPORT"), std::string::npos);
}

// Two sales of the same lines: the second's key was running when kvitor
// stopped, before the engine began it. After the restart it is told as
// never sent, not with the first sale's receipt: the engine's journal names
// each job by its key.
TEST_F(HttpKvitor, AKeyIsNeverAnsweredWithAnotherSaleOfTheSameLines)
{
    app->stop();
    const std::string body = SaleJson("ЗАПИС", 995);
    const auto bytes = kvitor::http::JobFromJson(body, true);
    const std::string& jobBytes = std::get<std::string>(bytes);
    kvitor::JobIdentity first{"", jobBytes.size(), 0, kvitor::ContentHash(jobBytes), "sale-0001"};
    kvitor::JobOutcome printed;
    printed.receipt = kvitor::JobOutcome::Receipt::Printed;
    printed.receiptNumber = "0000001";
    kvitor::JournalRecord final = kvitor::FinalRecord(first, printed, "0000000");
    final.time = "2026-12-22 09:00:00";
    httptest::WriteAll(app->folder() + "/kvitor.journal", kvitor::FormatJournalRecord(final));
    kvitor::http::JobRecord done;
    done.id = 1;
    done.key = "sale-0001";
    done.bodyHash = kvitor::http::Sha256Hex(jobBytes);
    done.contentHash = first.hash;
    done.size = first.size;
    done.state = kvitor::http::JobState::Done;
    kvitor::http::JobAnswer told;
    told.carriedOut = told.printed = true;
    told.verdict = "carried_out";
    told.receipt = "printed";
    told.receiptNumber = 1;
    done.answer = told;
    kvitor::http::JobRecord running = done;
    running.id = 2;
    running.key = "sale-0002";
    running.state = kvitor::http::JobState::Running;
    running.answer.reset();
    httptest::WriteAll(app->folder() + "/kvitor-http.jsonl", kvitor::http::RecordToJournal(done).dump() + "\n" +
                                                                 kvitor::http::RecordToJournal(running).dump() + "\n");

    ASSERT_TRUE(app->start()) << app->output();
    const json answer = AnswerOnceKnown(*app, "sale-0002", body);
    EXPECT_EQ(answer["job"], 2) << answer.dump();
    EXPECT_EQ(answer["outcome"]["printed"], false) << answer.dump();
    EXPECT_TRUE(answer["outcome"]["receipt_number"].is_null()) << answer.dump();
    EXPECT_EQ(answer["outcome"]["verdict"], "not_carried_out") << answer.dump();
    EXPECT_EQ(printer.tape().find("ЗАПИС"), std::string::npos) << "not run at the restart";
}

TEST_F(HttpKvitor, AnOutcomeTheEngineJournaledButTheKeyJournalMissedIsFoundAfterARestart)
{
    // kvitor stopped after the engine had written the job's final record and
    // before the key journal heard of it: the key's answer comes from the
    // engine's journal, and the job is not run again.
    app->stop();
    const std::string body = SaleJson("ЗАПИС", 995);
    const auto bytes = kvitor::http::JobFromJson(body, true);
    const std::string& jobBytes = std::get<std::string>(bytes);
    kvitor::JobIdentity identity{"", jobBytes.size(), 0, kvitor::ContentHash(jobBytes), "lost-answer"};
    kvitor::JobOutcome printed;
    printed.receipt = kvitor::JobOutcome::Receipt::Printed;
    printed.receiptNumber = "0000077";
    kvitor::JournalRecord final = kvitor::FinalRecord(identity, printed, "0000076");
    final.time = "2026-12-22 09:00:00";
    httptest::WriteAll(app->folder() + "/kvitor.journal", kvitor::FormatJournalRecord(final));
    kvitor::http::JobRecord running;
    running.id = 41;
    running.key = "lost-answer";
    running.bodyHash = kvitor::http::Sha256Hex(jobBytes);
    running.contentHash = identity.hash;
    running.size = identity.size;
    running.state = kvitor::http::JobState::Running;
    httptest::WriteAll(app->folder() + "/kvitor-http.jsonl", kvitor::http::RecordToJournal(running).dump() + "\n");

    ASSERT_TRUE(app->start()) << app->output();
    const json answer = AnswerOnceKnown(*app, "lost-answer", body);
    EXPECT_EQ(answer["job"], 41) << answer.dump();
    EXPECT_EQ(answer["outcome"]["carried_out"], true) << answer.dump();
    EXPECT_EQ(answer["outcome"]["receipt_number"], 77) << answer.dump();
    EXPECT_EQ(answer["outcome"]["interrupted"], true) << answer.dump();
    EXPECT_EQ(printer.tape().find("ЗАПИС"), std::string::npos) << "not run again";
    EXPECT_EQ(app->postJson("next-job", SaleJson("НАСТУПНИЙ", 996)).status, 200);
    const json next = json::parse(app->postJson("next-job", SaleJson("НАСТУПНИЙ", 996)).body);
    EXPECT_EQ(next["job"], 42) << "job numbers go on";
}

TEST_F(HttpKvitor, AKeyJournalThatCannotBeWrittenTakesNoJobSoAKeyNeverPrintsTwice)
{
    // kvitor-http.jsonl cannot be written: a folder of that name.
    app->stop();
    const std::string journal = app->folder() + "/kvitor-http.jsonl";
    std::filesystem::create_directory(journal);
    ASSERT_TRUE(app->start()) << app->output();
    const std::string job = SaleJson("ЖУРНАЛ", 601);
    const std::size_t sales = CountCommand(printer, 48);
    for (int start = 0; start < 2; ++start) {
        const Reply refused = app->postJson("journal-key", job);
        EXPECT_EQ(refused.status, 503) << start << refused.body;
        EXPECT_EQ(json::parse(refused.body).value("error", ""), "key_journal_failed") << refused.body;
        EXPECT_EQ(refused.headers.count("retry-after"), 1u);
        EXPECT_EQ(CountCommand(printer, 48), sales) << start << ": nothing was sent";
        const json status = json::parse(Send(app->port(), "GET", "/status").body);
        EXPECT_EQ(status["key_journal"]["ok"], false) << status.dump();
        // A restart changes nothing: the key was never taken.
        app->stop();
        ASSERT_TRUE(app->start()) << app->output();
    }
    EXPECT_EQ(printer.tape().find("ЖУРНАЛ"), std::string::npos);

    // The journal can be written again: the key prints once, and once only
    // across a restart.
    std::filesystem::remove(journal);
    const Reply printed = app->postJson("journal-key", job);
    ASSERT_EQ(printed.status, 200) << printed.body;
    const json first = json::parse(printed.body);
    EXPECT_EQ(first["outcome"]["printed"], true) << printed.body;
    EXPECT_EQ(json::parse(Send(app->port(), "GET", "/status").body)["key_journal"]["ok"], true);
    app->stop();
    ASSERT_TRUE(app->start()) << app->output();
    const Reply again = app->postJson("journal-key", job);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(json::parse(again.body)["replayed"], true);
    EXPECT_EQ(json::parse(again.body)["outcome"]["receipt_number"], first["outcome"]["receipt_number"]);
    EXPECT_EQ(Count(printer.tape(), "ЖУРНАЛ"), 1u) << printer.tape();
}

TEST_F(HttpKvitor, TheStatusPageInHeadlessChromiumSendsOnlyOnTheOperatorsClickAndPrintsOnlyTheChosenFiscalTest)
{
    const char* chromium = nullptr;
    for (const char* c : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (std::filesystem::exists(c))
            chromium = c;
    if (!chromium)
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    httptest::ChromiumPage page;
    const std::string err = app->folder() + "/chromium.err";
    ASSERT_TRUE(page.start(chromium, app->folder() + "/chromium-profile", err)) << httptest::ReadAll(err);
    const std::string base = "http://127.0.0.1:" + std::to_string(app->port()) + "/";
    const std::size_t sales = CountCommand(printer, 48), shown = CountCommand(printer, 100);

    // The operator opened the page with the token: the tab keeps it.
    page.navigate(base + "#token=" + app->token());
    ASSERT_TRUE(page.waitUntil("document.body.getAttribute('data-loaded') === '1'")) << httptest::ReadAll(err);
    const std::string dom = page.evaluate("document.body.innerText").get<std::string>();
    EXPECT_NE(dom.find("ЕККА на зв'язку"), std::string::npos) << dom;
    EXPECT_NE(dom.find("no receipt is open"), std::string::npos) << dom;
    EXPECT_EQ(page.evaluate("location.hash"), "") << "the token leaves the address";

    // Another site in the same tab sends it to the page's address with
    // "send=1": the page loads with the token and sends nothing.
    page.navigate("about:blank");
    page.navigate(base + "#send=1");
    ASSERT_TRUE(page.waitUntil("document.body.getAttribute('data-loaded') === '1'"));
    EXPECT_EQ(page.evaluate("document.getElementById('token').value"), app->token()) << "the tab kept the token";
    EXPECT_EQ(page.evaluate("document.querySelectorAll('#jobs tr').length"), 1)
        << "with the token the list of jobs is shown (no hint to enter it), and it is empty";
    EXPECT_EQ(page.evaluate("document.getElementById('answer').textContent"), "") << "nothing was sent";
    const json status = json::parse(
        Send(app->port(), "GET", "/status", {{"Authorization", "Bearer " + app->token()}}).body);
    EXPECT_TRUE(status["jobs"].empty()) << status.dump();
    EXPECT_EQ(CountCommand(printer, 48), sales);

    // The operator's click sends the test that is chosen by default: a text
    // on the customer display, and nothing prints.
    EXPECT_EQ(page.evaluate("document.querySelector('input[name=kind]:checked').value"), "display");
    ASSERT_TRUE(page.click("#send"));
    ASSERT_TRUE(page.waitUntil("document.getElementById('answer').getAttribute('data-status') === '200'"))
        << page.evaluate("document.getElementById('answer').textContent");
    EXPECT_EQ(CountCommand(printer, 100), shown + 1) << "the text went to the display";
    EXPECT_EQ(CountCommand(printer, 48), sales) << "no receipt";
    EXPECT_EQ(printer.tape().find("ТЕСТ"), std::string::npos);

    // Sale lines typed in while the display test is chosen are not sent.
    page.evaluate("document.getElementById('answer').removeAttribute('data-status'), "
                  "document.getElementById('job').value = 'G;А;ТЕСТ;1;1.00;0;0;1', 0");
    ASSERT_TRUE(page.click("#send"));
    ASSERT_TRUE(page.waitUntil("document.getElementById('answer').getAttribute('data-status') === 'not-sent'"));
    EXPECT_EQ(CountCommand(printer, 48), sales);

    // The fiscal test prints once the operator chose it and clicked.
    ASSERT_TRUE(page.click("input[name=kind][value=fiscal]"));
    ASSERT_TRUE(page.waitUntil("document.getElementById('job').value.indexOf('G;') === 0"));
    ASSERT_TRUE(page.click("#send"));
    ASSERT_TRUE(page.waitUntil("document.getElementById('answer').getAttribute('data-status') === '200'"));
    EXPECT_NE(page.evaluate("document.getElementById('answer').textContent").get<std::string>().find(
                  "виконано / carried out"),
              std::string::npos);
    EXPECT_EQ(Count(printer.tape(), "ТЕСТ"), 1u) << printer.tape();
    EXPECT_EQ(CountCommand(printer, 48), sales + 1);
    EXPECT_EQ(page.evaluate("document.querySelector('input[name=kind]:checked').value"), "display")
        << "the next fiscal test is chosen anew";
}

} // namespace
