// The HTTP interface without the printer: requests handed to Api::handle and
// to the real server over loopback sockets, the job desk with its key
// journal, the token file and the text conversions.
#include "api.h"
#include "http_client.h"
#include "http_interface.h"
#include "http_platform.h"
#include "job_json.h"
#include "key_journal.h"
#include "server.h"
#include "text_charsets.h"

#include "kvitor_version.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvitor::http {
namespace {

using nlohmann::json;

// A folder of its own for one test, deleted with its contents when the object goes. Declare it
// before the journals and streams that use it: locals are destroyed in reverse order, so those
// files are closed before the folder is removed.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        // The random number keeps test processes that run at the same time out of each other's
        // folders. The path ends in a slash because the tests append bare file names to path(),
        // and LoadOrCreateToken gets it in the same form.
        path_ = (std::filesystem::temp_directory_path() / ("kvitor-http-unit-" + std::to_string(random()))).string() + "/";
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Stands in for the file journal and keeps each record in memory. taken and finished both end in
// write, so lines shows the exact sequence of states the desk wrote down, in order. load returns
// nothing, so a desk built on it knows no keys and its first job gets number 1.
class MemoryJournal : public KeyJournal {
public:
    bool taken(const JobRecord& r) override { return write(r); }
    bool finished(const JobRecord& r) override { return write(r); }
    std::vector<JobRecord> load() override { return {}; }
    std::vector<JobRecord> lines;
    bool failing = false; // every write fails, as on a full disk

private:
    bool write(const JobRecord& r)
    {
        // A failed write leaves no entry in lines, so a test that counts them sees only what the
        // desk was told had been written. Tests switch failing on and off while the desk is alive,
        // which works because the desk uses this very object and not a copy.
        if (failing)
            return false;
        lines.push_back(r);
        return true;
    }
};

// A free loopback port, chosen once: the Api judges the Host header by it.
int FreeLoopbackPort()
{
    // Port 0 lets the system pick a free one. The acceptor closes on return, which gives the port
    // up again so that the HttpServer tests can bind it themselves.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}
const int kPort = FreeLoopbackPort();
// 64 characters, the length LoadOrCreateToken also makes. The wrong token used in the tests is 64
// times 'b', so it differs in content alone and cannot be refused for its length.
const std::string kToken(64, 'a');
// Two lines in UTF-8. The expected bytes in the test of one job per key are this same job in code
// page 1251 with CR LF after each line, so a change here must be made there as well.
const std::string kGoodJob = R"({"lines": ["G;А;ХЛІБ;1;4.20;0;0;102", "I;;P;0;"]})";

// Builds a POST as Api::handle gets it, with header names in lower case. The default target asks
// for wait=0: most tests call handle on the only thread there is, and nobody could finish the job
// while it waited.
Request Post(std::vector<std::pair<std::string, std::string>> headers, std::string body,
             std::string target = "/jobs?wait=0")
{
    Request r;
    r.method = "POST";
    r.target = std::move(target);
    r.headers["host"] = "127.0.0.1:" + std::to_string(kPort);
    // Applied after the preset host, so a caller may replace the Host header by naming it. A name
    // given twice keeps the last value only, since headers holds one value for each name.
    for (auto& [n, v] : headers)
        r.headers[n] = v;
    r.body = std::move(body);
    return r;
}

// The order of the members matters: the desk works on journal and the wake callback on wakes, and
// the api works on desk, so each must be built after what it uses and destroyed before it. The
// callback captures this, so a Fixture must stay where it was built.
struct Fixture {
    MemoryJournal journal;
    std::atomic<int> wakes{0};
    JobDesk desk{journal, [this] { ++wakes; }};
    Api api{desk, kToken, ApiSettings{kPort, true, {"http://shop.example"}, 30}};
    Fixture()
    {
        // Without this snapshot the printer would not count as ready, and new jobs would be
        // answered 503 instead of being queued, as the end of the test of one job per key shows.
        PrinterSnapshot ready;
        ready.printerReady = true;
        desk.publish(ready);
    }
};

// One request that must be refused, with the status and the value of the error member of its JSON
// answer. The name appears in the failure message, as the loops give no other hint which case
// failed.
struct BadCase {
    const char* name;
    Request request;
    int status;
    const char* error;
};

// Each case handed in turn to the same api: the status and the error's name
// of its answer.
void ExpectRefused(Api& api, std::span<const BadCase> cases)
{
    // The cases share one api, so what one leaves behind is seen by the next, and they all spend
    // its request rate. Use it for requests that change nothing; the test of bad requests builds a
    // new Fixture for each case instead.
    for (const BadCase& c : cases) {
        const Response res = api.handle(c.request);
        EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
        EXPECT_EQ(json::parse(res.body).value("error", ""), c.error) << c.name;
    }
}

// Each case starts from headers that would be accepted and spoils one part, so the expected error
// can be traced to that part. Besides the status, the test demands that a refusal has no effect:
// no job queued, no journal line, no wake.
TEST(HttpApi, BadRequestsAreRefusedAndNothingIsQueued)
{
    const std::vector<std::pair<std::string, std::string>> good = {
        {"authorization", "Bearer " + kToken}, {"idempotency-key", "k-1"}, {"content-type", "application/json"}};
    // Works on a copy of good: a header already there gets the new value, any other is added. So
    // with("content-type", ...) replaces the third header, while with("origin", ...) adds a
    // fourth.
    auto with = [&](const char* name, const char* value) {
        auto h = good;
        bool replaced = false;
        for (auto& [n, v] : h)
            if (n == name)
                v = value, replaced = true;
        if (!replaced)
            h.emplace_back(name, value);
        return h;
    };
    auto without = [&](const char* name) {
        auto h = good;
        std::erase_if(h, [&](const auto& p) { return p.first == name; });
        return h;
    };
    // The port stays right, so only the host name can be the reason for the 403.
    Request badHost = Post(good, kGoodJob);
    badHost.headers["host"] = "evil.example:" + std::to_string(kPort);
    // The headers do carry an idempotency key, and the request is still refused with
    // bad_idempotency_key: GET /jobs takes the key from the query, as the test of finding a job by
    // its key shows, and this target has none.
    Request getJobs = Post(good, "", "/jobs");
    getJobs.method = "GET";
    Request putJob = Post(good, "", "/jobs/1");
    putJob.method = "PUT";
    // The statuses follow a pattern: 400 for a request that is malformed or lacks something, 415
    // for a content type or charset that is not taken, and 422 for text that is readable as a
    // request but holds a character that cannot be converted. As for the wait, other tests ask for
    // 30 and are accepted, while 500 is refused here.
    const BadCase cases[] = {
        {"no token", Post(without("authorization"), kGoodJob), 401, "bad_token"},
        {"wrong token", Post(with("authorization", ("Bearer " + std::string(64, 'b')).c_str()), kGoodJob), 401,
         "bad_token"},
        {"token in another scheme", Post(with("authorization", ("Basic " + kToken).c_str()), kGoodJob), 401,
         "bad_token"},
        {"no key", Post(without("idempotency-key"), kGoodJob), 400, "bad_idempotency_key"},
        {"key with a blank", Post(with("idempotency-key", "a b"), kGoodJob), 400, "bad_idempotency_key"},
        {"not JSON", Post(good, "{\"lines\": [\"X\""), 400, "bad_json"},
        {"JSON array", Post(good, "[\"X\"]"), 400, "bad_json"},
        {"unknown field", Post(good, R"({"lines": ["X"], "copies": 2})"), 400, "unknown_field"},
        {"no lines", Post(good, R"({})"), 400, "missing_lines"},
        {"lines not an array", Post(good, R"({"lines": "X"})"), 400, "missing_lines"},
        {"empty job", Post(good, R"({"lines": []})"), 400, "empty_job"},
        {"a line not text", Post(good, R"({"lines": ["X", 5]})"), 400, "bad_line"},
        {"a line with a line end", Post(good, R"({"lines": ["X\r\nZ"]})"), 400, "bad_line"},
        {"a character of no code page", Post(good, R"({"lines": ["G;А;☕;1;1;0;0;1"]})"), 422, "bad_character"},
        {"wrong content type", Post(with("content-type", "application/x-www-form-urlencoded"), "lines=X"), 415,
         "bad_content_type"},
        {"no content type", Post(without("content-type"), kGoodJob), 415, "bad_content_type"},
        {"JSON in another charset", Post(with("content-type", "application/json; charset=latin1"), kGoodJob), 415,
         "bad_charset"},
        {"text in another code page", Post(with("content-type", "text/plain; charset=cp1125"), "X\r\n"), 415,
         "bad_charset"},
        {"text that is not UTF-8", Post(with("content-type", "text/plain; charset=utf-8"), "X\xFF\r\n"), 422,
         "bad_character"},
        {"blank text", Post(with("content-type", "text/plain"), " \r\n"), 400, "empty_job"},
        {"wait too long", Post(good, kGoodJob, "/jobs?wait=500"), 400, "bad_wait"},
        {"wait not a number", Post(good, kGoodJob, "/jobs?wait=soon"), 400, "bad_wait"},
        {"another host name", badHost, 403, "bad_host"},
        {"origin not allowed", Post(with("origin", "http://evil.example"), kGoodJob), 403, "origin_not_allowed"},
        {"GET /jobs without a key", getJobs, 400, "bad_idempotency_key"},
        {"PUT a job", putJob, 405, "method_not_allowed"},
        {"unknown path", Post(good, kGoodJob, "/print"), 404, "not_found"},
    };
    for (const BadCase& c : cases) {
        // A new desk and journal each time: most cases use the key k-1, and one that was wrongly
        // accepted would otherwise leave a job behind and make the later cases fail too.
        Fixture f;
        const Response res = f.api.handle(c.request);
        EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
        // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
        // object. The ASSERT then ends the test with the case's name before value() is called on
        // it, which would throw.
        const json body = json::parse(res.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << c.name;
        EXPECT_EQ(body.value("error", ""), c.error) << c.name;
        EXPECT_FALSE(body.value("message", "").empty()) << c.name;
        EXPECT_FALSE(body.value("message_uk", "").empty()) << c.name;
        EXPECT_FALSE(f.desk.hasQueued()) << c.name << ": nothing may reach the printer";
        EXPECT_TRUE(f.journal.lines.empty()) << c.name;
        EXPECT_EQ(f.wakes, 0) << c.name;
    }
}

// Follows one key through its whole life: taken, sent again in another form, sent with a different
// job, run, asked for afterwards, and asked for while the printer is silent. The order counts, as
// each step relies on the state the one before it left.
TEST(HttpApi, AJobIsQueuedOnceUnderItsKeyAndAnsweredWhenDone)
{
    Fixture f;
    // The order of these pairs matters: below, asText[2] is the content type and fresh[1] the key.
    const auto headers = std::vector<std::pair<std::string, std::string>>{
        {"authorization", "Bearer " + kToken}, {"idempotency-key", "sale-7"}, {"content-type", "application/json"}};
    Response first = f.api.handle(Post(headers, kGoodJob));
    ASSERT_EQ(first.status, 202) << first.body;
    const json j = json::parse(first.body);
    EXPECT_EQ(j["state"], "queued");
    EXPECT_EQ(j["location"], "/jobs/1");
    EXPECT_EQ(j["url"], "http://127.0.0.1:" + std::to_string(kPort) + "/jobs/1");
    EXPECT_EQ(f.wakes, 1);

    // The same job as text in code page 1251 is the same job: no second one.
    auto asText = headers;
    asText[2].second = "text/plain; charset=windows-1251";
    // The bytes C0 and D5 CB B2 C1 are the Cyrillic letters of kGoodJob in code page 1251. Both
    // forms must come to the same job before they are compared; if the raw bodies were compared,
    // this would be refused as key_reused.
    Response again = f.api.handle(Post(asText, "G;\xC0;\xD5\xCB\xB2\xC1;1;4.20;0;0;102\r\nI;;P;0;\r\n"));
    EXPECT_EQ(again.status, 202) << again.body;
    EXPECT_EQ(json::parse(again.body)["replayed"], true);
    // The key with another job is refused.
    Response other = f.api.handle(Post(headers, R"({"lines": ["X"]})"));
    EXPECT_EQ(other.status, 422);
    EXPECT_EQ(json::parse(other.body)["error"], "key_reused");

    std::string ran;
    // runNext hands the bytes of the oldest queued job to the callback and records the answer it
    // returns. An empty optional would mean that the engine still has the job, which then stays
    // running.
    EXPECT_TRUE(f.desk.runNext([&](const std::string& bytes) -> std::optional<JobAnswer> {
        ran = bytes;
        JobAnswer a;
        a.carriedOut = true;
        a.receiptNumber = 42;
        return a;
    }));
    // The JSON lines carry no line ends, and a line that has one is refused, so the CR LF after
    // each line is added on the way to the engine.
    EXPECT_EQ(ran, "G;\xC0;\xD5\xCB\xB2\xC1;1;4.20;0;0;102\r\nI;;P;0;\r\n");
    EXPECT_FALSE(f.desk.runNext([](const std::string&) { return std::optional<JobAnswer>(JobAnswer{}); }))
        << "one job only";

    // The same request that got 202 before now gets 200 with the outcome. The status tells the
    // till whether the job is over, and replayed tells it that nothing new was taken.
    Response done = f.api.handle(Post(headers, kGoodJob));
    ASSERT_EQ(done.status, 200);
    const json d = json::parse(done.body);
    EXPECT_EQ(d["outcome"]["carried_out"], true);
    EXPECT_EQ(d["outcome"]["receipt_number"], 42);
    EXPECT_EQ(d["replayed"], true);
    Request get;
    get.method = "GET";
    get.target = "/jobs/1";
    // localhost with the right port is accepted as a Host just like 127.0.0.1.
    get.headers["host"] = "localhost:" + std::to_string(kPort);
    EXPECT_EQ(f.api.handle(get).status, 401) << "a job's record is the till's: not without the token";
    get.headers["authorization"] = "Bearer " + kToken;
    EXPECT_EQ(f.api.handle(get).status, 200);
    get.target = "/jobs/2";
    EXPECT_EQ(f.api.handle(get).status, 404);
    // Three lines for one job: submit writes Queued, runNext writes Running before the callback
    // and Done after it. The repeated requests and the one refused as key_reused add none.
    ASSERT_EQ(f.journal.lines.size(), 3u) << "taken, begun, finished";
    EXPECT_EQ(f.journal.lines[0].state, JobState::Queued);
    EXPECT_EQ(f.journal.lines[1].state, JobState::Running);
    EXPECT_EQ(f.journal.lines[2].state, JobState::Done);

    // A printer that stops answering takes no new job, but a key already
    // taken is still answered: the till must learn what became of it.
    PrinterSnapshot silent;
    silent.printerReady = false;
    f.desk.publish(silent);
    const Response known = f.api.handle(Post(headers, kGoodJob));
    EXPECT_EQ(known.status, 200) << known.body;
    EXPECT_EQ(json::parse(known.body)["outcome"]["receipt_number"], 42);
    auto fresh = headers;
    fresh[1].second = "sale-8";
    // The key is looked up before the printer's state is considered: sale-7 is answered 200 with
    // the printer silent, while the unknown key sale-8 would be a new job and gets 503.
    EXPECT_EQ(f.api.handle(Post(fresh, kGoodJob)).status, 503);
}

TEST(HttpApi, AllowedOriginsGetCorsHeadersOthersNothing)
{
    Fixture f;
    // A preflight as a browser sends it, without a token: browsers leave the Authorization header
    // out of it and ask for leave to send it. It must therefore be answered by origin alone.
    Request pre;
    pre.method = "OPTIONS";
    pre.target = "/jobs";
    pre.headers["host"] = "127.0.0.1:" + std::to_string(kPort);
    pre.headers["origin"] = "http://shop.example";
    const Response ok = f.api.handle(pre);
    EXPECT_EQ(ok.status, 204);
    auto has = [](const Response& r, const std::string& name, const std::string& value) {
        for (const auto& [n, v] : r.headers)
            if (n == name && v == value)
                return true;
        return false;
    };
    EXPECT_TRUE(has(ok, "Access-Control-Allow-Origin", "http://shop.example"));
    EXPECT_TRUE(has(ok, "Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key, Prefer"));
    pre.headers["origin"] = "http://other.example";
    EXPECT_EQ(f.api.handle(pre).status, 403);

    // With no origins configured, only the status page's own origin is served.
    MemoryJournal journal;
    JobDesk desk(journal, nullptr);
    Api closed(desk, kToken, ApiSettings{kPort, true, {}, 30});
    pre.headers["origin"] = "http://shop.example";
    EXPECT_EQ(closed.handle(pre).status, 403);
    // The page's own origin includes the port. It is accepted although the list of allowed origins
    // is empty.
    pre.headers["origin"] = "http://127.0.0.1:" + std::to_string(kPort);
    EXPECT_EQ(closed.handle(pre).status, 204);
}

// Sends 300 requests as fast as the loop runs. The limits are wide because the allowance fills up
// again with time, so a slow machine gets more answers: more than 100 and fewer than 250 refusals
// means that between 51 and 199 requests were served.
TEST(HttpApi, RequestsBeyondTheRateAreRefused)
{
    Fixture f;
    Request r;
    r.method = "GET";
    r.target = "/status";
    r.headers["host"] = "127.0.0.1:" + std::to_string(kPort);
    int refused = 0;
    for (int i = 0; i < 300; ++i)
        refused += f.api.handle(r).status == 429;
    EXPECT_GT(refused, 100);
    EXPECT_LT(refused, 250);
}

TEST(HttpApi, StatusTellsTheBitsInWords)
{
    Fixture f;
    PrinterSnapshot s;
    s.printerReady = true;
    // Two bits in one byte: 0x09 is bit 0 and bit 3. Each must show up in its own part of the
    // answer, the paper and the receipt.
    s.statusBytes[2] = 0x09; // out of paper, a fiscal receipt open
    s.statusBytes[1] = 0x20; // cover open
    s.lastReceiptNumber = 17;
    f.desk.publish(s);
    Request r;
    r.method = "GET";
    r.target = "/status";
    r.headers["host"] = "127.0.0.1:" + std::to_string(kPort);
    const json j = json::parse(f.api.handle(r).body);
    EXPECT_EQ(j["paper"]["out"], true);
    EXPECT_EQ(j["paper"]["words"]["uk"], "немає паперу");
    EXPECT_EQ(j["cover"]["open"], true);
    EXPECT_EQ(j["receipt_open"]["fiscal"], true);
    EXPECT_EQ(j["receipt_open"]["words"]["en"], "a fiscal receipt is open");
    EXPECT_EQ(j["last_receipt_number"], 17);
    // The text lists bit 0 first: 0x09 is 00001001 written the usual way and 10010000 from the
    // lowest bit up.
    EXPECT_EQ(j["status_bytes"][2], "10010000");
    ASSERT_EQ(j["bits"].size(), 3u);
    // The three bits set above are listed in the order of their bytes, so byte 1 comes before byte
    // 2 although it was set later here. 0x20 is 1 shifted left by 5, hence S1,5.
    EXPECT_EQ(j["bits"][0]["log"], "S1,5=1");
}

// Checks AnswerFromOutcome, which turns what the engine reports into what a till is told. The rule
// behind the cases is that carriedOut tells the till whether to send the job again, so a printed
// receipt counts as carried out even when the run was interrupted.
TEST(HttpAnswer, TheEnginesOutcomeIsToldWithTheReasonInWords)
{
    // The result is dereferenced unchecked, so a summary used here must be one that
    // ParseFailureSummary can read.
    auto failure = [](int line, const char* summary) { return *ParseFailureSummary(line, summary); };
    struct Case {
        const char* name;
        JobOutcome outcome;
        bool carriedOut;
        int line;
        const char* reasonHas;
    };
    JobOutcome printed;
    printed.receipt = JobOutcome::Receipt::Printed;
    printed.receiptNumber = "0000012";
    // Left as constructed: no receipt was asked for and no failure was set, which counts as
    // carried out.
    JobOutcome noReceipt;
    JobOutcome refusedSale;
    refusedSale.receipt = JobOutcome::Receipt::NotPrinted;
    refusedSale.fail(failure(3, "S1,1"));
    JobOutcome silent;
    silent.receipt = JobOutcome::Receipt::NotPrinted;
    silent.fail(failure(1, "L26 STOP 48"));
    JobOutcome badNumber;
    badNumber.fail(failure(2, "BADNUMBER 5"));
    JobOutcome interrupted;
    interrupted.receipt = JobOutcome::Receipt::Printed;
    interrupted.receiptNumber = "0000013";
    interrupted.ending = JobOutcome::Ending::Interrupted;
    const Case cases[] = {
        {"printed", printed, true, 0, ""},
        {"no receipt asked", noReceipt, true, 0, ""},
        {"a sale refused", refusedSale, false, 3, "did not allow"},
        {"the printer silent", silent, false, 1, "did not answer"},
        {"a bad number", badNumber, false, 2, "malformed number"},
        // Printed once before kvitor stopped: never to be sent again.
        {"interrupted", interrupted, true, 0, ""},
    };
    for (const Case& c : cases) {
        const JobAnswer a = AnswerFromOutcome(c.outcome, OutcomeLines(c.outcome));
        EXPECT_EQ(a.carriedOut, c.carriedOut) << c.name;
        EXPECT_EQ(a.failingLine, c.line) << c.name;
        // For the cases that were carried out reasonHas is empty. Searching for an empty text
        // finds it at 0, so this line checks nothing there; the next one does, through the
        // Ukrainian reason, which must be empty exactly when the job was carried out.
        EXPECT_NE(a.reason.find(c.reasonHas), std::string::npos) << c.name << ": " << a.reason;
        EXPECT_EQ(a.reasonUk.empty(), c.carriedOut) << c.name;
        EXPECT_EQ(a.log.empty(), OutcomeLines(c.outcome).empty()) << c.name;
        EXPECT_EQ(a.printed, c.outcome.receipt == JobOutcome::Receipt::Printed) << c.name;
    }
    // The reason quotes the log's own line, with its value.
    EXPECT_NE(AnswerFromOutcome(badNumber, "").reason.find("(BADNUMBER=2,5)"), std::string::npos)
        << AnswerFromOutcome(badNumber, "").reason;
    // This outcome had a failure but its receipt was never set to NotPrinted, so the reason must
    // not bring in a receipt that nobody asked for.
    EXPECT_EQ(AnswerFromOutcome(badNumber, "").reason.find("NOTPRINTED"), std::string::npos);
    // The engine gives the number as text with leading zeros. It must be read as decimal: 0000012
    // is 12, where an octal reading would give 10.
    EXPECT_EQ(AnswerFromOutcome(printed, "").receiptNumber, 12);
    EXPECT_EQ(AnswerFromOutcome(interrupted, "").receiptNumber, 13) << "printed, though told as interrupted";
    EXPECT_TRUE(AnswerFromOutcome(interrupted, "").interrupted);
}

// The inner block plays the first run of the program and its end the stop; the second journal and
// desk on the same path play the restart. Three jobs are left in three states, done, running and
// queued, and each must be treated differently afterwards.
TEST(HttpKeyJournal, AKeySurvivesARestartAndAnInterruptedJobIsNotRunAgain)
{
    TempFolder dir;
    const std::string path = dir.path() + "kvitor-http.jsonl";
    {
        FileKeyJournal journal(path);
        JobDesk desk(journal, nullptr);
        desk.submit("done-key", "h1", "X\r\n");
        desk.runNext([](const std::string&) -> std::optional<JobAnswer> {
            JobAnswer a;
            a.carriedOut = true;
            a.receiptNumber = 5;
            a.log = {"S4,1=1"};
            return a;
        });
        desk.submit("cut-key", "h2", "G;;A;1;1;0;0;1\r\n");
        // kvitor "stops" while the engine has it (waiting for a silent printer) ...
        desk.runNext([](const std::string&) { return std::optional<JobAnswer>(); });
        // The callback returned nothing, so the job counts as being with the engine and stays
        // running when the block ends.
        EXPECT_TRUE(desk.running());
        // ... with one more job queued behind it.
        desk.submit("queued-key", "h3", "X\r\n");
    }
    FileKeyJournal journal(path);
    JobDesk desk(journal, nullptr);
    const auto done = desk.submit("done-key", "h1", "X\r\n");
    EXPECT_EQ(done.kind, JobDesk::Submitted::Known);
    ASSERT_TRUE(done.record.answer);
    EXPECT_EQ(done.record.answer->receiptNumber, 5);
    EXPECT_EQ(done.record.answer->log, std::vector<std::string>{"S4,1=1"});
    // This job was only queued at the stop, so it is certain that nothing of it was sent. It can
    // be closed at once as interrupted and not carried out, unlike the running one below, whose
    // fate only the printer knows.
    const auto queued = desk.submit("queued-key", "h3", "X\r\n");
    ASSERT_TRUE(queued.record.answer);
    EXPECT_TRUE(queued.record.answer->interrupted);
    EXPECT_NE(queued.record.answer->reason.find("before this job began"), std::string::npos);
    EXPECT_EQ(queued.record.answer->verdict, "not_carried_out");
    EXPECT_FALSE(queued.record.answer->carriedOut);
    // The job the engine had is not over until it is settled with the
    // printer: no answer is made up for it meanwhile.
    const auto cut = desk.submit("cut-key", "h2", "G;;A;1;1;0;0;1\r\n");
    EXPECT_EQ(cut.kind, JobDesk::Submitted::Known);
    EXPECT_EQ(cut.record.state, JobState::Running);
    EXPECT_FALSE(cut.record.answer);
    EXPECT_EQ(RecordToJson(cut.record)["waiting_for"], "printer");
    EXPECT_TRUE(RecordToJson(cut.record)["outcome"].is_null());
    EXPECT_FALSE(desk.hasQueued()) << "never run a second time";

    // The engine's start-up recovery settles the interrupted job: its answer.
    JobAnswer settled;
    settled.carriedOut = false;
    settled.interrupted = true;
    settled.receiptNumber = 9;
    // complete takes no job number: it settles the one job that is running. Once that is done
    // nothing is running, so the second call returns false and cannot overwrite the answer.
    EXPECT_TRUE(desk.complete(settled));
    EXPECT_FALSE(desk.complete(settled)) << "only once";
    EXPECT_EQ(desk.submit("cut-key", "h2", "G;;A;1;1;0;0;1\r\n").record.answer->receiptNumber, 9);
    // The first run gave out 1, 2 and 3, and the new desk goes on after the highest number in the
    // journal. Starting again at 1 would give two jobs the same /jobs/1.
    EXPECT_EQ(desk.submit("new-key", "h4", "X\r\n").record.id, 4u) << "job numbers go on";
}

TEST(HttpToken, MadeOnFirstUseForTheOwnerOnlyAndKept)
{
    TempFolder dir;
    const TokenFile first = LoadOrCreateToken(dir.path());
    ASSERT_EQ(first.token.size(), 64u) << first.problem;
    struct stat st{};
    ASSERT_EQ(::stat((dir.path() + "kvitor.token").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: 0600 lets the owner
    // read and write and nobody else do anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadOrCreateToken(dir.path()).token, first.token);
    EXPECT_NE(NewToken(), NewToken());

    ::chmod((dir.path() + "kvitor.token").c_str(), 0644);
    // 0644 lets the group and others read the file. The token is then withheld and problem says
    // what to do, without repeating the token, since such a message may well end up in a log or on
    // a screen.
    const TokenFile open = LoadOrCreateToken(dir.path());
    EXPECT_TRUE(open.token.empty()) << "a token others can read is not used";
    EXPECT_NE(open.problem.find("chmod 600"), std::string::npos);
    EXPECT_EQ(open.problem.find(first.token), std::string::npos) << "the problem never holds the token";
}

// "kvitor-http.jsonl" planted as a link (symbolic or hard) to a file of
// someone else's by another user of the data folder: a job's lines are never
// appended to that file.
TEST(HttpKeyJournal, APlantedLinkIsNeverWrittenThrough)
{
    // Both kinds are tried because they need different checks. A symbolic link can be recognised
    // as one, while a hard link is just a second name of an ordinary file and looks like a regular
    // journal.
    for (bool symbolic : {true, false}) {
        TempFolder dir;
        // Both folders lie under the same temporary directory, as a hard link only works within
        // one file system.
        TempFolder elsewhere;
        const std::string victim = elsewhere.path() + "victim.txt";
        // The unnamed stream is closed at the end of this statement, so the text is in the file
        // before the link is made and the file is read back.
        std::ofstream(victim, std::ios::binary) << "PRECIOUS";
        const std::string path = dir.path() + "kvitor-http.jsonl";
        ASSERT_EQ(symbolic ? ::symlink(victim.c_str(), path.c_str()) : ::link(victim.c_str(), path.c_str()), 0);
        FileKeyJournal journal(path);
        JobDesk desk(journal, nullptr);
        // What submit returns does not matter here. Whether the job is refused or taken, the only
        // demand is that the linked file keeps its eight bytes.
        desk.submit("a-key", "h1", "X\r\n");
        std::ifstream in(victim, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "PRECIOUS") << (symbolic ? "symbolic link" : "hard link");
    }
}

TEST(HttpText, Utf8BecomesTheDataFilesCodePage)
{
    // true selects code page 1251 and false 1125. The same letters get different bytes: the first
    // one is D5 here and 95 in the next line.
    EXPECT_EQ(Utf8ToCodePage("ХЛІБ їжак", true), std::string("\xD5\xCB\xB2\xC1 \xBF\xE6\xE0\xEA"));
    EXPECT_EQ(Utf8ToCodePage("ХЛІБ їжак", false), std::string("\x95\x8B\xF6\x81 \xF9\xA6\xA0\xAA"));
    EXPECT_EQ(Utf8ToCodePage("№ 5", true), std::string("\xB9 5"));
    EXPECT_FALSE(Utf8ToCodePage("\xC0\x80", true)) << "an overlong form is not UTF-8";
    EXPECT_FALSE(Utf8ToCodePage("\xD0", true)) << "cut short";
    // Receives the place of the character that could not be converted. The two letters before the
    // euro sign take one byte each, so it is 2.
    std::size_t at = 0;
    EXPECT_FALSE(Utf8ToCodePage("ab€", false, &at)) << "no euro sign in code page 1125";
    EXPECT_EQ(at, 2u);
    // The published SHA-256 test values for abc and for the empty text.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The same Api behind a real server on a loopback socket. Covered here is what handle alone cannot
// show: limits on the size of body and header, bytes that are not HTTP, a request that waits while
// another thread runs its job, and the stop.
TEST(HttpServer, ServesOnLoopbackWithBoundedRequests)
{
    Fixture f;
    HttpServer server(f.api);
    std::string error;
    // The Api judges the Host header by its port, so the server gets that one.
    ASSERT_TRUE(server.start(kPort, error)) << error;
    EXPECT_EQ(server.port(), kPort);

    httptest::Reply status = httptest::Send(kPort, "GET", "/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.headers["content-type"], "application/json");
    httptest::Reply page = httptest::Send(kPort, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_EQ(page.body.find("http://"), std::string::npos) << "no external assets";
    EXPECT_EQ(page.body.find(kToken), std::string::npos);
    EXPECT_EQ(httptest::Send(kPort, "GET", "/status", {}, "", false).status, 403) << "no Host header";

    // One byte over the limit, so the test also notices a comparison that is off by one on this
    // side.
    const std::string big(Api::kBodyLimit + 1, 'x');
    httptest::Reply tooBig = httptest::Send(kPort, "POST", "/jobs",
                                            {{"Authorization", "Bearer " + kToken},
                                             {"Idempotency-Key", "big"},
                                             {"Content-Type", "text/plain"}},
                                            big);
    EXPECT_EQ(tooBig.status, 413);
    httptest::Reply bigHeader = httptest::Send(kPort, "GET", "/status", {{"X-Filler", std::string(9000, 'y')}});
    EXPECT_EQ(bigHeader.status, 431);
    EXPECT_FALSE(f.desk.hasQueued());

    // Not HTTP at all.
    {
        // A bare socket, because these bytes have no request line that an HTTP client would send.
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket s(io);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(kPort)});
        boost::asio::write(s, boost::asio::buffer(std::string("HELLO\r\n\r\n")));
        std::string answer(64, '\0');
        boost::system::error_code ec;
        const std::size_t n = s.read_some(boost::asio::buffer(answer), ec);
        // Twelve characters are the length of HTTP/1.1 400. The smaller of that and n is taken, so
        // the zero bytes with which answer was filled are not compared when less has arrived.
        EXPECT_EQ(answer.substr(0, std::min<std::size_t>(n, 12)), "HTTP/1.1 400");
    }

    // A waiting request is answered when the job is done on the "GUI thread".
    std::thread gui([&] {
        // Waits until the POST below has queued its job. Without this loop runNext could come
        // first, find nothing and return, and the request would then wait in vain.
        while (!f.desk.hasQueued())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.desk.runNext([](const std::string&) -> std::optional<JobAnswer> {
            JobAnswer a;
            a.carriedOut = true;
            return a;
        });
    });
    // Blocks this thread until the server answers, which is why the job has to be run on another
    // one. The 200 below, in place of a 202, shows that the answer waited for the outcome.
    httptest::Reply job = httptest::Send(kPort, "POST", "/jobs?wait=10",
                                         {{"Authorization", "Bearer " + kToken},
                                          {"Idempotency-Key", "wait-1"},
                                          {"Content-Type", "application/json"}},
                                         kGoodJob);
    gui.join();
    EXPECT_EQ(job.status, 200) << job.body;
    EXPECT_EQ(json::parse(job.body)["outcome"]["carried_out"], true);
    server.stop();
    // After stop no answer comes at all, which Send reports as status 0.
    EXPECT_EQ(httptest::Send(kPort, "GET", "/status").status, 0) << "stopped";
}

// Checks how missing members are derived from older ones. A receipt_number means that a receipt
// was printed; with carried_out false it becomes partly and carriedOut is raised to true, so that
// the till does not print the sale twice. Without a number, carried_out false becomes uncertain,
// since the record does not tell how far the job got.
TEST(HttpKeyJournal, RecordsOfAnEarlierKvitorWithoutVerdictOrPrintedStillLoad)
{
    // Lines a kvitor before the verdict wrote: carried_out, receipt_number
    // and the rest, but no verdict, printed or receipt.
    struct Case {
        const char* name;
        const char* outcome;
        const char* verdict;
        bool carriedOut;
        bool printed;
        const char* receipt;
    } cases[] = {
        {"printed and carried out", R"({"carried_out": true, "receipt_number": 7, "failing_line": null})", "carried_out", true,
         true, "printed"},
        // An earlier kvitor told a printed receipt with a failed line after it as not carried out.
        {"printed, a line failed", R"({"carried_out": false, "receipt_number": 8, "failing_line": 3})", "partly", true, true,
         "printed"},
        {"no receipt, carried out", R"({"carried_out": true, "receipt_number": null})", "carried_out", true, false, "none"},
        {"failed, nothing printed", R"({"carried_out": false, "failing_line": 1, "reason": "x"})", "uncertain", false,
         false, "none"},
    };
    for (const Case& c : cases) {
        const json line = json::parse(std::string(R"({"job": 3, "key": "k", "state": "done", "body_sha": "ab", "outcome": )") +
                                      c.outcome + "}");
        const std::optional<JobRecord> r = RecordFromJournal(line);
        ASSERT_TRUE(r) << c.name;
        ASSERT_TRUE(r->answer) << c.name;
        EXPECT_EQ(r->state, JobState::Done) << c.name;
        EXPECT_EQ(r->answer->verdict, c.verdict) << c.name;
        EXPECT_EQ(r->answer->carriedOut, c.carriedOut) << c.name;
        EXPECT_EQ(r->answer->printed, c.printed) << c.name;
        EXPECT_EQ(r->answer->receipt, c.receipt) << c.name;
        // Answered again as a record of today's form.
        const json again = RecordToJson(*r)["outcome"];
        EXPECT_EQ(again["verdict"], c.verdict) << c.name;
        EXPECT_EQ(again["printed"], c.printed) << c.name;
    }
    // Through the key journal and the desk across a "restart": the key is known and answered.
    TempFolder dir;
    const std::string path = dir.path() + "kvitor-http.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        out << R"({"job": 5, "key": "old-key", "state": "done", "body_sha": "h5", "outcome": {"carried_out": false, "receipt_number": 9, "failing_line": 3}})"
            << "\n";
    }
    FileKeyJournal journal(path);
    JobDesk desk(journal, nullptr);
    // The key and the digest h5 both match the line written above, so this is a known job and not
    // a reused key.
    const auto known = desk.submit("old-key", "h5", "X\r\n");
    EXPECT_EQ(known.kind, JobDesk::Submitted::Known);
    ASSERT_TRUE(known.record.answer);
    EXPECT_TRUE(known.record.answer->carriedOut) << "a printed receipt is never to be sent again";
    EXPECT_EQ(known.record.answer->verdict, "partly");
    EXPECT_FALSE(desk.hasQueued());
}


// A GET without the token unless the caller passes it in headers, which is what the tests of
// access and request rate need. Ask, further down, does the opposite and adds the token by
// default.
Request Get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {})
{
    Request r;
    r.method = "GET";
    r.target = target;
    r.headers["host"] = "127.0.0.1:" + std::to_string(kPort);
    for (auto& [n, v] : headers)
        r.headers[n] = v;
    return r;
}

// Compares name and value exactly, including their case, and searches the whole list because a
// response keeps its headers as pairs.
bool HasHeader(const Response& r, const std::string& name, const std::string& value)
{
    for (const auto& [n, v] : r.headers)
        if (n == name && v == value)
            return true;
    return false;
}

// Built from kToken, so it must stay below it: objects at namespace scope in one file are
// initialised in the order they are defined, and above it the token would still be empty.
const std::vector<std::pair<std::string, std::string>> kJobHeaders = {
    {"authorization", "Bearer " + kToken}, {"idempotency-key", "k-1"}, {"content-type", "application/json"}};

// A job may only go on once its journal line is written, and this is checked at two points: when
// the key is taken and when the job begins. Otherwise a restart would not know the key, and a job
// sent again could be printed twice.
TEST(HttpKeyJournal, AKeyThatCannotBeWrittenIsNotTakenAndTheRefusalSaysWhy)
{
    Fixture f;
    f.journal.failing = true;
    const Response refused = f.api.handle(Post(kJobHeaders, kGoodJob));
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(json::parse(refused.body)["error"], "key_journal_failed");
    EXPECT_TRUE(HasHeader(refused, "Retry-After", "5"));
    EXPECT_FALSE(f.desk.hasQueued()) << "nothing may reach the printer";
    EXPECT_EQ(f.wakes, 0);
    // The refused key leaves no trace in memory either. Were it kept, sending it again would be
    // answered as known although the job was never queued.
    EXPECT_FALSE(f.desk.findKey("k-1")) << "the key is not known: sent again later, it is a new job";
    const json status = json::parse(f.api.handle(Get("/status")).body);
    EXPECT_EQ(status["key_journal"]["ok"], false) << status.dump();
    EXPECT_NE(status["key_journal"]["words"]["en"].get<std::string>().find("kvitor-http.jsonl"), std::string::npos);

    // Written again: the key is taken, and the status says so.
    f.journal.failing = false;
    // The next successful write clears the problem by itself; no restart is needed for it.
    EXPECT_EQ(f.api.handle(Post(kJobHeaders, kGoodJob)).status, 202);
    EXPECT_EQ(json::parse(f.api.handle(Get("/status")).body)["key_journal"]["ok"], true);

    // A job whose start cannot be written is not begun: the engine never
    // gets it, and its key tells that nothing was sent.
    f.journal.failing = true;
    bool ran = false;
    // Returns true although the callback is never called: the job was taken off the queue and
    // dealt with, namely closed as not carried out. True therefore does not mean that the engine
    // ran something.
    EXPECT_TRUE(f.desk.runNext([&](const std::string&) -> std::optional<JobAnswer> {
        ran = true;
        return JobAnswer{};
    }));
    EXPECT_FALSE(ran);
    // The journal still fails here, so this record comes from the desk's memory. The till gets a
    // definite answer even though it could not be written down.
    const std::optional<JobRecord> r = f.desk.findKey("k-1");
    ASSERT_TRUE(r && r->answer);
    EXPECT_EQ(r->state, JobState::Done);
    EXPECT_EQ(r->answer->verdict, "not_carried_out");
    EXPECT_EQ(r->answer->receipt, "not_printed");
    EXPECT_NE(r->answer->reason.find("kvitor-http.jsonl"), std::string::npos);
    EXPECT_FALSE(f.desk.journalProblem().empty());
}

TEST(HttpKeyJournal, AJournalThatIsAFolderRefusesEveryWrite)
{
    TempFolder dir;
    const std::string path = dir.path() + "kvitor-http.jsonl";
    // A folder under the journal's name makes opening it for writing fail for each user. Taking
    // away permissions would not do, as root may write regardless of them.
    std::filesystem::create_directory(path);
    FileKeyJournal journal(path);
    EXPECT_TRUE(journal.load().empty());
    JobRecord r;
    r.id = 1;
    r.key = "k";
    EXPECT_FALSE(journal.taken(r));
    EXPECT_FALSE(journal.finished(r));
    JobDesk desk(journal, nullptr);
    EXPECT_EQ(desk.submit("k", "h", "X\r\n").kind, JobDesk::Submitted::JournalFailed);
    EXPECT_FALSE(desk.hasQueued());
}

// A new record must start on a line of its own even if the file does not end in a line end. Simply
// appended, it would join the half line of job 2, and both would be unreadable after the next
// start.
TEST(HttpKeyJournal, ALineCutShortByAFailedWriteSpoilsNoOtherLine)
{
    TempFolder dir;
    const std::string path = dir.path() + "kvitor-http.jsonl";
    {
        // The disk filled in the middle of a line: no line end after it.
        std::ofstream out(path, std::ios::binary);
        out << R"({"job": 1, "key": "a", "state": "done", "body_sha": "h1", "outcome": {"carried_out": true, "receipt_number": 4}})"
            << "\n" << R"({"job": 2, "key": "b", "sta)";
    }
    {
        FileKeyJournal journal(path);
        JobDesk desk(journal, nullptr);
        EXPECT_EQ(desk.submit("c", "h3", "X\r\n").kind, JobDesk::Submitted::New);
    }
    FileKeyJournal journal(path);
    JobDesk desk(journal, nullptr);
    const std::optional<JobRecord> c = desk.findKey("c");
    ASSERT_TRUE(c) << "the line after the cut one is read";
    // The cut record of job 2 is not a record, so the highest number read is 1 and the new job
    // gets 2.
    EXPECT_EQ(c->id, 2u);
    EXPECT_TRUE(desk.findKey("a"));
}

TEST(HttpKeyJournal, JobNumbersKvitorNeverGivesAreNotRecordsAndNeverWrapTheNextNumber)
{
    // The first is 2 to the power of 64 less 1, to which adding 1 in 64 bits gives 0.
    // 9007199254740992 is 2 to the power of 53, one more than the largest number accepted, which
    // the last line of this test checks. The others are negative, zero, a fraction and a text.
    for (const char* job : {"18446744073709551615", "-1", "0", "9007199254740992", "2.5", "\"3\""}) {
        TempFolder dir;
        const std::string path = dir.path() + "kvitor-http.jsonl";
        {
            std::ofstream out(path, std::ios::binary);
            out << R"({"job": 1, "key": "first", "state": "done", "body_sha": "h1", "outcome": {"carried_out": true, "receipt_number": 4}})"
                << "\n"
                << R"({"job": )" << job
                << R"(, "key": "odd", "state": "done", "body_sha": "h2", "outcome": {"carried_out": true}})"
                << "\n";
        }
        FileKeyJournal journal(path);
        JobDesk desk(journal, nullptr);
        EXPECT_FALSE(desk.findKey("odd")) << job;
        const auto next = desk.submit("next", "h3", "X\r\n");
        // Only job 1 counts, so the next is 2. If the odd number were taken into account, the
        // count could wrap round and hand out 1 again, and the new job would replace the record of
        // the first.
        EXPECT_EQ(next.record.id, 2u) << job;
        const std::optional<JobRecord> first = desk.findKey("first");
        ASSERT_TRUE(first && first->answer) << job;
        EXPECT_EQ(first->id, 1u) << job;
        EXPECT_EQ(first->answer->receiptNumber, 4) << job << ": not overwritten";
    }
    EXPECT_TRUE(RecordFromJournal(json::parse(R"({"job": 9007199254740991, "key": "k", "state": "queued"})")));
}

// The journal grows by up to three lines a job, yet only the last line of each job matters after a
// restart. Tested are the rewriting while the program runs, the one at start-up, and that neither
// loses a record that is to be kept or changes the next job number.
TEST(HttpKeyJournal, TheJournalIsCompactedToTheLastLineOfEachKeptJobAndLoadsTheSame)
{
    TempFolder dir;
    const std::string path = dir.path() + "kvitor-http.jsonl";
    // Reads the file itself, not through the journal, so that it counts the lines really on disk.
    auto lineCount = [&] {
        std::ifstream in(path, std::ios::binary);
        std::size_t n = 0;
        for (std::string l; std::getline(in, l);)
            ++n;
        return n;
    };
    {
        // While kvitor runs: beyond 30 lines it is rewritten.
        FileKeyJournal journal(path, 30);
        JobDesk desk(journal, nullptr);
        for (int i = 1; i <= 12; ++i) {
            desk.submit("key-" + std::to_string(i), "h" + std::to_string(i), "X\r\n");
            desk.runNext([&](const std::string&) -> std::optional<JobAnswer> {
                JobAnswer a;
                a.verdict = "carried_out";
                a.carriedOut = a.printed = true;
                a.receipt = "printed";
                a.receiptNumber = 100 + i;
                return a;
            });
        }
        desk.submit("key-queued", "hq", "X\r\n");
        EXPECT_LE(lineCount(), 30u);
        // Never rewritten, the file would hold 12 times 3 lines and one for the queued job, 37 in
        // all.
        EXPECT_LT(lineCount(), 12u * 3 + 1) << "3 lines a job, written as 13 jobs' last lines and more since";
        // The file with the ending .new must not be left beside the journal once it has been
        // rewritten.
        EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    }
    // Used on a desk made after the restart. An ASSERT that fails in here leaves only the lambda,
    // not the test; the failure is recorded all the same.
    auto expectAllKnown = [](JobDesk& desk) {
        for (int i = 1; i <= 12; ++i) {
            const std::optional<JobRecord> r = desk.findKey("key-" + std::to_string(i));
            ASSERT_TRUE(r && r->answer) << i;
            EXPECT_EQ(r->id, static_cast<std::uint64_t>(i));
            EXPECT_EQ(r->answer->receiptNumber, 100 + i);
        }
        const std::optional<JobRecord> q = desk.findKey("key-queued");
        ASSERT_TRUE(q && q->answer);
        EXPECT_TRUE(q->answer->interrupted) << "queued at the stop: not run";
    };
    {
        FileKeyJournal journal(path, 30);
        JobDesk desk(journal, nullptr);
        expectAllKnown(desk);
        // The first run had 12 finished jobs and one queued, so the next number is 14. Compacting
        // must not lower it.
        EXPECT_EQ(desk.submit("after", "ha", "X\r\n").record.id, 14u);
    }

    // A journal of an earlier kvitor, grown without bound: compacted at
    // start-up to the newest jobs the desk keeps, one line each.
    const std::size_t jobs = JobDesk::kKeptRecords + 2000;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Three lines for each job, as the desk would write them, with the outcome only in the
        // last. Compacting has to keep that one; keeping the first would turn finished jobs back
        // into queued ones.
        for (std::size_t i = 1; i <= jobs; ++i) {
            const std::string head = R"({"job": )" + std::to_string(i) + R"(, "key": "old-)" + std::to_string(i) +
                                     R"(", "body_sha": "s)" + std::to_string(i) + R"(", "state": )";
            out << head << "\"queued\"}\n" << head << "\"running\"}\n"
                << head << R"("done", "outcome": {"carried_out": true, "receipt_number": )" << i << "}}\n";
        }
    }
    FileKeyJournal journal(path);
    JobDesk desk(journal, nullptr);
    // Building the desk was enough to shrink the file to one line for each kept job; nothing has
    // been submitted yet.
    EXPECT_EQ(lineCount(), JobDesk::kKeptRecords);
    EXPECT_FALSE(desk.findKey("old-1")) << "beyond the kept records";
    const std::optional<JobRecord> newest = desk.findKey("old-" + std::to_string(jobs));
    ASSERT_TRUE(newest && newest->answer);
    EXPECT_EQ(newest->answer->receiptNumber, static_cast<long>(jobs));
    // Counted on from the newest job in the file, not from the number of records kept, which is
    // 2000 smaller.
    EXPECT_EQ(desk.submit("fresh", "hf", "X\r\n").record.id, jobs + 1);
    FileKeyJournal again(path);
    // The count stays at the limit although fresh has been added since, so the limit applies to
    // what is loaded and not only to what was there at start-up.
    EXPECT_EQ(again.load().size(), JobDesk::kKeptRecords) << "the compacted journal loads the same records";
}

// Works on raw bytes through AnswerRequestBytes, because the headers of a Request hold one value
// for each name and a repeated one would be gone before the Api saw it. Both orders of the two
// hosts are tried, so neither taking the first nor taking the last would pass.
TEST(HttpApi, ARequestWithTwoHostHeadersIsRefused)
{
    Fixture f;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(kPort) + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"one Host", "GET /status HTTP/1.1\r\n" + host + "\r\n", 200},
        {"two Hosts, the last ours", "GET /status HTTP/1.1\r\nHost: evil.example\r\n" + host + "\r\n", 400},
        {"two Hosts, the first ours", "GET /status HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
        {"two Origins", "GET /status HTTP/1.1\r\n" + host + "Origin: http://shop.example\r\nOrigin: http://evil.example\r\n\r\n", 400},
        {"two tokens", "GET /status HTTP/1.1\r\n" + host + "Authorization: Bearer " + kToken + "\r\nAuthorization: Bearer x\r\n\r\n", 400},
        {"cut short", "GET /status HTTP/1.1\r\n" + host, 400},
    };
    for (const Case& c : cases) {
        const Response res = AnswerRequestBytes(f.api, c.bytes);
        EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
        // The request that breaks off is refused with 400 as well, but for another reason, so its
        // error name is not compared.
        if (c.status == 400 && std::string(c.name) != "cut short") {
            EXPECT_EQ(json::parse(res.body)["error"], "repeated_header") << c.name;
        }
    }
}

TEST(HttpApi, OriginsAreComparedWithoutRegardToTheCaseOfSchemeAndHost)
{
    MemoryJournal journal;
    JobDesk desk(journal, nullptr);
    // The first configured origin is itself in mixed case, so both sides have to be brought to one
    // form, not just what the browser sends.
    Api api(desk, kToken, ApiSettings{kPort, true, {"HTTPS://Till.Example:8443", "http://shop.example"}, 30});
    struct Case {
        const char* origin;
        int status;
    } cases[] = {
        {"https://till.example:8443", 204}, {"https://TILL.example:8443", 204}, {"http://SHOP.EXAMPLE", 204},
        {"https://till.example", 403},      {"https://till.example:8444", 403}, {"http://shop.example.evil", 403},
        {"HTTP://LOCALHOST:" , 403},
    };
    for (const Case& c : cases) {
        Request pre = Get("/jobs");
        pre.method = "OPTIONS";
        pre.headers["origin"] = c.origin;
        const Response res = api.handle(pre);
        EXPECT_EQ(res.status, c.status) << c.origin;
        // The answer repeats the origin exactly as the request wrote it, not as it is configured,
        // since a browser compares the header with its own spelling. A refused origin gets no such
        // header.
        EXPECT_EQ(HasHeader(res, "Access-Control-Allow-Origin", c.origin), c.status == 204) << c.origin;
    }
}

TEST(HttpApi, JobRecordsNeedTheTokenThePrintersStateDoesNot)
{
    Fixture f;
    f.api.handle(Post(kJobHeaders, kGoodJob));
    const json anyone = json::parse(f.api.handle(Get("/status")).body);
    EXPECT_FALSE(anyone.contains("jobs")) << anyone.dump();
    EXPECT_TRUE(anyone.contains("paper")) << "the state the status page shows";
    EXPECT_EQ(anyone.dump().find("k-1"), std::string::npos) << "no key";
    const json till = json::parse(f.api.handle(Get("/status", {{"authorization", "Bearer " + kToken}})).body);
    ASSERT_EQ(till["jobs"].size(), 1u);
    EXPECT_EQ(till["jobs"][0]["key"], "k-1");

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } cases[] = {
        {"no token", {}, 401},
        {"a wrong token", {{"authorization", "Bearer " + std::string(64, 'b')}}, 401},
        {"the token", {{"authorization", "Bearer " + kToken}}, 200},
    };
    for (const Case& c : cases)
        for (const char* target : {"/jobs/1", "/jobs/2", "/jobs/x"}) {
            const Response res = f.api.handle(Get(target, c.headers));
            // The token is checked before the target is looked at: without it /jobs/1, /jobs/2 and
            // /jobs/x all give 401. With it the queued job gives 202, and the missing number and
            // the one that is no number give 404.
            const int expected = c.status == 401 ? 401 : std::string(target) == "/jobs/1" ? 202 : 404;
            EXPECT_EQ(res.status, expected) << c.name << " " << target;
            if (expected == 401) {
                EXPECT_EQ(json::parse(res.body)["error"], "bad_token")
                    << c.name << " " << target << ": nothing tells whether the job exists";
            }
        }
}

TEST(HttpApi, BytesOfEightBitsAreNeverDigits)
{
    Fixture f;
    // b is an int because a variable of one byte would never exceed 0xFF and the loop would not
    // end.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string byte(1, static_cast<char>(b));
        Fixture fresh; // buckets of requests a second of its own
        // Were the last byte dropped or read as a digit, this would be a valid number. The job
        // does not exist yet at this point, but it is the request after it that shows the
        // difference most clearly: wait=1 with the byte must be bad_wait and queue nothing.
        EXPECT_EQ(fresh.api.handle(Get("/jobs/1" + byte, {{"authorization", "Bearer " + kToken}})).status, 404) << b;
        const Response wait = fresh.api.handle(Post(kJobHeaders, kGoodJob, "/jobs?wait=1" + byte));
        EXPECT_EQ(wait.status, 400) << b;
        EXPECT_EQ(json::parse(wait.body)["error"], "bad_wait") << b;
        EXPECT_FALSE(fresh.desk.hasQueued());
    }
    // The literal is split because a hex escape takes all the hex digits that follow: written in
    // one piece, the 0 would become part of it. B2 is a raised 2 in Latin-1, which a digit test
    // that depends on the locale may accept.
    EXPECT_EQ(ParseHttpSettings("1", "87\xB2" "0", "").port, 8780) << "not a port number: the default";
    EXPECT_FALSE(ParseHttpSettings("1", "87\xB2" "0", "").problem.empty());
    EXPECT_FALSE(f.desk.hasQueued());
}

// Requests with and without the token draw on separate allowances. The first loop uses up that of
// the requests without it; the 40 requests with it must then all be served, and only their own
// number brings them to 429 in the last loop.
TEST(HttpApi, OnlyRequestsWithTheTokenSpendTheTillsRateAndRefusalsCarryCors)
{
    Fixture f;
    // Another page floods kvitor with requests without the token.
    int othersRefused = 0;
    for (int i = 0; i < 300; ++i)
        othersRefused += f.api.handle(Get("/status")).status == 429;
    EXPECT_GT(othersRefused, 100);
    // The till is not locked out.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(f.api.handle(Get("/status", {{"authorization", "Bearer " + kToken}})).status, 200) << i;
    // Refusals a browser till gets carry the CORS headers of its origin,
    // so that its script reads the 429 and its Retry-After.
    Response refused;
    // Stops at the first 429, so refused holds that answer for the checks of its headers; 300 is
    // only a bound in case it never comes.
    for (int i = 0; i < 300 && refused.status != 429; ++i)
        refused = f.api.handle(Get("/status", {{"authorization", "Bearer " + kToken}, {"origin", "http://shop.example"}}));
    ASSERT_EQ(refused.status, 429);
    EXPECT_TRUE(HasHeader(refused, "Access-Control-Allow-Origin", "http://shop.example"));
    EXPECT_TRUE(HasHeader(refused, "Access-Control-Expose-Headers", "Location, Retry-After"));
    EXPECT_TRUE(HasHeader(refused, "Retry-After", "1"));
    // A new Fixture, as the allowance of the requests with the token has just been used up in f
    // and would give 429 in place of the 400 wanted here.
    Fixture g;
    const Response badKey = g.api.handle(Post({{"authorization", "Bearer " + kToken}, {"origin", "http://shop.example"},
                                               {"content-type", "application/json"}},
                                              kGoodJob));
    EXPECT_EQ(badKey.status, 400);
    EXPECT_TRUE(HasHeader(badKey, "Access-Control-Allow-Origin", "http://shop.example"));
}

TEST(HttpApi, TheStatusPageIsNeverShownInAnotherSitesFrame)
{
    Fixture f;
    const Response page = f.api.handle(Get("/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(HasHeader(page, "X-Frame-Options", "DENY"));
    bool frameAncestors = false;
    // Looks for the directive within the value, so the policy may hold others besides.
    // X-Frame-Options says the same to browsers that do not know frame-ancestors.
    for (const auto& [n, v] : page.headers)
        frameAncestors |= n == "Content-Security-Policy" && v.find("frame-ancestors 'none'") != std::string::npos;
    EXPECT_TRUE(frameAncestors);
    // No address makes the page send: it reads no "send" from its fragment.
    EXPECT_EQ(page.body.find("\"send\") ==="), std::string::npos);
    EXPECT_NE(page.body.find("isTrusted"), std::string::npos) << "only the operator's own click sends";
}

TEST(HttpServer, ConnectionsHeldOpenWithoutTheTokenNeverKeepTheTillOut)
{
    Fixture f;
    HttpServer server(f.api);
    std::string error;
    ASSERT_TRUE(server.start(kPort, error)) << error;
    // 16 connections that send a request a byte at a time and never end it.
    boost::asio::io_context io;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> held;
    // Takes up the full number of connections the server allows. The header line is never ended,
    // so the server cannot answer any of them, and held keeps the sockets open for the rest of the
    // test.
    for (int i = 0; i < HttpServer::kMaxConnections; ++i) {
        auto s = std::make_unique<boost::asio::ip::tcp::socket>(io);
        s->connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(kPort)});
        boost::asio::write(*s, boost::asio::buffer(std::string("GET /status HTTP/1.1\r\nX-Slow: ")));
        held.push_back(std::move(s));
    }
    // The till's requests are served all the same (one connection each).
    int served = 0;
    // With all places taken, each of these requests can be served only if the server gives up a
    // connection that has not shown the token.
    for (int i = 0; i < 20; ++i)
        served += httptest::Send(kPort, "GET", "/status", {{"Authorization", "Bearer " + kToken}}).status == 200;
    EXPECT_EQ(served, 20);
    // A keep-alive connection of the till that once carried the token is
    // not closed for others.
    {
        namespace bhttp = boost::beast::http;
        boost::beast::tcp_stream till(io);
        till.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(kPort)});
        // Sends over the same stream each time and returns 0 if reading fails. Version 11 is
        // HTTP/1.1, where a connection stays open unless one side says otherwise, so a second 200
        // proves that the server had not closed it in between.
        auto ask = [&] {
            bhttp::request<bhttp::string_body> req{bhttp::verb::get, "/status", 11};
            req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(kPort));
            req.set(bhttp::field::authorization, "Bearer " + kToken);
            bhttp::write(till, req);
            boost::beast::flat_buffer buffer;
            bhttp::response<bhttp::string_body> res;
            boost::beast::error_code ec;
            bhttp::read(till, buffer, res, ec);
            return ec ? 0 : res.result_int();
        };
        EXPECT_EQ(ask(), 200u);
        // Thirty more connections without the token, each wanting a place. The till's is by now
        // older than they are and idle, so closing simply the oldest would hit it.
        for (int i = 0; i < 30; ++i)
            httptest::Send(kPort, "GET", "/status");
        EXPECT_EQ(ask(), 200u) << "the till's own connection stayed open";
    }
    // Nor is a till's first request that waits for its job's outcome.
    std::thread gui([&] {
        // The job in the queue shows that the till's request has arrived and is waiting. Only then
        // does the flood start, as it is that waiting connection which must survive it.
        while (!f.desk.hasQueued())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Twice the limit, so that the places would be filled anew even if all the earlier ones
        // were given up first. held is used by this thread alone until the join.
        for (int i = 0; i < 2 * HttpServer::kMaxConnections; ++i) {
            auto s = std::make_unique<boost::asio::ip::tcp::socket>(io);
            s->connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(kPort)});
            boost::asio::write(*s, boost::asio::buffer(std::string("GET /status HTTP/1.1\r\nX-Slow: ")));
            held.push_back(std::move(s));
        }
        // The server has taken them all (each closing an older one) once a
        // request of the till's is answered after them.
        httptest::Send(kPort, "GET", "/status", {{"Authorization", "Bearer " + kToken}});
        // Finishes the job only after the flood. If the waiting connection had been closed
        // meanwhile, the outcome would have nowhere to go and the POST would not get its 200.
        f.desk.runNext([](const std::string&) -> std::optional<JobAnswer> {
            JobAnswer a;
            a.carriedOut = true;
            return a;
        });
    });
    const httptest::Reply job = httptest::Send(kPort, "POST", "/jobs?wait=30",
                                               {{"Authorization", "Bearer " + kToken},
                                                {"Idempotency-Key", "held-1"},
                                                {"Content-Type", "application/json"}},
                                               kGoodJob);
    gui.join();
    EXPECT_EQ(job.status, 200) << job.body;
    server.stop();
}

} // namespace
} // namespace kvitor::http

namespace kvitor::http {
namespace {

// A request without a body, by any method. The token is there unless withToken is false, which is
// for the checks of what is open to all and what is not.
Request Ask(const std::string& method, const std::string& target, bool withToken = true)
{
    Request r;
    r.method = method;
    r.target = target;
    r.headers["host"] = "127.0.0.1:" + std::to_string(kPort);
    if (withToken)
        r.headers["authorization"] = "Bearer " + kToken;
    return r;
}

// Posts with wait=0, so it returns as soon as the job is queued. The body is the same for each key
// by default; two keys still make two jobs, numbered in the order they are posted.
Request PostJob(const std::string& key, const std::string& body = kGoodJob)
{
    return Post({{"authorization", "Bearer " + kToken}, {"idempotency-key", key}, {"content-type", "application/json"}},
                body);
}

// An engine that prints whatever it is given; it fits runNext as it is. The members are set so
// that they agree with one another, as the desk is given them ready made.
std::optional<JobAnswer> Printed(const std::string&)
{
    JobAnswer a;
    a.verdict = "carried_out";
    a.carriedOut = true;
    a.printed = true;
    a.receipt = "printed";
    a.receiptNumber = 7;
    return a;
}

// Withdrawing is possible only while a job is queued: one that is over gives 409 job_done and one
// the engine has gives 409 job_started. Withdrawing the same job again gives 200 once more, so a
// till that lost the first answer may simply repeat the request.
TEST(HttpWithdraw, AQueuedJobIsWithdrawnNeverRunsAndItsKeyAnswersWithdrawn)
{
    Fixture f;
    ASSERT_EQ(f.api.handle(PostJob("first")).status, 202);
    ASSERT_EQ(f.api.handle(PostJob("second")).status, 202);
    const Response withdrawn = f.api.handle(Ask("DELETE", "/jobs/2"));
    ASSERT_EQ(withdrawn.status, 200) << withdrawn.body;
    const json w = json::parse(withdrawn.body);
    EXPECT_EQ(w["state"], "withdrawn");
    EXPECT_EQ(w["key"], "second");
    EXPECT_EQ(w["outcome"]["verdict"], "not_carried_out");
    EXPECT_EQ(w["outcome"]["carried_out"], false);
    EXPECT_EQ(w["outcome"]["receipt"], "not_printed");
    EXPECT_FALSE(w["finished"].is_null());
    // The withdrawal is a journal line of its own, which is what makes it last beyond a restart.
    // No Running line exists for this job.
    ASSERT_EQ(f.journal.lines.size(), 3u) << "taken, taken, withdrawn";
    EXPECT_EQ(f.journal.lines.back().state, JobState::Withdrawn);

    // Only the first job reaches the engine.
    std::vector<std::string> ran;
    auto run = [&](const std::string& bytes) {
        ran.push_back(bytes);
        return Printed(bytes);
    };
    EXPECT_TRUE(f.desk.runNext(run));
    // The queue is empty although two jobs were posted: the withdrawn one is not just skipped by
    // the engine but no longer there.
    EXPECT_FALSE(f.desk.runNext(run));
    EXPECT_EQ(ran.size(), 1u);

    // Its key answers the withdrawn job; withdrawing again answers the same.
    const Response again = f.api.handle(PostJob("second"));
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(json::parse(again.body)["state"], "withdrawn");
    EXPECT_EQ(json::parse(again.body)["replayed"], true);
    EXPECT_EQ(f.api.handle(Ask("DELETE", "/jobs/2")).status, 200);
    EXPECT_EQ(f.api.handle(Ask("GET", "/jobs/2")).status, 200);

    const BadCase cases[] = {
        {"a job that is over", Ask("DELETE", "/jobs/1"), 409, "job_done"},
        {"no such job", Ask("DELETE", "/jobs/9"), 404, "no_such_job"},
        {"not a number", Ask("DELETE", "/jobs/x1"), 404, "no_such_job"},
        {"without the token", Ask("DELETE", "/jobs/1", false), 401, "bad_token"},
    };
    ExpectRefused(f.api, cases);

    // A job the engine has (waiting for a silent printer) is not withdrawn.
    ASSERT_EQ(f.api.handle(PostJob("third")).status, 202);
    // The empty answer leaves job 3 with the engine, so part of it may already be at the printer
    // and withdrawing it would promise too much.
    EXPECT_TRUE(f.desk.runNext([](const std::string&) { return std::optional<JobAnswer>(); }));
    const Response started = f.api.handle(Ask("DELETE", "/jobs/3"));
    EXPECT_EQ(started.status, 409) << started.body;
    EXPECT_EQ(json::parse(started.body)["error"], "job_started");
    EXPECT_EQ(json::parse(f.api.handle(Ask("GET", "/jobs/3")).body)["state"], "running");
}

TEST(HttpWithdraw, AWithdrawalThatCannotBeWrittenLeavesTheJobQueued)
{
    Fixture f;
    ASSERT_EQ(f.api.handle(PostJob("kept")).status, 202);
    f.journal.failing = true;
    const Response res = f.api.handle(Ask("DELETE", "/jobs/1"));
    // The journal line comes first and the job leaves the queue only if it was written. The other
    // way round, the till would be told of a withdrawal that a restart forgets.
    EXPECT_EQ(res.status, 503) << res.body;
    EXPECT_EQ(json::parse(res.body)["error"], "key_journal_failed");
    EXPECT_EQ(json::parse(f.api.handle(Ask("GET", "/jobs/1")).body)["state"], "queued");
    EXPECT_TRUE(f.desk.hasQueued());
    f.journal.failing = false;
    EXPECT_EQ(f.api.handle(Ask("DELETE", "/jobs/1")).status, 200) << "once the journal can be written";
    EXPECT_FALSE(f.desk.hasQueued());
}

TEST(HttpWithdraw, AWithdrawnKeyStaysWithdrawnAfterARestart)
{
    TempFolder dir;
    const std::string path = dir.path() + "kvitor-http.jsonl";
    {
        FileKeyJournal journal(path);
        JobDesk desk(journal, nullptr);
        desk.submit("gone", "h1", "X\r\n");
        desk.submit("queued", "h2", "X\r\n");
        // 1 is the number of the job submitted first on an empty journal.
        EXPECT_EQ(desk.withdraw(1).kind, JobDesk::Withdrawal::Withdrawn);
    }
    FileKeyJournal journal(path);
    JobDesk desk(journal, nullptr);
    const JobDesk::Submission gone = desk.submit("gone", "h1", "X\r\n");
    EXPECT_EQ(gone.kind, JobDesk::Submitted::Known);
    EXPECT_EQ(gone.record.state, JobState::Withdrawn);
    ASSERT_TRUE(gone.record.answer);
    EXPECT_FALSE(gone.record.answer->interrupted) << "withdrawn, not stopped by a restart";
    EXPECT_NE(gone.record.answer->reason.find("withdrawn"), std::string::npos);
    // Both jobs had not begun at the stop, yet they load differently: this one is closed as Done
    // with an answer, while the other keeps the state Withdrawn from its last line.
    EXPECT_EQ(desk.submit("queued", "h2", "X\r\n").record.state, JobState::Done) << "queued at the stop";
    EXPECT_FALSE(desk.hasQueued());
}

TEST(HttpApi, AJobIsFoundByItsKey)
{
    Fixture f;
    // Holds the characters that have a meaning in a query, so a key taken apart before it is
    // decoded would come out wrong.
    const std::string key = "till/1+a&b=c%d";
    ASSERT_EQ(f.api.handle(PostJob(key)).status, 202);
    // %2F, %26, %3D and %25 stand for the slash, the ampersand, the equals sign and the percent
    // sign. The plus stays a plus and does not become a blank, as it would in form data.
    const Response queued = f.api.handle(Ask("GET", "/jobs?key=till%2F1+a%26b%3Dc%25d"));
    ASSERT_EQ(queued.status, 202) << queued.body;
    EXPECT_EQ(json::parse(queued.body)["job"], 1);
    EXPECT_EQ(json::parse(queued.body)["key"], key);
    f.desk.runNext(Printed);
    // The same key with hex digits in lower case and after another parameter: neither may make a
    // difference.
    const Response done = f.api.handle(Ask("GET", "/jobs?wait=1&key=till%2f1+a%26b%3dc%25d"));
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(json::parse(done.body), json::parse(f.api.handle(Ask("GET", "/jobs/1")).body))
        << "the same answer as by its number";

    // A key that cannot be decoded, or that decodes to one with a blank, is 400, while a
    // well-formed key that nobody used is 404. The till can thus tell a mistake in its request
    // from a job that was never taken.
    const BadCase cases[] = {
        {"unknown key", Ask("GET", "/jobs?key=other"), 404, "no_such_job"},
        {"no key", Ask("GET", "/jobs?wait=1"), 400, "bad_idempotency_key"},
        {"empty key", Ask("GET", "/jobs?key="), 400, "bad_idempotency_key"},
        {"broken escape", Ask("GET", "/jobs?key=a%2"), 400, "bad_idempotency_key"},
        {"not hex", Ask("GET", "/jobs?key=a%zz"), 400, "bad_idempotency_key"},
        {"a blank in the key", Ask("GET", "/jobs?key=a%20b"), 400, "bad_idempotency_key"},
        {"without the token", Ask("GET", "/jobs?key=" + key, false), 401, "bad_token"},
        {"another method", Ask("PUT", "/jobs?key=other"), 405, "method_not_allowed"},
    };
    ExpectRefused(f.api, cases);
    const Response put = f.api.handle(Ask("PUT", "/jobs"));
    const auto allow = std::find_if(put.headers.begin(), put.headers.end(), [](const auto& h) { return h.first == "Allow"; });
    ASSERT_NE(allow, put.headers.end());
    EXPECT_EQ(allow->second, "GET, HEAD, POST, OPTIONS");
}

TEST(HttpApi, HealthTellsTheProgramAndThePrinterWithoutTheToken)
{
    Fixture f;
    const Response up = f.api.handle(Ask("GET", "/health", false));
    EXPECT_EQ(up.status, 200);
    // The whole object is compared, so a member added to this answer must be added here too. The
    // answer is open to anyone, and this keeps it down to these two.
    EXPECT_EQ(json::parse(up.body), (json{{"program", "up"}, {"version", KVITOR_VERSION}}));

    struct Case {
        const char* name;
        bool ready;
        bool linkFault;
        int status;
        const char* printer;
    } cases[] = {
        {"answers", true, false, 200, "answers"},
        {"silent at the last command", true, true, 503, "silent"},
        {"not found at start-up", false, false, 503, "not_ready"},
    };
    // The printer counts as answering only if it is ready and has no link fault. /health stays 200
    // throughout, so a monitor can tell a stopped program from a silent printer.
    for (const Case& c : cases) {
        PrinterSnapshot s;
        s.printerReady = c.ready;
        s.linkFault = c.linkFault;
        f.desk.publish(s);
        const Response res = f.api.handle(Ask("GET", "/health/printer", false));
        EXPECT_EQ(res.status, c.status) << c.name;
        EXPECT_EQ(json::parse(res.body), (json{{"printer", c.printer}})) << c.name;
        EXPECT_EQ(f.api.handle(Ask("GET", "/health", false)).status, 200) << c.name << ": the program is up";
    }
    EXPECT_EQ(f.api.handle(Ask("POST", "/health", false)).status, 405);
}

TEST(HttpApi, TheOpenApiDocumentIsServedAndItsVersionIsTheApisInStatus)
{
    Fixture f;
    const Response doc = f.api.handle(Ask("GET", "/openapi.json", false));
    ASSERT_EQ(doc.status, 200);
    EXPECT_EQ(doc.contentType, "application/json");
    const json d = json::parse(doc.body, nullptr, false);
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["openapi"], "3.1.0");
    // The path comes from the build as a macro. The file is read in binary and compared byte for
    // byte, so the document served must be built from the file as it now stands.
    std::ifstream in(KVITOR_OPENAPI_JSON, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(doc.body, file) << "docs/openapi.json as it is";
    const json status = json::parse(f.api.handle(Ask("GET", "/status", false)).body);
    EXPECT_EQ(status["api_version"], d["info"]["version"]);
    EXPECT_EQ(status["version"], KVITOR_VERSION);
    // Every path the document names is served (none is 404 not_found);
    // /metrics is another part's, checked where it is served.
    for (const auto& [path, item] : d["paths"].items()) {
        std::string target = path;
        // Puts the number 1 in place of the five characters of {job}. No job exists in this
        // Fixture, which is fine: the answer is then no_such_job, and only not_found means that
        // the path itself is unknown.
        if (const std::size_t at = target.find("{job}"); at != std::string::npos)
            target.replace(at, 5, "1");
        // Asks with GET even where the document names another method. A 405 also proves that the
        // path is known, so it passes.
        const Response res = f.api.handle(Ask("GET", target));
        const json body = json::parse(res.body, nullptr, false);
        if (path != "/metrics") {
            EXPECT_FALSE(res.status == 404 && body.is_object() && body.value("error", "") == "not_found") << path;
        }
    }
}

} // namespace
} // namespace kvitor::http
