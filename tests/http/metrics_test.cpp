// GET /metrics: who may read it (Api::handle as a table), what a job's
// outcome counts (Metrics told outcomes as the engine tells them), the
// settings TILL and METRICSOPEN, and the real kvitor against fpsim: after
// jobs that print, fail on paper and on a silent printer, and a job file,
// the counts match what the tape and the event log show, and `promtool
// check metrics` (Debian's prometheus package) takes the text; a Z job held
// for the operator and a sale waiting behind it are seen as such.
#include "api.h"
#include "job.h"
#include "job_desk.h"
#include "kasalink.h"
#include "kvitor_app.h"
#include "metrics.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

namespace {

using namespace kvitor;
using namespace kvitor::http;
using nlohmann::json;

// Accepts each record, keeps nothing and loads nothing, so every JobDesk built on it starts
// without earlier jobs and these tests touch no journal files.
class NoJournal : public KeyJournal {
public:
    bool taken(const JobRecord&) override { return true; }
    bool finished(const JobRecord&) override { return true; }
    std::vector<JobRecord> load() override { return {}; }
};

// The value of the one sample `series` (name and labels as written), or -1.
double Value(const std::string& text, const std::string& series)
{
    // The space added to the series makes the match cover the whole name and label set, so labels
    // must be given in the order they are rendered. HELP and TYPE lines start with '#' and never
    // match.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(series + " ", 0) == 0)
            return std::stod(line.substr(series.size() + 1));
    // No match gives -1 and not 0, so a test that expects 0 also proves that the series is present
    // in the text.
    return -1;
}

// Leaves the label set open: the caller appends "}" or further labels such as ",source=\"file\"}".
// The till must already be escaped the way the exposition text writes it.
std::string Till(const std::string& till) { return "{till=\"" + till + "\""; }

// promtool's verdict on an exposition text: its exit status and what it said.
std::pair<int, std::string> Promtool(const std::string& text)
{
    // The process id keeps test processes running at the same time from overwriting each other's
    // text.
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("kvitor-metrics-" + std::to_string(::getpid()) + ".txt"))
                                 .string();
    httptest::WriteAll(file, text);
    std::string said;
    int status = -1;
    // Standard error is joined to the pipe, so `said` holds promtool's remarks as well as its
    // output. Without promtool installed the shell itself exits with 127 and its message lands in
    // `said`.
    if (FILE* p = ::popen(("promtool check metrics < '" + file + "' 2>&1").c_str(), "r")) {
        // A line longer than the buffer arrives in pieces and is put together again by the
        // appending.
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            said += buf;
        // pclose gives a wait status, not an exit code: exit 3 arrives as 768, and WEXITSTATUS
        // turns it back into 3. The value -1, from a failed popen or pclose, is passed on as it
        // is.
        status = ::pclose(p);
    }
    // Only after pclose, since the shell reads the file for as long as the command runs.
    std::filesystem::remove(file);
    return {status == -1 ? -1 : WEXITSTATUS(status), said};
}

TEST(Metrics, OnlyTheTokenReadsThemUnlessTheSettingsOpenThem)
{
    const int port = httptest::FreePort();
    const std::string token(64, 'b');
    // The authorization column has three forms: empty sends no header, "token" stands for the
    // right bearer token, and anything else is sent as written.
    struct Case {
        const char* name;
        bool served, open;
        const char* method;
        const char* authorization;
        int status;
    } cases[] = {
        {"without the token", true, false, "GET", "", 401},
        {"a wrong token", true, false, "GET", "Bearer wrong", 401},
        {"the token", true, false, "GET", "token", 200},
        {"HEAD with the token", true, false, "HEAD", "token", 200},
        {"open, without the token", true, true, "GET", "", 200},
        {"open, POST", true, true, "POST", "", 405},
        {"not served (the unit has no metrics)", false, false, "GET", "token", 404},
    };
    // Desk, Api and Metrics are built anew for each row, so no row sees what an earlier one set.
    for (const Case& c : cases) {
        NoJournal journal;
        JobDesk desk(journal, nullptr);
        Api api(desk, token, ApiSettings{port, true, {}, 30});
        Metrics metrics(desk, "till-1", "", "");
        // When a row is not served, serveMetrics is never called, and even the right token then
        // gets 404.
        if (c.served)
            api.serveMetrics([&] { return metrics.answer(); }, c.open);
        Request r;
        r.method = c.method;
        r.target = "/metrics";
        // The request goes straight to Api::handle without a connection, so the Host header a
        // client would send is filled in by hand, with the port the Api was given.
        r.headers["host"] = "127.0.0.1:" + std::to_string(port);
        if (std::string(c.authorization) == "token")
            r.headers["authorization"] = "Bearer " + token;
        else if (*c.authorization)
            r.headers["authorization"] = c.authorization;
        const Response res = api.handle(r);
        EXPECT_EQ(res.status, c.status) << c.name << res.body;
        // The HEAD row passes through here too, so handle must fill the body for HEAD just as for
        // GET.
        if (res.status == 200) {
            EXPECT_EQ(res.contentType.rfind("text/plain; version=0.0.4", 0), 0u) << c.name;
            EXPECT_NE(res.body.find("kvitor_jobs_total{till=\"till-1\""), std::string::npos) << c.name;
        } else {
            // A refusal must not carry any metric name, whichever status it has.
            EXPECT_EQ(res.body.find("kvitor_"), std::string::npos) << c.name << ": nothing counted is told";
        }
    }
}

TEST(Metrics, OutcomesAreCountedByVerdictSourceAndReceipt)
{
    NoJournal journal;
    JobDesk desk(journal, nullptr);
    Metrics metrics(desk, "t", "", "");
    JobIdentity file;
    file.path = "/data/out.txt";
    // The raw tick count of the file clock, taken now, so the file counts as just written when its
    // latency is worked out.
    file.modified = static_cast<std::int64_t>(std::filesystem::file_time_type::clock::now().time_since_epoch().count());
    JobIdentity http; // no path: an HTTP job, found at the desk by its key
    http.key = "k-1";
    // Nothing in this test takes the job off the desk, so it can be found by its key when its
    // outcome is told and still counts as waiting at the end.
    desk.submit("k-1", "h", "Q\r\n");

    JobOutcome printed;
    printed.receipt = JobOutcome::Receipt::Printed;
    printed.receiptNumber = "12";
    // Copied from `printed` before the failure is added: the receipt is out but a later line
    // failed, which makes the verdict "partly" and still counts as a printed receipt.
    JobOutcome partly = printed;
    partly.fail({.line = 3, .kind = FailureKind::NoAnswer, .command = 106, .linkBits = KASALINK_BIT_NO_REPLY});
    JobOutcome refused;
    refused.receipt = JobOutcome::Receipt::NotPrinted;
    refused.fail({.line = 1, .kind = FailureKind::PrinterRefused, .command = 48});
    // A job left over from an earlier run: it counts as not carried out but must add nothing to
    // the latency.
    JobOutcome leftover;
    leftover.ending = JobOutcome::Ending::Leftover;
    leftover.fail({.line = 0, .kind = FailureKind::JobRefused});

    metrics.jobOutcome(file, printed);
    metrics.jobOutcome(file, partly);
    metrics.jobOutcome(file, leftover);
    metrics.jobOutcome(http, refused);
    // Rendered once after all four outcomes, so every expectation below reads the same snapshot.
    const std::string text = metrics.render();
    // The series here are only the tail of the label set; the metric name and the till are put in
    // front in the loop. The rows with 0 show that a combination nobody has counted yet is still
    // written out.
    struct Expect {
        const char* series;
        double value;
    } expected[] = {
        {",source=\"file\",verdict=\"carried_out\"}", 1},
        {",source=\"file\",verdict=\"partly\"}", 1},
        {",source=\"file\",verdict=\"not_carried_out\"}", 1},
        {",source=\"http\",verdict=\"not_carried_out\"}", 1},
        {",source=\"http\",verdict=\"carried_out\"}", 0},
        {",source=\"file\",verdict=\"uncertain\"}", 0},
    };
    for (const Expect& e : expected)
        EXPECT_EQ(Value(text, "kvitor_jobs_total" + Till("t") + e.series), e.value) << e.series << "\n" << text;
    // Two of the three file outcomes have a receipt: `printed` and `partly`.
    EXPECT_EQ(Value(text, "kvitor_receipts_printed_total" + Till("t") + ",source=\"file\"}"), 2) << text;
    EXPECT_EQ(Value(text, "kvitor_receipts_printed_total" + Till("t") + ",source=\"http\"}"), 0) << text;
    // The latency of the jobs that ran: not of the one left over from before the start.
    EXPECT_EQ(Value(text, "kvitor_job_latency_seconds_count" + Till("t") + ",source=\"file\"}"), 2) << text;
    EXPECT_EQ(Value(text, "kvitor_job_latency_seconds_count" + Till("t") + ",source=\"http\"}"), 1) << text;
    // Histogram buckets are cumulative, so the +Inf bucket must equal the count above.
    EXPECT_EQ(Value(text, "kvitor_job_latency_seconds_bucket" + Till("t") + ",source=\"http\",le=\"+Inf\"}"), 1);
    EXPECT_EQ(Value(text, "kvitor_jobs_waiting" + Till("t") + "}"), 1) << "the job at the desk waits";
    const auto [status, said] = Promtool(text);
    EXPECT_EQ(status, 0) << said << text;
    EXPECT_EQ(said.find("error"), std::string::npos) << said;
}

TEST(Metrics, TillAndMetricsOpenSettings)
{
    struct Case {
        const char* till;
        const char* open;
        const char* label; // nullptr: the computer's name
        bool isOpen;
        bool problem;
    } cases[] = {
        {"каса-7", "", "каса-7", false, false},
        {"shop \"east\" \\ 2", "1", "shop \\\"east\\\" \\\\ 2", true, false},
        {"", "0", nullptr, false, false},
        {"\xC0\xE1", "", nullptr, false, true}, // code page 1251, not UTF-8
        {"a\tb", "", nullptr, false, true},
        {"x", "yes", "x", false, true},
    };
    for (const Case& c : cases) {
        const MetricsSettings s = ParseMetricsSettings(c.till, c.open);
        // The fallback rows compare with DefaultTillName() at run time, so the test doesn't depend
        // on the machine it runs on.
        EXPECT_EQ(LabelValue(s.till), c.label ? std::string(c.label) : LabelValue(DefaultTillName())) << c.till;
        EXPECT_EQ(s.open, c.isOpen) << c.till;
        EXPECT_EQ(!s.problem.empty(), c.problem) << c.till << ": " << s.problem;
    }
    // Without this the fallback rows would also pass with an empty label on both sides.
    EXPECT_FALSE(DefaultTillName().empty());
}

// The real kvitor: the counts after jobs match the tape and the event log.
TEST(MetricsKvitor, CountsMatchTheTapeAndPromtoolTakesThem)
{
    fpsim::FpsimProcess printer;
    ASSERT_TRUE(printer.start()) << printer.error();
    // The name has a space, quotes and Cyrillic letters, so the escaping is tried from the
    // settings through to promtool.
    httptest::KvitorApp app(printer, "TILL=каса-7 \"схід\"\r\n");
    ASSERT_TRUE(app.start()) << app.output();
    const std::string till = Till("каса-7 \\\"схід\\\"");
    const auto get = [&](bool withToken) {
        return httptest::Send(app.port(), "GET", "/metrics",
                              withToken ? std::vector<std::pair<std::string, std::string>>{{"Authorization",
                                                                                             "Bearer " + app.token()}}
                                        : std::vector<std::pair<std::string, std::string>>{});
    };
    const auto sale = [](const std::string& name, int article) {
        return json{{"lines", {"G;А;" + name + ";1;2.00;0;0;" + std::to_string(article), "I;ГОТІВКА;P;0;"}}}.dump();
    };
    // A job's verdict once it is over (a loaded machine may keep it past one wait).
    const auto verdict = [&](const std::string& key, const std::string& job) {
        // Status 202 means the job isn't over yet. The loop then asks at the job's location once a
        // second, up to 120 times.
        httptest::Reply r = app.postJson(key, job, "?wait=120");
        for (int i = 0; i < 120 && r.status == 202; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            r = httptest::Send(app.port(), "GET", json::parse(r.body)["location"].get<std::string>(),
                               {{"Authorization", "Bearer " + app.token()}});
        }
        // ASSERT macros return void and can't be used in a lambda that returns json, so the
        // failure is recorded here and a null outcome goes back.
        if (r.status != 200) {
            ADD_FAILURE() << key << ": " << r.status << " " << r.body;
            return json();
        }
        return json::parse(r.body)["outcome"];
    };
    EXPECT_EQ(get(false).status, 401);

    ASSERT_EQ(verdict("m-1", sale("МЕТРИКА", 501))["verdict"], "carried_out");
    ASSERT_TRUE(printer.control("paper out"));
    ASSERT_EQ(verdict("m-2", sale("БЕЗПАПЕРУ", 502))["verdict"], "not_carried_out");
    // Read before the paper is put back, because the gauge shows the present state and not the
    // history.
    httptest::Reply paperOut = get(true);
    ASSERT_EQ(paperOut.status, 200);
    EXPECT_EQ(Value(paperOut.body, "kvitor_paper_state" + till + ",state=\"out\"}"), 1) << paperOut.body;
    ASSERT_TRUE(printer.control("paper in"));
    ASSERT_TRUE(printer.control("off"));
    // Only `printed` is checked: a silent printer may leave the verdict at "not_carried_out" or
    // "uncertain", and the sum further down allows for both.
    const json silent = verdict("m-3", sale("ТИША", 503));
    EXPECT_EQ(silent["printed"], false) << silent.dump();
    httptest::Reply off = get(true);
    EXPECT_EQ(Value(off.body, "kvitor_link_state" + till + ",state=\"no_reply\"}"), 1) << off.body;
    ASSERT_TRUE(printer.control("on"));
    // A sale that goes through again comes before the final checks, which expect link and paper to
    // be "ok".
    ASSERT_EQ(verdict("m-4", sale("ЗНОВУ", 504))["verdict"], "carried_out");
    // A job file (code page 1251): ФАЙЛ, article 505.
    httptest::WriteAll(app.jobFile() + ".tmp", "G;\xC0;\xD4\xC0\xC9\xCB;1;2.00;0;0;505\r\nI;;P;0;\r\n");
    // Written under another name and then renamed, so the job file appears complete and can't be
    // picked up half written.
    std::filesystem::rename(app.jobFile() + ".tmp", app.jobFile());
    ASSERT_TRUE(httptest::WaitFor([&] { return !std::filesystem::exists(app.jobFile()); }, std::chrono::seconds(30)));
    // The file job's outcome is counted once the engine tells it.
    httptest::Reply r;
    // `r` keeps the last reply read, and the checks that follow all use that one text.
    ASSERT_TRUE(httptest::WaitFor(
        [&] {
            r = get(true);
            return Value(r.body, "kvitor_jobs_total" + till + ",source=\"file\",verdict=\"carried_out\"}") == 1;
        },
        std::chrono::seconds(10)))
        << r.body;

    // A reference into `r`, so `r` must not be assigned again while `m` is in use; the later
    // polling has its own reply for that reason.
    const std::string& m = r.body;
    EXPECT_EQ(r.headers["content-type"].rfind("text/plain; version=0.0.4", 0), 0u) << r.headers["content-type"];
    // The two are m-1 and m-4.
    EXPECT_EQ(Value(m, "kvitor_jobs_total" + till + ",source=\"http\",verdict=\"carried_out\"}"), 2) << m;
    // m-2 and m-3 together, whichever of the two verdicts m-3 was given.
    EXPECT_EQ(Value(m, "kvitor_jobs_total" + till + ",source=\"http\",verdict=\"not_carried_out\"}") +
                  Value(m, "kvitor_jobs_total" + till + ",source=\"http\",verdict=\"uncertain\"}"),
              2)
        << m;
    // Receipts: as many as the tape holds sales.
    std::size_t sales = 0;
    const std::string tape = printer.tape();
    // Searching on from p + 1 steps past the marker just found; from p it would find the same one
    // for ever.
    for (std::size_t p = tape.find("=== BEGIN SALE"); p != std::string::npos; p = tape.find("=== BEGIN SALE", p + 1))
        ++sales;
    // m-1, m-4 and the job file; the sales without paper and without a reply left none on the
    // tape.
    EXPECT_EQ(sales, 3u) << tape;
    EXPECT_EQ(Value(m, "kvitor_receipts_printed_total" + till + ",source=\"http\"}") +
                  Value(m, "kvitor_receipts_printed_total" + till + ",source=\"file\"}"),
              static_cast<double>(sales))
        << m;
    // All four HTTP jobs ran, so the failed ones have a latency as well.
    EXPECT_EQ(Value(m, "kvitor_job_latency_seconds_count" + till + ",source=\"http\"}"), 4) << m;
    EXPECT_EQ(Value(m, "kvitor_job_latency_seconds_count" + till + ",source=\"file\"}"), 1) << m;
    // Every receipt opening the printer executed came back as a reply; the
    // silent printer's requests came back as link failures, not executed.
    std::size_t opened = 0;
    for (const auto& e : printer.events())
        opened += e.cmd == 48 && e.outcome == "executed";
    // A lower bound, which leaves room for replies to openings that the printer did not execute.
    EXPECT_GE(Value(m, "kvitor_printer_commands_total" + till + ",command=\"48\"}"), static_cast<double>(opened)) << m;
    double noReply = 0;
    std::istringstream lines(m);
    // Adds up every series with this kind, whatever its other labels. The value is read after the
    // last space because the till name itself contains one.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("kvitor_printer_link_failures_total", 0) == 0 && line.find("kind=\"no_reply\"") != std::string::npos)
            noReply += std::stod(line.substr(line.rfind(' ') + 1));
    // How often the request was repeated isn't fixed, so any number above zero will do.
    EXPECT_GT(noReply, 0) << m;
    EXPECT_EQ(Value(m, "kvitor_link_state" + till + ",state=\"ok\"}"), 1) << m;
    EXPECT_EQ(Value(m, "kvitor_paper_state" + till + ",state=\"ok\"}"), 1) << m;
    EXPECT_EQ(Value(m, "kvitor_jobs_waiting" + till + "}"), 0) << m;
    // The file is measured after the metrics were read; the sizes agree because no job runs in
    // between.
    EXPECT_EQ(Value(m, "kvitor_journal_bytes" + till + ",journal=\"kvitor.journal\"}"),
              static_cast<double>(std::filesystem::file_size(app.folder() + "/kvitor.journal")))
        << m;
    EXPECT_EQ(Value(m, "kvitor_journal_bytes" + till + ",journal=\"kvitor-http.jsonl\"}"),
              static_cast<double>(std::filesystem::file_size(app.folder() + "/kvitor-http.jsonl")))
        << m;
    const auto [status, said] = Promtool(m);
    EXPECT_EQ(status, 0) << said << m;
    EXPECT_EQ(said, "") << "no lint remark either:\n" << said;

    // A Z job's dialog open (nobody answers it here) and a sale behind it:
    // the job is held for the operator, the sale waits its turn.
    ASSERT_EQ(app.postJson("m-z", json{{"lines", {"Z"}}}.dump(), "?wait=1").status, 202);
    // Sent second, and without waiting, so that the Z job is ahead of it. This part comes last
    // because neither job finishes here, which would upset the counts checked above.
    ASSERT_EQ(app.postJson("m-behind", sale("ПОЗАДУ", 506), "?wait=0").status, 202);
    httptest::Reply held;
    // The 202 for the Z job doesn't prove that its dialog is already open, so the held state is
    // polled for.
    EXPECT_TRUE(httptest::WaitFor(
        [&] {
            held = get(true);
            return Value(held.body, "kvitor_job_held" + till + ",waiting_for=\"operator\"}") == 1;
        },
        std::chrono::seconds(10)))
        << held.body;
    EXPECT_EQ(Value(held.body, "kvitor_job_held" + till + ",waiting_for=\"printer\"}"), 0) << held.body;
    // Only the sale behind is waiting: the held Z job is not counted among the waiting ones.
    EXPECT_EQ(Value(held.body, "kvitor_jobs_waiting" + till + "}"), 1) << held.body;
    app.stop();
}

} // namespace
