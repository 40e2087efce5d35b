// kvitor's HTTP interface as the main window owns it: the settings of the
// [HTTP] section of "kvitor.ini", the token, the key journal, the job desk
// and the server. The server's threads queue jobs at the desk and wake the
// engine's thread through `post`; everything that touches the engine or the
// printer happens in runQueued and publishState, on the engine's thread
// (start, on the thread that makes the interface, before it serves).
#pragma once

#include "api.h"
#include "job_outcome.h"
#include "job_desk.h"
#include "key_journal.h"
#include "metrics.h"
#include "server.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvitor {
struct JobIdentity;
struct JobOutcome;
} // namespace kvitor

namespace kvitor::http {

// The [HTTP] section: ON=1 switches the interface on (off by default),
// PORT the loopback port (default 8780), ORIGINS the browser origins
// allowed to call it, separated by spaces or commas (none by default).
struct HttpSettings {
    bool enabled = false;
    int port = 8780;
    std::vector<std::string> origins;
    std::string problem; // a value that could not be used
    MetricsSettings metrics; // TILL and METRICSOPEN (ParseMetricsSettings)
};
HttpSettings ParseHttpSettings(const std::string& on, const std::string& port, const std::string& origins);

struct HttpContext {
    std::string configFolder;   // where kvitor.token lives (the folder of kvitor.ini)
    std::string journalPath;    // the key journal, beside "error.log"
    bool windowsCodePage = false;
    // Runs a task on the engine's thread soon; callable from any thread.
    std::function<void(std::function<void()>)> post;
    // True while jobs may run: the printer answered and polling runs.
    std::function<bool()> polling;
    // Engine's thread: tells the operator a problem of the interface (the
    // status line and a tray message, shown on the GUI thread); may be empty.
    std::function<void(const std::string& text)> tellOperator;
};

class HttpInterface {
public:
    HttpInterface(HttpSettings settings, HttpContext context);
    ~HttpInterface();
    // Reads or makes the token and starts the server; false with a reason
    // (never holding the token) when it cannot serve.
    bool start(std::string& problem);
    int port() const { return server_ ? server_->port() : 0; }

    // Engine's thread: carries out the oldest job waiting, then asks to be called
    // again while more wait, so file jobs and ticks come in between.
    void runQueued();
    // Engine's thread: the printer's state for GET /status.
    void publishState();
    // Engine's thread, from the engine: a job's outcome; those without a file
    // (identity's path empty) are this interface's.
    void jobOutcome(const JobIdentity& identity, const JobOutcome& outcome);

private:
    HttpSettings settings_;
    HttpContext context_;
    FileKeyJournal journal_;
    std::unique_ptr<JobDesk> desk_;
    std::unique_ptr<Metrics> metrics_; // before the server and the API goes, after the desk
    std::unique_ptr<Api> api_;
    std::unique_ptr<HttpServer> server_;
    // Tasks posted to the engine's thread do nothing once this object is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int subscription_ = 0;              // the engine's outcome observer; 0: none
    bool inJob_ = false;                // Engine::submitJob is under way
    std::optional<JobOutcome> outcome_; // its outcome, once the engine told it
    std::string journalProblemTold_;    // the key journal's problem last told to the operator
    void postRun();
    void settleInterrupted();
};

// The answer for the HTTP client from the engine's outcome of the job and
// the lines "error.log" would hold after it.
JobAnswer AnswerFromOutcome(const JobOutcome& outcome, const std::string& log);

} // namespace kvitor::http
