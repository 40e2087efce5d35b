// The engine and the HTTP interface in one process against fpsim, with a
// headless host in place of kvitor's windows, so that a test can answer the
// Z report's dialog as the operator does (its "Так" and "Ні" set what
// TForm2's buttons set). Judged by what the printer received and printed and
// by what the HTTP client was told, before and after the answer.
#include "engine.h"
#include "engine_host.h"
#include "engine_test_support.h"
#include "fpsim_process.h"
#include "http_client.h"
#include "http_interface.h"
#include "kasalink.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

namespace {

using httptest::Reply;
using httptest::Send;
using nlohmann::json;

int FreePort()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

class InterfaceWithPrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer.start()) << printer.error();
        kvitor::Engine& engine = kvitor::Engine::instance();
        engine.reset();
        host.dataFile = dir.file("out.txt");
        host.windows = true;
        engine.setHost(&host);
        kvitor::EngineSettings settings;
        settings.dataFile = host.dataFile;
        engine.configure(settings);
        engine.recoverAtStartUp();
        ASSERT_EQ(SetPortDevice(1, printer.slavePath().c_str()), 0);
        ASSERT_TRUE(engine.checkPrinterAtStartUp().printerAnswered);
        engine.readTaxRates();

        kvitor::http::HttpSettings http_settings;
        http_settings.enabled = true;
        http_settings.port = port = FreePort();
        kvitor::http::HttpContext context;
        context.configFolder = dir.path() + "/";
        context.journalPath = dir.file("kvitor-http.jsonl");
        context.windowsCodePage = true;
        context.post = [this](std::function<void()> task) {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(task));
        };
        context.polling = [] { return kvitor::Engine::instance().snapshot().printerReady; };
        http = std::make_unique<kvitor::http::HttpInterface>(http_settings, context);
        std::string problem;
        ASSERT_TRUE(http->start(problem)) << problem;
        token = kvitor::test::ReadAll(context.configFolder + "kvitor.token");
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
            token.pop_back();
    }
    void TearDown() override
    {
        http.reset();
        SetPortDevice(1, nullptr);
    }

    // What kvitor's GUI thread does: the tasks posted to it, then a tick
    // followed by the HTTP interface's turn, as Timer1's handler does.
    void Pump(int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i) {
            std::deque<std::function<void()>> tasks;
            {
                std::lock_guard lock(mutex);
                tasks.swap(posted);
            }
            for (auto& t : tasks)
                t();
            kvitor::Engine::instance().Timer1Timer();
            http->publishState();
            http->runQueued();
        }
    }
    Reply Post(const std::string& key, const json& body)
    {
        return Send(port, "POST", "/jobs?wait=0",
                    {{"Authorization", "Bearer " + token}, {"Idempotency-Key", key}, {"Content-Type", "application/json"}},
                    body.dump());
    }
    // The daily closures (69 with kind 0) the printer carried out; an X report is 69 with kind 2.
    std::size_t ZClosures() const
    {
        std::size_t n = 0;
        for (const auto& e : printer.events())
            n += e.cmd == 69 && e.outcome == "executed" && !e.data.empty() && e.data.back() == '0';
        return n;
    }

    fpsim::FpsimProcess printer;
    kvitor::test::TempDir dir;
    kvitor::test::HeadlessHost host;
    std::unique_ptr<kvitor::http::HttpInterface> http;
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    std::string token;
    int port = 0;
};

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TEST_F(InterfaceWithPrinter, AZJobIsRunningUntilTheOperatorAnswersThenToldAsTheAnswerWas)
{
    struct Case {
        const char* name;
        bool yes; // "Так", else "Ні"
        const char* verdict;
        bool carriedOut;
        int failingLine;    // 0: none
        const char* logHas; // a line of the answer's log
    } cases[] = {
        {"declined", false, "not_carried_out", false, 1, "DECLINED=1"},
        {"confirmed", true, "carried_out", true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t reports = Count(printer.tape(), "=== BEGIN Z-REPORT");
        const std::size_t closures = ZClosures();
        Reply r = Post(std::string("z-") + c.name, json{{"lines", {"Z"}}});
        ASSERT_EQ(r.status, 202) << r.body;
        const std::string location = r.headers["location"];
        host.calls.clear();
        Pump(3);
        EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "dialog 0"), host.calls.end())
            << "the Z report's dialog is shown";
        ASSERT_TRUE(kvitor::Engine::instance().snapshot().dialogShown);
        ASSERT_TRUE(kvitor::Engine::instance().JobWaiting());

        // The dialog is open: not over, nothing told, nothing sent.
        const Reply waiting = Send(port, "GET", location, {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(waiting.status, 202) << waiting.body;
        const json w = json::parse(waiting.body);
        EXPECT_EQ(w["state"], "running") << waiting.body;
        EXPECT_TRUE(w["outcome"].is_null()) << waiting.body;
        EXPECT_EQ(w["waiting_for"], "operator") << waiting.body;
        EXPECT_EQ(ZClosures(), closures);
        // A second job meanwhile waits its turn: it is not begun.
        const Reply queued = Post(std::string("x-after-") + c.name, json{{"lines", {"X"}}});
        Pump(2);
        EXPECT_EQ(Send(port, "GET", queued.headers.at("location"), {{"Authorization", "Bearer " + token}}).status, 202);

        // The operator answers as TForm2's buttons do.
        kvitor::DialogAnswer answer;
        answer.yes = c.yes;
        kvitor::Engine::instance().answerDialog(answer);
        Pump(3);
        const Reply done = Send(port, "GET", location, {{"Authorization", "Bearer " + token}});
        ASSERT_EQ(done.status, 200) << done.body;
        const json d = json::parse(done.body);
        EXPECT_EQ(d["state"], "done");
        EXPECT_TRUE(d["waiting_for"].is_null()) << done.body;
        const json& o = d["outcome"];
        EXPECT_EQ(o["verdict"], c.verdict) << o.dump();
        EXPECT_EQ(o["carried_out"], c.carriedOut) << o.dump();
        EXPECT_EQ(o["printed"], false) << o.dump();
        EXPECT_EQ(o["receipt"], "none") << o.dump();
        if (c.failingLine) {
            EXPECT_EQ(o["failing_line"], c.failingLine) << o.dump();
        } else {
            EXPECT_TRUE(o["failing_line"].is_null()) << o.dump();
        }
        if (c.logHas) {
            EXPECT_NE(o["log"].dump().find(c.logHas), std::string::npos) << o.dump();
            EXPECT_NE(o["log"].dump().find("FAILED=1"), std::string::npos) << o.dump();
        }
        EXPECT_EQ(o["log"].dump().find("OPERATOR=1"), std::string::npos) << "no longer waiting: " << o.dump();
        // The printer: a Z report for "Так" only.
        EXPECT_EQ(Count(printer.tape(), "=== BEGIN Z-REPORT"), reports + (c.yes ? 1 : 0)) << printer.tape();
        EXPECT_EQ(ZClosures(), closures + (c.yes ? 1 : 0));
        // The job behind it runs now.
        Pump(2);
        EXPECT_EQ(Send(port, "GET", queued.headers.at("location"), {{"Authorization", "Bearer " + token}}).status, 200);
        EXPECT_FALSE(kvitor::Engine::instance().JobWaiting());
    }
    // "error.log" is the data file's sales program's: the HTTP jobs left it alone.
    EXPECT_FALSE(std::filesystem::exists(dir.file("error.log"))) << kvitor::test::ReadAll(dir.file("error.log"));
}

} // namespace
