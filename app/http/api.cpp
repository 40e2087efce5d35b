/*
 * Turns one parsed request into one response and touches no socket. Api::handle calls Api::answer,
 * which runs the shared gates in a fixed order (repeated header, host, origin, token, rate bucket)
 * and then routes by path; handle adds the headers common to all answers afterwards. The job
 * handlers do not look at the token themselves, so they must be reached only through answer. They
 * pass keys, ids and job bytes to the JobDesk and turn the record it gives back into JSON through
 * RecordAnswer. Besides the desk, the state that changes from request to request is the three rate
 * buckets.
 */
#include "api.h"

#include "job_json.h"
#include "openapi_document.h"
#include "status_page.h"

#include "kvitor_version.h"

#include <algorithm>

namespace kvitor::http {
namespace {

using nlohmann::json;

// ASCII letters in lower case; every other byte as it is, whatever the locale.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s)
{
    const auto a = s.find_first_not_of(" \t");
    // A text of blanks alone ends here: substr with npos as its start would throw.
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The name must be given in lower case, as the map's keys are. A missing header and an empty one
// look the same to the caller.
std::string Header(const Request& r, const char* name)
{
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
}

Response Json(int status, const json& body)
{
    Response res;
    res.status = status;
    // dump throws on a string that is not valid UTF-8, so whatever goes into a body must be UTF-8
    // already.
    res.body = body.dump(2) + "\n";
    return res;
}

// Every refusal has the same shape: a short code and the words in both languages.
Response Error(int status, const std::string& code, const std::string& en, const std::string& uk)
{
    return Json(status, json{{"error", code}, {"message", en}, {"message_uk", uk}});
}

// The value of a parameter in a query text "a=1&wait=5".
std::optional<std::string> QueryValue(const std::string& query, const std::string& name)
{
    std::size_t pos = 0;
    // In "a=1&wait=5" (10 characters) the first part is "a=1" and pos becomes 4; the second part
    // runs to the end and gives "5" for wait. With no match pos becomes 11 and the loop ends. When
    // a name comes twice, the first one counts.
    while (pos <= query.size()) {
        const std::size_t end = std::min(query.find('&', pos), query.size());
        const std::string part = query.substr(pos, end - pos);
        const std::size_t eq = part.find('=');
        // Without "=" eq is npos and the whole part is the name: a bare "wait" yields an empty
        // value, not nothing, so the caller can tell it from a missing parameter.
        if (part.substr(0, eq) == name)
            return eq == std::string::npos ? std::string() : part.substr(eq + 1);
        pos = end + 1;
    }
    return std::nullopt;
}

// A query value with its %XX escapes undone; nothing for a broken escape.
// A "+" stays itself: a key holds no blank that it could stand for.
std::optional<std::string> PercentDecoded(const std::string& text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it before
        // text[i + 2] is read.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hex(text[i + 1]), low = hex(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter A; i then skips the two digits and the loop's
        // own step passes the "%".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<int> WholeSeconds(const std::string& text)
{
    // Six digits at most keep the value at 999999 or below, so stoi cannot overflow. Signs, blanks
    // and fractions fail the digit test.
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), AsciiDigit))
        return std::nullopt;
    return std::stoi(text);
}

// An Idempotency-Key: 1 to 200 visible ASCII characters.
bool GoodKey(const std::string& key)
{
    // The bounds also shut out bytes of 0x80 and above whether char is signed or not: as negative
    // values they fail the first comparison, as positive ones the second.
    return !key.empty() && key.size() <= 200 &&
           std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A job's record as the answer to POST /jobs and GET /jobs/<id>: 200 when its
// outcome is known, else 202 with the place to ask again.
Response RecordAnswer(const JobRecord& r, bool replayed, int port)
{
    json body = RecordToJson(r);
    body["replayed"] = replayed;
    const std::string location = "/jobs/" + std::to_string(r.id);
    body["url"] = "http://127.0.0.1:" + std::to_string(port) + location;
    Response res = Json(Over(r.state) ? 200 : 202, body);
    if (!Over(r.state)) {
        res.headers.emplace_back("Location", location);
        res.headers.emplace_back("Retry-After", "1");
    }
    return res;
}

} // namespace

bool SameSecret(const std::string& a, const std::string& b)
{
    // A length difference is recorded first, because the loop runs over a alone: with "ab" against
    // "abc" it finds nothing unequal, and only this 1 makes the result false.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    // There is no early exit, and the number of rounds follows a, the text the request gave, not
    // b. Keep that order of arguments in the caller.
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

bool RateLimit::take()
{
    // Refilling and spending are one step under the lock; otherwise two threads could both spend
    // the last token.
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // With a rate of 50 and a burst of 100, 20 tokens left and half a second gone make 20 + 25 =
    // 45. After a long pause the sum is cut to 100.
    tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
    // Moved on for a refused request as well: the time up to now is already in tokens_ and must
    // not be counted twice. Fractions stay in tokens_, so frequent refusals do not stop the
    // refill.
    last_ = now;
    if (tokens_ < 1.0)
        return false;
    tokens_ -= 1.0;
    return true;
}

// The desk is kept by reference and must outlive this object.
Api::Api(JobDesk& desk, std::string token, ApiSettings settings)
    : desk_(desk), token_(std::move(token)), settings_(std::move(settings))
{
}

void Api::serveMetrics(std::function<Response()> answer, bool open)
{
    metrics_ = std::move(answer);
    metricsOpen_ = open;
}

bool Api::hostAllowed(const std::string& host) const
{
    // A page of another site reaching us under its own name (DNS rebinding)
    // sends that name: only the loopback names are served.
    const std::string port = ":" + std::to_string(settings_.port);
    // The port is part of the comparison: with port 8080 "LOCALHOST:8080" passes, while
    // "localhost" alone or a missing Host header does not.
    const std::string h = Lower(host);
    return h == "127.0.0.1" + port || h == "localhost" + port || h == "[::1]" + port;
}

bool Api::originAllowed(const std::string& origin) const
{
    // An origin is scheme://host[:port]: browsers send scheme and host in
    // lower case, and an ORIGINS entry may be written in any case.
    const std::string port = ":" + std::to_string(settings_.port);
    const std::string o = Lower(origin);
    if (o == "http://127.0.0.1" + port || o == "http://localhost" + port)
        return true; // the status page itself
    // An entry must equal the whole origin, scheme and port included; there are no wildcards and
    // no prefix matches.
    return std::any_of(settings_.allowedOrigins.begin(), settings_.allowedOrigins.end(),
                       [&](const std::string& allowed) { return Lower(allowed) == o; });
}

bool Api::tokenGiven(const Request& r) const
{
    const std::string auth = Header(r, "authorization");
    const std::string bearer = "bearer ";
    // Only the scheme is lowered, so "BEARER" works while the token itself is compared exactly. A
    // header that ends right after the scheme fails the size test.
    return auth.size() > bearer.size() && Lower(auth.substr(0, bearer.size())) == bearer &&
           SameSecret(Trim(auth.substr(bearer.size())), token_);
}

void Api::addCors(const Request& r, Response& res) const
{
    const std::string origin = Header(r, "origin");
    if (origin.empty() || !originAllowed(origin))
        return;
    // The caller's own origin is echoed rather than "*", so the answer differs by origin, and Vary
    // tells caches so.
    res.headers.emplace_back("Access-Control-Allow-Origin", origin);
    res.headers.emplace_back("Vary", "Origin");
    // Without this a script on another origin could not read these two headers, and with them
    // where and when to ask again.
    res.headers.emplace_back("Access-Control-Expose-Headers", "Location, Retry-After");
}

namespace {

Response BadToken()
{
    Response res = Error(401, "bad_token",
                         "this needs the header Authorization: Bearer <token>, the token in the file kvitor.token "
                         "beside kvitor.ini",
                         "потрібен заголовок Authorization: Bearer <токен> з файлу kvitor.token");
    // HTTP requires this header on a 401.
    res.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kvitor\"");
    return res;
}

} // namespace

Response Api::handle(const Request& r)
{
    // Stays false for the refusals that answer gives before it looks at the token.
    bool authenticated = false;
    Response res = answer(r, authenticated);
    res.authenticated = authenticated;
    // Several routes answer 405, so Allow is built here once, from the path without its query:
    // "/jobs?wait=5" counts as "/jobs". A new method on a route has to be added here too.
    if (res.status == 405) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        res.headers.emplace_back("Allow", path == "/jobs"                 ? "GET, HEAD, POST, OPTIONS"
                                          : path.rfind("/jobs/", 0) == 0 ? "GET, HEAD, DELETE, OPTIONS"
                                                                         : "GET, HEAD, OPTIONS");
    }
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Refusals too: a till in a browser must see its 429 and Retry-After,
    // not a network error.
    addCors(r, res);
    return res;
}

Response Api::answer(const Request& r, bool& authenticated)
{
    // The gates down to the rate check hold for every path. Requests refused for a repeated
    // header, host or origin return before a bucket is touched and so spend nothing.
    if (!r.repeatedHeader.empty())
        return Error(400, "repeated_header", "the header " + r.repeatedHeader + " may come only once",
                     "заголовок " + r.repeatedHeader + " може бути лише один");
    if (!hostAllowed(Header(r, "host")))
        return Error(403, "bad_host", "only requests to 127.0.0.1 or localhost are served",
                     "обслуговуються лише запити до 127.0.0.1 або localhost");
    // A missing Origin is let through, since programs other than browsers normally send none; such
    // a request still has to pass the token test where a route asks for it.
    const std::string origin = Header(r, "origin");
    if (!origin.empty() && !originAllowed(origin))
        return Error(403, "origin_not_allowed",
                     "this origin is not allowed; add it to ORIGINS in the [HTTP] section of kvitor.ini",
                     "це джерело не дозволене; додайте його до ORIGINS у розділі [HTTP] файлу kvitor.ini");
    // Requests without the token spend a bucket of their own: another
    // page's requests never use up the till's.
    authenticated = tokenGiven(r);
    // Exactly one of the two buckets is charged for each request that gets this far.
    if (!(authenticated ? allRequests_ : otherRequests_).take()) {
        Response res = Error(429, "rate_limited", "too many requests; try again in a second",
                             "забагато запитів; спробуйте за секунду");
        res.headers.emplace_back("Retry-After", "1");
        return res;
    }

    const std::size_t q = r.target.find('?');
    // Without a "?" q is npos, and substr then takes the whole target.
    const std::string path = r.target.substr(0, q);
    const std::string query = q == std::string::npos ? std::string() : r.target.substr(q + 1);

    // Starts as 200 with application/json, which is why the /openapi.json branch below sets
    // nothing but the body.
    Response res;
    // Tested before the paths, so OPTIONS gets 204 on any path, and without a token: browsers send
    // a preflight without the Authorization header.
    if (r.method == "OPTIONS") {
        // A browser's preflight for a request from an allowed origin.
        res.status = 204;
        // A 204 has no body, hence no type to name.
        res.contentType.clear();
        // A non-empty origin has already passed the check above. Access-Control-Allow-Origin
        // itself comes from addCors in handle.
        if (!origin.empty()) {
            res.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE");
            res.headers.emplace_back("Access-Control-Allow-Headers",
                                     "Authorization, Content-Type, Idempotency-Key, Prefer");
            // Lets a browser reuse this permission for up to ten minutes instead of asking before
            // each request.
            res.headers.emplace_back("Access-Control-Max-Age", "600");
        }
    } else if (path == "/") {
        if (r.method != "GET" && r.method != "HEAD")
            res = Error(405, "method_not_allowed", "use GET", "використовуйте GET");
        else {
            res.contentType = "text/html; charset=utf-8";
            res.body = StatusPage();
            // Never inside another site's frame: its test job is sent by the
            // operator's own click on this page.
            res.headers.emplace_back("Content-Security-Policy",
                                     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                                     "connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
            // Says the same as frame-ancestors, for browsers that do not know that directive.
            res.headers.emplace_back("X-Frame-Options", "DENY");
        }
    } else if (path == "/status") {
        res = (r.method == "GET" || r.method == "HEAD") ? status(authenticated)
                                                         : Error(405, "method_not_allowed", "use GET", "використовуйте GET");
    } else if (path == "/health" || path == "/health/printer" || path == "/openapi.json") {
        // For load balancers, service managers and integrators' tools: no
        // token, and nothing is sent to the printer.
        if (r.method != "GET" && r.method != "HEAD")
            res = Error(405, "method_not_allowed", "use GET", "використовуйте GET");
        else if (path == "/health")
            res = Json(200, json{{"program", "up"}, {"version", KVITOR_VERSION}});
        else if (path == "/health/printer")
            res = printerHealth();
        else
            res.body = std::string(OpenApiDocument());
    } else if (path == "/jobs") {
        // The method is judged before the token, so PUT gets 405 even without one. postJob and
        // jobByKey run only when authenticated is true.
        res = r.method == "POST"                       ? (authenticated ? postJob(r, query) : BadToken())
              : (r.method != "GET" && r.method != "HEAD") ? Error(405, "method_not_allowed", "use GET or POST",
                                                                  "використовуйте GET або POST")
              : !authenticated                            ? BadToken()
                                                          : jobByKey(query);
    } else if (path.rfind("/jobs/", 0) == 0) {
        const std::string id = path.substr(6);
        // Eighteen digits reach at most 999999999999999999, which fits 64 bits, so the stoull
        // calls below cannot throw. An id that is longer or not a number is treated as one that
        // does not exist.
        const bool known = !id.empty() && id.size() <= 18 && std::all_of(id.begin(), id.end(), AsciiDigit);
        // The order matters: the token comes before the id, so a caller without it gets 401 for
        // known and unknown ids alike.
        if (r.method != "GET" && r.method != "HEAD" && r.method != "DELETE")
            res = Error(405, "method_not_allowed", "use GET or DELETE", "використовуйте GET або DELETE");
        else if (!authenticated)
            res = BadToken(); // a job's key, outcome and receipt number are the till's
        else if (!known)
            res = Error(404, "no_such_job", "no such job", "такого завдання немає");
        else if (r.method == "DELETE")
            res = withdrawJob(std::stoull(id));
        else
            res = getJob(std::stoull(id));
    } else if (path == "/metrics" && metrics_) {
        // The counts tell how busy the till is: the till's, unless the
        // settings open them to every program on the computer.
        res = r.method != "GET" && r.method != "HEAD"   ? Error(405, "method_not_allowed", "use GET", "використовуйте GET")
              : !authenticated && !metricsOpen_ ? BadToken()
                                                          : metrics_();
    } else {
        // /metrics also ends here as long as serveMetrics has set no answer.
        res = Error(404, "not_found", "no such resource; see GET /", "такого ресурсу немає; див. GET /");
    }
    return res;
}

// Everything that can be refused from the request alone is refused first: rate, key, wait and
// body. Then come a key already known, the printer's readiness and at last submit, the one call
// here that hands the job over. After it the request only waits for the outcome.
Response Api::postJob(const Request& r, const std::string& query)
{
    // The token was checked before: without it nothing about the job is even looked at.
    if (!jobRequests_.take()) {
        // The request has already spent a token of allRequests_ in answer; this smaller bucket
        // comes on top of it and allows 20 jobs at once, then 10 a second.
        Response res = Error(429, "rate_limited", "too many jobs; try again in a second",
                             "забагато завдань; спробуйте за секунду");
        res.headers.emplace_back("Retry-After", "1");
        return res;
    }
    const std::string key = Header(r, "idempotency-key");
    if (!GoodKey(key))
        return Error(400, "bad_idempotency_key",
                     "a job needs an Idempotency-Key header of 1 to 200 visible ASCII characters, new for every job",
                     "завдання потребує заголовка Idempotency-Key (1-200 видимих символів ASCII), нового для "
                     "кожного завдання");

    // The query's wait wins over the Prefer header, and that over the setting.
    int waitSeconds = settings_.defaultWaitSeconds;
    if (std::optional<std::string> w = QueryValue(query, "wait")) {
        // Strict, unlike Prefer below: an empty value, "5s" or 121 is a 400.
        std::optional<int> s = WholeSeconds(*w);
        if (!s || *s > kMaxWaitSeconds)
            return Error(400, "bad_wait", "wait must be whole seconds from 0 to 120",
                         "wait має бути цілим числом секунд від 0 до 120");
        waitSeconds = *s;
    } else if (std::string prefer = Lower(Header(r, "prefer")); prefer.rfind("wait=", 0) == 0) {
        // A preference is only a wish, so nothing is refused here: "wait=500" is cut to 120, and
        // "wait=10, respond-async" is not a plain number and leaves the default.
        std::optional<int> s = WholeSeconds(Trim(prefer.substr(5)));
        if (s)
            waitSeconds = std::min(*s, kMaxWaitSeconds);
    }

    const std::string type = Lower(Header(r, "content-type"));
    const std::string mediaType = Trim(type.substr(0, type.find(';')));
    std::string charset;
    // For text/plain; charset="UTF-8" the lowered value after the 8 characters of "charset=" is
    // "utf-8" in its quotes, and cutting the first and last character leaves utf-8. A parameter
    // that follows is dropped at its ";".
    if (const std::size_t cs = type.find("charset="); cs != std::string::npos) {
        charset = Trim(type.substr(cs + 8));
        charset = charset.substr(0, charset.find(';'));
        if (charset.size() >= 2 && charset.front() == '"')
            charset = charset.substr(1, charset.size() - 2);
    }
    std::variant<std::string, JobBodyError> job;
    if (mediaType == "application/json") {
        if (!charset.empty() && charset != "utf-8")
            return Error(415, "bad_charset", "JSON is UTF-8", "JSON має бути в UTF-8");
        job = JobFromJson(r.body, settings_.windowsCodePage);
    } else if (mediaType == "text/plain") {
        const bool win = settings_.windowsCodePage;
        // No charset means the configured code page. Only the names of that page count:
        // windows-1251 is refused while the settings name cp1125, and the other way round.
        const bool configured = charset.empty() ||
                                (win ? (charset == "windows-1251" || charset == "cp1251")
                                     : (charset == "cp1125" || charset == "ibm1125" || charset == "cp866u"));
        if (!configured && charset != "utf-8")
            return Error(415, "bad_charset",
                         std::string("a text job is in the code page the settings name (") +
                             (win ? "windows-1251" : "cp1125") + ") or in utf-8",
                         std::string("текстове завдання має бути в кодовій сторінці налаштувань (") +
                             (win ? "windows-1251" : "cp1125") + ") або в utf-8");
        job = JobFromText(r.body, charset == "utf-8", win);
    } else {
        return Error(415, "bad_content_type", "send the job as text/plain or application/json",
                     "надсилайте завдання як text/plain або application/json");
    }
    // Codes that mean the body could not be read as a job give 400; any other code, also one added
    // later, gives 422.
    if (auto* bad = std::get_if<JobBodyError>(&job))
        return Error(bad->code == "bad_json" || bad->code == "unknown_field" || bad->code == "missing_lines" ||
                             bad->code == "bad_line" || bad->code == "empty_job"
                         ? 400
                         : 422,
                     bad->code, bad->message, bad->messageUk);

    // A key already taken is answered whatever the printer does now: its
    // job is never run again, and its till must learn what became of it.
    const std::string bytesOf = std::get<std::string>(job);
    // With the printer not ready, a known key is answered at once with its record, without
    // waiting. With the printer ready the request goes on to submit, whose Known result lets a
    // repeat wait for the outcome like the first request.
    if (std::optional<JobRecord> known = desk_.findKey(key)) {
        // The hash guards against one key for two different jobs: the till would otherwise take
        // the first job's outcome for the second's.
        if (known->bodyHash != Sha256Hex(bytesOf))
            return Error(422, "key_reused", "this Idempotency-Key was used for another job",
                         "цей Idempotency-Key вже використано для іншого завдання");
        if (!desk_.snapshot().printerReady)
            return RecordAnswer(*known, true, settings_.port);
    }
    if (!desk_.snapshot().printerReady)
        return Error(503, "printer_not_ready",
                     "kvitor takes no jobs: the printer did not answer at start-up or the settings were changed; "
                     "start kvitor again",
                     "kvitor не приймає завдань: ЕККА не відповів під час запуску або змінено налаштування; "
                     "перезапустіть програму");

    // The fingerprint is of what the printer would get, so the same job sent
    // as text or as JSON is the same job.
    const std::string bytes = std::get<std::string>(job);
    // findKey above reserved nothing, so the key is judged again by submit, and its verdict is the
    // one that counts.
    JobDesk::Submission s = desk_.submit(key, Sha256Hex(bytes), bytes);
    switch (s.kind) {
    case JobDesk::Submitted::KeyConflict:
        return Error(422, "key_reused", "this Idempotency-Key was used for another job",
                     "цей Idempotency-Key вже використано для іншого завдання");
    case JobDesk::Submitted::Busy: {
        Response res = Error(503, "queue_full", "too many jobs are waiting; try again later",
                             "забагато завдань у черзі; спробуйте пізніше");
        res.headers.emplace_back("Retry-After", "5");
        return res;
    }
    case JobDesk::Submitted::JournalFailed: {
        // Without its key on the disk a restart could not tell the job
        // again, and the till's next try would print it twice.
        Response res = Error(503, "key_journal_failed", kKeyJournalProblem, kKeyJournalProblemUk);
        res.headers.emplace_back("Retry-After", "5");
        return res;
    }
    // Both go on to the wait below; they differ only in the "replayed" flag of the answer.
    case JobDesk::Submitted::Known:
    case JobDesk::Submitted::New:
        break;
    }
    // A steady clock, so a change of the computer's time does not stretch or cut the wait. With
    // wait=0 the deadline is already now.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    std::optional<JobRecord> now = desk_.waitFor(s.record.id, deadline);
    // When waitFor gives no record, the one from submit is used. A job not over by the deadline is
    // no error: RecordAnswer makes it a 202 with the place to ask again.
    return RecordAnswer(now ? *now : s.record, s.kind == JobDesk::Submitted::Known, settings_.port);
}

Response Api::getJob(std::uint64_t id)
{
    std::optional<JobRecord> r = desk_.find(id);
    if (!r)
        return Error(404, "no_such_job", "no such job", "такого завдання немає");
    // Not a replay: nothing was submitted by this request.
    return RecordAnswer(*r, false, settings_.port);
}

Response Api::jobByKey(const std::string& query)
{
    const std::optional<std::string> given = QueryValue(query, "key");
    const std::optional<std::string> key = given ? PercentDecoded(*given) : std::nullopt;
    // A missing key, a broken escape and a malformed key share this answer. The test follows the
    // decoding, so "%20" is refused as the blank it stands for.
    if (!key || !GoodKey(*key))
        return Error(400, "bad_idempotency_key",
                     "GET /jobs needs ?key=<Idempotency-Key>: the job's key of 1 to 200 visible ASCII characters, "
                     "percent-encoded",
                     "GET /jobs потребує ?key=<Idempotency-Key>: ключ завдання (1-200 видимих символів ASCII)");
    std::optional<JobRecord> r = desk_.findKey(*key);
    if (!r)
        return Error(404, "no_such_job", "no job was sent with this key", "завдання з таким ключем немає");
    return RecordAnswer(*r, false, settings_.port);
}

Response Api::withdrawJob(std::uint64_t id)
{
    const JobDesk::WithdrawResult w = desk_.withdraw(id);
    // The cases return their own answers; only Unknown leaves the switch and gets the 404 at the
    // end. Started and Done are both 409, told apart by their codes.
    switch (w.kind) {
    case JobDesk::Withdrawal::Withdrawn:
        return RecordAnswer(w.record, false, settings_.port);
    case JobDesk::Withdrawal::Started:
        return Error(409, "job_started",
                     "the job has begun: it can no longer be withdrawn; ask GET /jobs/" + std::to_string(id) +
                         " for its outcome",
                     "завдання вже почалося, його не можна відкликати; запитайте GET /jobs/" + std::to_string(id));
    case JobDesk::Withdrawal::Done:
        return Error(409, "job_done", "the job is over: its outcome is at GET /jobs/" + std::to_string(id),
                     "завдання вже завершено: його результат у GET /jobs/" + std::to_string(id));
    case JobDesk::Withdrawal::JournalFailed: {
        // Unwritten, a restart would not know it was withdrawn: it stays queued.
        Response res = Error(503, "key_journal_failed", std::string(kKeyJournalProblem) + "; the job stays queued",
                             std::string(kKeyJournalProblemUk) + "; завдання лишається в черзі");
        res.headers.emplace_back("Retry-After", "5");
        return res;
    }
    case JobDesk::Withdrawal::Unknown:
        break;
    }
    return Error(404, "no_such_job", "no such job", "такого завдання немає");
}

Response Api::printerHealth()
{
    // As the GUI thread last saw the printer: no command is sent for this.
    const PrinterSnapshot s = desk_.snapshot();
    // Checked before the link: a printer that is not ready is reported so whatever linkFault says.
    // Both faults are 503, so a checker needs to read only the status code.
    if (!s.printerReady)
        return Json(503, json{{"printer", "not_ready"}});
    if (s.linkFault)
        return Json(503, json{{"printer", "silent"}});
    return Json(200, json{{"printer", "answers"}});
}

Response Api::status(bool withJobs)
{
    json j = SnapshotToJson(desk_.snapshot());
    j["version"] = KVITOR_VERSION;
    j["api_version"] = std::string(ApiVersion());
    // Fetched once, so that "ok" and "words" below cannot disagree. Only its being empty or not is
    // used; the desk's own text is not sent.
    const std::string journalProblem = desk_.journalProblem();
    j["key_journal"] = {{"ok", journalProblem.empty()},
                        {"words", journalProblem.empty()
                                      ? json{{"en", "kvitor-http.jsonl is written"}, {"uk", "kvitor-http.jsonl пишеться"}}
                                      : json{{"en", kKeyJournalProblem}, {"uk", kKeyJournalProblemUk}}}};
    // Anyone on the computer may see the printer's state; the jobs (their
    // keys, outcomes and receipt numbers) only with the token.
    if (withJobs) {
        json jobs = json::array();
        for (const JobRecord& r : desk_.recent(10))
            jobs.push_back(RecordToJson(r));
        // Without the token the field is left out altogether, not sent as an empty list.
        j["jobs"] = jobs;
    }
    // 200 even when the printer is not ready: the state is in the body, while /health/printer
    // tells it by the status code.
    return Json(200, j);
}

} // namespace kvitor::http
