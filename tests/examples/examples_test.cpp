// The integrators' examples as their users run them: each HTTP client (the
// Python script, the C# program under mono, the browser till's page in
// headless chromium) sends a sale to the real kvitor against fpsim through a
// front that loses the first answer, holds it past the client's time-out,
// or says 503 with Retry-After; or the printer falls silent inside the
// receipt. Judged by fpsim's tape and event log (the receipt printed once,
// one close) and by what the client printed (the receipt's number as on the
// tape). And the C example that prints a receipt through kasalink's exports,
// with the close's reply lost.
#include "chromium_page.h"
#include "front.h"
#include "kvitor_app.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

using examplestest::Fault;
using examplestest::Front;
using httptest::Count;
using httptest::CountCommand;
using httptest::KvitorApp;
using httptest::LastSaleNumber;
using nlohmann::json;

struct ClientRun {
    int exit = -1; // -1: did not end in time
    std::string output;
};

// Runs a program to its end (at most 90 s), its stdout and stderr kept.
ClientRun RunProgram(const std::vector<std::string>& argv, const std::string& outFile)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ClientRun run;
    int status = 0;
    for (int i = 0; i < 900; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (run.exit == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    run.output = httptest::ReadAll(outFile);
    return run;
}

const char* Chromium()
{
    for (const char* c : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(c, X_OK) == 0)
            return c;
    return nullptr;
}

enum class Client { Python, CSharp, Browser };

const char* ClientName(Client c)
{
    switch (c) {
    case Client::Python: return "python";
    case Client::CSharp: return "csharp";
    case Client::Browser: return "browser";
    }
    return "?";
}

// What happens to the sale on its way: a fault of the front, or the
// printer silent at the receipt's close for 3 s (the job still running when
// the request's wait of 1 s ends: kvitor answers 202 and the client asks the
// job's address until it is over), or for 7 s, beyond the link's wait of
// 5 s (the job then waits for the printer, and says so, until it answers).
enum class Trouble { None, AnswerLost, AnswerLate, Busy, PrinterSilent, PrinterSilentLong };

const char* TroubleName(Trouble t)
{
    switch (t) {
    case Trouble::None: return "none";
    case Trouble::AnswerLost: return "answer_lost";
    case Trouble::AnswerLate: return "answer_late";
    case Trouble::Busy: return "busy";
    case Trouble::PrinterSilent: return "printer_silent";
    case Trouble::PrinterSilentLong: return "printer_silent_long";
    }
    return "?";
}

Fault FrontFault(Trouble t)
{
    switch (t) {
    case Trouble::AnswerLost: return Fault::AnswerLost;
    case Trouble::AnswerLate: return Fault::AnswerLate;
    case Trouble::Busy: return Fault::Busy;
    default: return Fault::None;
    }
}

// The client's wait and time-out: short, so that a held answer costs the
// test three seconds.
constexpr const char* kWait = "1";
constexpr const char* kTimeout = "3";

struct Case {
    Client client;
    Trouble trouble;
};
// The case's name in ctest's list.
void PrintTo(const Case& c, std::ostream* os) { *os << ClientName(c.client) << ", " << TroubleName(c.trouble); }

class HttpExample : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer.start()) << printer.error();
        if (client() == Client::Browser) {
            if (!Chromium())
                GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
            page = std::make_unique<examplestest::PageServer>(EXAMPLES_DIR "/browser/till.html");
        }
        if (client() == Client::CSharp && ::access(CSHARP_EXAMPLE, R_OK) != 0)
            GTEST_SKIP() << "the C# example was not built (mono-mcs: scripts/install-deps.sh installs it)";
        app = std::make_unique<KvitorApp>(printer, page ? "ORIGINS=" + page->origin() + "\r\n" : std::string());
        ASSERT_TRUE(app->start()) << app->output();
        front = std::make_unique<Front>(app->port(), FrontFault(trouble()));
    }
    void TearDown() override
    {
        front.reset();
        if (app)
            app->stop();
    }
    Client client() const { return GetParam().client; }
    Trouble trouble() const { return GetParam().trouble; }

    ClientRun send(const std::string& key, const std::vector<std::string>& lines)
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(front->port());
        const std::string tokenFile = app->folder() + "/kvitor.token";
        const std::string out = app->folder() + "/client-" + key + ".out";
        std::vector<std::string> argv;
        switch (client()) {
        case Client::Python:
            argv = {PYTHON3, EXAMPLES_DIR "/python/kvitor_sale.py"};
            break;
        case Client::CSharp:
            argv = {MONO, CSHARP_EXAMPLE};
            break;
        case Client::Browser:
            return sendFromPage(url, key, lines);
        }
        for (const std::string& a : {std::string("--url"), url, std::string("--token-file"), tokenFile,
                                     std::string("--wait"), std::string(kWait), std::string("--timeout"),
                                     std::string(kTimeout), key})
            argv.push_back(a);
        argv.insert(argv.end(), lines.begin(), lines.end());
        return RunProgram(argv, out);
    }

    // The page opened from its own origin with kvitor's address and the
    // token in its fragment; the cashier's sale typed in and its button
    // clicked; the outcome read from the page.
    ClientRun sendFromPage(const std::string& url, const std::string& key, const std::vector<std::string>& lines)
    {
        ClientRun run;
        httptest::ChromiumPage browser;
        const std::string err = app->folder() + "/chromium.err";
        if (!browser.start(Chromium(), app->folder() + "/chromium-profile", err)) {
            run.output = "chromium did not start: " + httptest::ReadAll(err);
            return run;
        }
        browser.navigate(page->origin() + "/till.html#url=" + url + "&token=" + app->token() + "&wait=" + kWait +
                         "&timeout=" + kTimeout);
        if (!browser.waitUntil("document.readyState === 'complete' && document.getElementById('send')")) {
            run.output = "the page did not load";
            return run;
        }
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        browser.evaluate("document.getElementById('sale').value = " + json(key).dump() +
                         "; document.getElementById('lines').value = " + json(text).dump() + "; true");
        if (!browser.click("#send")) {
            run.output = "no button to click";
            return run;
        }
        const bool over = browser.waitUntil("document.getElementById('outcome').dataset.exit !== undefined",
                                            std::chrono::seconds(60));
        const json exitCode = browser.evaluate("document.getElementById('outcome').dataset.exit");
        const json shown = browser.evaluate("document.getElementById('outcome').textContent + '\\n' + "
                                            "document.getElementById('log').textContent");
        run.exit = over && exitCode.is_string() ? std::stoi(exitCode.get<std::string>()) : -1;
        run.output = shown.is_string() ? shown.get<std::string>() : std::string("(nothing shown)");
        return run;
    }

    fpsim::FpsimProcess printer;
    std::unique_ptr<examplestest::PageServer> page;
    std::unique_ptr<KvitorApp> app;
    std::unique_ptr<Front> front;
};

TEST_P(HttpExample, TheSaleIsPrintedOnceAndTheClientTellsItsReceipt)
{
    const std::string name = "ПРИКЛАД";
    const std::vector<std::string> sale = {"G;А;" + name + ";1;7.50;0;0;301", "I;ГОТІВКА;P;0;"};
    std::thread switchOn;
    if (trouble() == Trouble::PrinterSilent || trouble() == Trouble::PrinterSilentLong) {
        // Silent from the job's close on: the receipt is open, kvitor asks
        // again and finishes it once the printer answers.
        ASSERT_TRUE(printer.control("off cmd 56"));
        const int seconds = trouble() == Trouble::PrinterSilent ? 3 : 7;
        switchOn = std::thread([this, seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            printer.control("on");
        });
    }
    const ClientRun run = send("till1-000301", sale);
    if (switchOn.joinable())
        switchOn.join();

    const std::string tape = printer.tape();
    EXPECT_EQ(Count(tape, name), 1u) << run.output << tape;
    EXPECT_EQ(CountCommand(printer, 56, {"executed", "dropped"}), 1u) << "one close";
    EXPECT_EQ(run.exit, 0) << run.output;
    char receipt[64];
    std::snprintf(receipt, sizeof receipt, "receipt %07ld printed", LastSaleNumber(tape));
    EXPECT_NE(run.output.find(receipt), std::string::npos) << "wanted \"" << receipt << "\" in:\n" << run.output;
    if (FrontFault(trouble()) != Fault::None) {
        EXPECT_TRUE(front->struck());
        EXPECT_GE(front->jobRequests(), 2) << "sent again after the fault" << run.output;
        EXPECT_NE(run.output.find("same key"), std::string::npos) << run.output;
    }
    if (trouble() == Trouble::AnswerLost || trouble() == Trouble::AnswerLate) {
        // kvitor had printed it: the second request was answered from the key.
        EXPECT_NE(run.output.find("told again: the key was known"), std::string::npos) << run.output;
    }
    if (trouble() == Trouble::PrinterSilent) {
        EXPECT_NE(run.output.find("running"), std::string::npos) << "told while it waited:\n" << run.output;
    }
    if (trouble() == Trouble::PrinterSilentLong) {
        EXPECT_NE(run.output.find("running, waiting for the printer"), std::string::npos) << run.output;
    }

    // A new sale is a new key: it prints a receipt of its own.
    const std::string second = "ДРУГИЙ";
    const ClientRun next = send("till1-000302", {"G;А;" + second + ";1;2.00;0;0;302", "I;ГОТІВКА;P;0;"});
    EXPECT_EQ(next.exit, 0) << next.output;
    EXPECT_EQ(Count(printer.tape(), second), 1u) << next.output;
    EXPECT_EQ(Count(printer.tape(), name), 1u);
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (Client c : {Client::Python, Client::CSharp, Client::Browser})
        for (Trouble t : {Trouble::None, Trouble::AnswerLost, Trouble::AnswerLate, Trouble::Busy, Trouble::PrinterSilent})
            cases.push_back({c, t});
    // The long silence costs 20 s; one client shows that a job waiting for
    // the printer is followed to its end.
    cases.push_back({Client::Python, Trouble::PrinterSilentLong});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Clients, HttpExample, ::testing::ValuesIn(AllCases()), [](const auto& p) {
    return std::string(ClientName(p.param.client)) + "_" + TroubleName(p.param.trouble);
});

// Why the examples keep the key: the answer lost after kvitor printed, a
// till that sends the sale again under a new key gets a second receipt.
TEST(HttpExampleFront, ANewKeyAfterALostAnswerPrintsTheSaleTwice)
{
    fpsim::FpsimProcess printer;
    ASSERT_TRUE(printer.start()) << printer.error();
    KvitorApp app(printer);
    ASSERT_TRUE(app.start()) << app.output();
    Front front(app.port(), Fault::AnswerLost);
    const std::string sale = json{{"lines", {"G;А;ДВІЧІ;1;1.00;0;0;401", "I;ГОТІВКА;P;0;"}}}.dump();
    auto post = [&](const std::string& key) {
        return httptest::Send(front.port(), "POST", "/jobs?wait=30",
                              {{"Authorization", "Bearer " + app.token()},
                               {"Idempotency-Key", key},
                               {"Content-Type", "application/json"}},
                              sale);
    };
    EXPECT_EQ(post("wrong-1").status, 0) << "the answer is lost";
    EXPECT_EQ(post("wrong-2").status, 200);
    EXPECT_EQ(Count(printer.tape(), "ДВІЧІ"), 2u) << printer.tape();
    EXPECT_EQ(post("wrong-2").status, 200) << "the same key again";
    EXPECT_EQ(Count(printer.tape(), "ДВІЧІ"), 2u) << "prints nothing more";
}

// The C example: a receipt through kasalink's exports, the close's reply
// lost on the way back. The example asks the printer for the last receipt's
// number instead of sending the close (or the receipt) again.
TEST(KasalinkExample, PrintsTheReceiptOnceAndTellsItsNumber)
{
    for (const char* fault : {"", "drop cmd 56"}) {
        SCOPED_TRACE(std::string("fault: ") + fault);
        fpsim::FpsimProcess printer;
        ASSERT_TRUE(printer.start()) << printer.error();
        if (*fault) {
            ASSERT_TRUE(printer.control(fault));
        }
        const ClientRun run = RunProgram({KASALINK_EXAMPLE, printer.slavePath(), "7.50"}, printer.dir() + "/example.out");
        const std::string tape = printer.tape();
        EXPECT_EQ(run.exit, 0) << run.output;
        EXPECT_EQ(Count(tape, "=== BEGIN SALE"), 1u) << tape;
        EXPECT_EQ(CountCommand(printer, 56, {"executed", "dropped"}), 1u) << "one close";
        char receipt[64];
        std::snprintf(receipt, sizeof receipt, "receipt %07ld printed", LastSaleNumber(tape));
        EXPECT_NE(run.output.find(receipt), std::string::npos) << "wanted \"" << receipt << "\" in:\n" << run.output;
    }
}

} // namespace
