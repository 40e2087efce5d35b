// The HTTP interface's requests and answers, without sockets: the server
// hands every parsed request to Api::handle and writes back what it returns.
//
//   GET  /            the status page
//   GET  /status      the printer's state (JSON); the last jobs with the token
//   POST /jobs        a job (text/plain data-file lines, or JSON {"lines": [...]})
//                     with an Idempotency-Key and the installation's token
//   GET  /jobs/<id>   a job's state and outcome, with the token
//   GET  /metrics     counters and states for Prometheus (metrics.h), with
//                     the token unless METRICSOPEN=1
//   DELETE /jobs/<id> a job still queued withdrawn, with the token
//   GET  /jobs?key=   the job sent with an idempotency key, with the token
//   GET  /health, /health/printer, /openapi.json   without the token
// (every path, header and answer: docs/openapi.json)
//
// Nothing that is refused here (a bad token, body, key, origin, host or
// rate) reaches the job desk, and so never the printer. Only requests with
// the token spend the shared rate: other requests have a bucket of their
// own, so a page that floods kvitor does not lock the till out.
#pragma once

#include "job_desk.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kvitor::http {

struct Request {
    std::string method;
    std::string target;                         // path and query
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // A header that must come once (Host, Origin, Authorization, ...) came
    // twice: its name; the request is refused.
    std::string repeatedHeader;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool authenticated = false; // the request carried the token (not sent)
};

// True for the ASCII digits 0 to 9 alone, whatever the locale (a byte of
// 0x80 and above is never one).
inline bool AsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct ApiSettings {
    int port = 0;                            // the port the server listens on (for Host and own origin)
    bool windowsCodePage = false;            // "Код Windows": the code page of text jobs
    std::vector<std::string> allowedOrigins; // browser origins allowed besides the page's own
    int defaultWaitSeconds = 30;             // how long POST /jobs waits without ?wait=
};

// A token bucket: `rate` requests a second, bursts up to `burst`.
class RateLimit {
public:
    RateLimit(double rate, double burst) : rate_(rate), burst_(burst), tokens_(burst) {}
    bool take();

private:
    std::mutex mutex_;
    double rate_, burst_, tokens_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

class Api {
public:
    Api(JobDesk& desk, std::string token, ApiSettings settings);
    Response handle(const Request& request);
    // GET /metrics from now on, answered by `answer` (Metrics::answer):
    // with the token, or to anyone when `open` (METRICSOPEN=1). Before it is
    // called, /metrics is not served. Called before the server starts.
    void serveMetrics(std::function<Response()> answer, bool open);

    static constexpr std::size_t kBodyLimit = 64 * 1024;
    static constexpr int kMaxWaitSeconds = 120;

private:
    Response answer(const Request& r, bool& authenticated);
    Response postJob(const Request& r, const std::string& query);
    Response getJob(std::uint64_t id);
    Response jobByKey(const std::string& query);
    Response withdrawJob(std::uint64_t id);
    Response printerHealth();
    Response status(bool withJobs);
    bool tokenGiven(const Request& r) const;
    bool originAllowed(const std::string& origin) const;
    bool hostAllowed(const std::string& host) const;
    void addCors(const Request& r, Response& res) const;

    JobDesk& desk_;
    std::string token_;
    ApiSettings settings_;
    RateLimit allRequests_{50, 100};   // requests with the token
    RateLimit otherRequests_{50, 100}; // requests without it (the status page, preflights)
    RateLimit jobRequests_{10, 20};
    std::function<Response()> metrics_;
    bool metricsOpen_ = false;
};

// Hex SHA-256 of a body (the idempotency key's fingerprint).
std::string Sha256Hex(const std::string& bytes);
// True when both texts are equal, in a time that does not tell where they differ.
bool SameSecret(const std::string& a, const std::string& b);

} // namespace kvitor::http
