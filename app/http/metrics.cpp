/*
 * Counts job outcomes as the engine tells them and writes those counts, with the desk's and the
 * printer's state, as Prometheus text. The constructor subscribes to the engine; from then on
 * jobOutcome adds to atomics indexed by source (0 file, 1 http), and held stores what the current
 * job waits for. When asked, render reads those atomics, the desk's snapshot, the process-wide
 * printer counters and the journals' sizes, and hands them to a small text builder that puts the
 * till's label on every series. Counting and rendering share no lock, so the figures in one answer
 * may come from slightly different moments.
 */
#include "metrics.h"

#include "engine.h"
#include "job.h"
#include "job_desk.h"
#include "printer_counters.h"

#include <boost/asio/ip/host_name.hpp>

#include <cstdio>
#include <filesystem>

namespace kvitor::http {
namespace {

namespace fs = std::filesystem;

// These tables are read by position, so their order is part of the meaning: a source's index, a
// Verdict cast to a number, the value of held_ less one, and a LinkFailure cast to a number.
// Reordering one without its counterpart would put counts under the wrong label.
constexpr const char* kSourceNames[] = {"file", "http"};
constexpr const char* kVerdictNames[] = {"carried_out", "partly", "not_carried_out", "uncertain", "waiting"};
constexpr const char* kHeldNames[] = {"printer", "operator", "journal"};
constexpr const char* kLinkFailureNames[] = {"check_mismatch", "nak", "no_reply"};

// True for valid UTF-8 without control characters.
bool PrintableUtf8(const std::string& s)
{
    // Each round checks one whole character and steps over it, so i always stands on a lead byte;
    // a stray continuation byte such as 0x80 matches no lead range and is refused.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c < 0x80)
            more = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return false;
        // Keeps the reads below inside the string: for the two bytes E2 82 more is 2, and 0 + 2 >=
        // 2 refuses the character cut short.
        if (i + more >= s.size())
            return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        // Overlong three- and four-byte forms, surrogates and beyond U+10FFFF.
        if (more == 2) {
            // The second byte alone decides: E0 needs A0 or above, else two bytes would have done;
            // ED A0 would begin U+D800, the first surrogate.
            const auto d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0))
                return false;
        } else if (more == 3) {
            // F0 needs 90 or above, else three bytes would have done; F4 90 80 80 would be
            // U+110000, one past the last code point.
            const auto d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
                return false;
        }
        i += more + 1;
    }
    return true;
}

// A value with `digits` after the point; a bucket's bound as short as it is.
std::string Number(double value, int digits = 6)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string Bound(double value)
{
    // %g drops trailing zeros, so the bounds come out as 0.25, 1 and 300. The text is part of a
    // bucket's identity in Prometheus, so another format would start new series.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Gives nothing when the path is missing, can't be examined or is no regular file; the error_code
// overloads keep a filesystem error from being thrown into the render.
std::optional<std::uint64_t> SizeOf(const std::string& path)
{
    // The file itself: a link at its name is not followed.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(fs::u8path(path), ec);
    if (ec || !fs::is_regular_file(st))
        return std::nullopt;
    const std::uintmax_t size = fs::file_size(fs::u8path(path), ec);
    if (ec)
        return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

class Text {
public:
    // till must already be escaped, since sample puts it between the quotes as it is.
    explicit Text(std::string till) : till_(std::move(till)) {}
    void family(const char* name, const char* type, const char* help)
    {
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // labels: ,name="value" pairs after the till's.
    void sample(const std::string& name, const std::string& labels, const std::string& value)
    {
        // With till "shop1", labels ",source=\"http\"" and value 3, the line ends in
        // {till="shop1",source="http"} 3. The labels must bring their own leading comma; empty
        // labels leave the till alone.
        text_ += name + "{till=\"" + till_ + "\"" + labels + "} " + value + "\n";
    }
    void sample(const std::string& name, const std::string& labels, std::uint64_t value)
    {
        sample(name, labels, std::to_string(value));
    }
    // Moves the text out, so it is to be called once, after the last sample.
    std::string text() { return std::move(text_); }

private:
    std::string till_;
    std::string text_;
};

} // namespace

std::string LabelValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string DefaultTillName()
{
    boost::system::error_code ec;
    std::string name = boost::asio::ip::host_name(ec);
    // A name that can't be had, is empty or isn't printable UTF-8 gives way to a fixed one, so the
    // till's label is never empty or malformed by default.
    if (ec || name.empty() || !PrintableUtf8(name))
        return "kvitor";
    return name;
}

MetricsSettings ParseMetricsSettings(const std::string& till, const std::string& open)
{
    MetricsSettings s;
    // Only the exact text "1" opens /metrics; any other value, "yes" for example, leaves the token
    // required.
    s.open = open == "1";
    if (!open.empty() && open != "0" && open != "1")
        s.problem = "METRICSOPEN=" + open + " in [HTTP] is neither 0 nor 1; /metrics needs the token";
    if (till.empty()) {
        s.till = DefaultTillName();
    } else if (till.size() > 100 || !PrintableUtf8(till)) {
        s.till = DefaultTillName();
        s.problem = "TILL in [HTTP] is not a name of up to 100 characters of UTF-8; " + s.till + " is used";
    } else {
        s.till = till;
    }
    return s;
}

Metrics::Metrics(JobDesk& desk, std::string till, std::string engineJournal, std::string keyJournal)
    : desk_(desk), till_(LabelValue(till)), engineJournal_(std::move(engineJournal)),
      keyJournal_(std::move(keyJournal)),
      startTime_(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count())
{
    // Subscribing comes last, when every member is set, because an outcome may arrive on the
    // engine's thread from here on. The callback holds this, so the object must stay where it is
    // until it unsubscribes.
    subscription_ = Engine::instance().subscribe(
        [this](const JobIdentity& identity, const JobOutcome& outcome) { jobOutcome(identity, outcome); });
}

Metrics::~Metrics()
{
    if (subscription_ != 0)
        Engine::instance().unsubscribe(subscription_);
}

void Metrics::jobOutcome(const JobIdentity& identity, const JobOutcome& outcome)
{
    // A job from a file has a path; an empty one marks a job taken over HTTP.
    const bool http = identity.path.empty();
    const std::size_t source = http ? 1 : 0;
    const auto verdict = static_cast<std::size_t>(VerdictOf(outcome));
    // Keeps a verdict beyond the table from writing outside the array; such a job is left out of
    // the verdict counts, while the receipt and latency steps still run.
    if (verdict < kVerdicts)
        jobs_[source][verdict].fetch_add(1, std::memory_order_relaxed);
    if (outcome.receipt == JobOutcome::Receipt::Printed)
        receipts_[source].fetch_add(1, std::memory_order_relaxed);
    // The latency: from the job's landing (its file's time) or its taking
    // (the HTTP request) to its outcome. A job left over from before the
    // start was never run, and one not over has no outcome yet.
    if (outcome.ending == JobOutcome::Ending::Leftover || !outcome.known())
        return;
    // Negative stands for no time known; it stays so when the HTTP job's record is no longer found
    // or carries no taking time.
    double seconds = -1;
    if (http) {
        if (std::optional<JobRecord> r = desk_.findKey(identity.key);
            r && r->taken != std::chrono::steady_clock::time_point{})
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r->taken).count();
    } else if (identity.modified != 0) {
        // identity.modified is a tick count of the file clock, so it is compared with that clock's
        // now, not with the system or steady clock.
        const fs::file_time_type landed{fs::file_time_type::duration(identity.modified)};
        seconds = std::chrono::duration<double>(fs::file_time_type::clock::now() - landed).count();
    }
    // A file stamped 0.2 s ahead gives -0.2 and is counted as 0, while an HTTP job without a known
    // time is not counted at all.
    if (seconds >= 0)
        observe(source, seconds);
    else if (!http && identity.modified != 0)
        observe(source, 0); // a file time a little ahead of the clock
}

void Metrics::observe(std::size_t source, double seconds)
{
    Histogram& h = latency_[source];
    std::size_t b = 0;
    // A bound belongs to its own bucket, as "le" demands: 2.5 s passes 0.25, 0.5, 1 and 2 and
    // stops at index 4 (3 s); 300 s lands at index 11, and 301 s at 12, above all bounds. Each job
    // is counted in one bucket only; render does the summing.
    while (b < kLatencyBounds.size() && seconds > kLatencyBounds[b])
        ++b;
    h.buckets[b].fetch_add(1, std::memory_order_relaxed);
    // Kept in whole microseconds so that an integer fetch_add does: 2.5 s adds 2500000.
    h.microseconds.fetch_add(static_cast<std::uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

void Metrics::held(const std::string& waitingFor)
{
    // Empty or unknown text leaves 0, nothing held; "operator" gives 2.
    int v = 0;
    for (int i = 0; i < 3; ++i)
        if (waitingFor == kHeldNames[i])
            v = i + 1;
    held_.store(v, std::memory_order_relaxed);
}

std::string Metrics::render()
{
    Text t(till_);
    t.family("kvitor_start_time_seconds", "gauge", "When this kvitor started (Unix time); the counters count from then.");
    t.sample("kvitor_start_time_seconds", "", Number(startTime_, 3));

    t.family("kvitor_jobs_total", "counter",
             "Jobs whose outcome the engine told, by where they came from (a job file or HTTP) and their verdict.");
    // Every combination is written, zeros included, so a series exists before its first job.
    for (std::size_t s = 0; s < kSources; ++s)
        for (std::size_t v = 0; v < kVerdicts; ++v)
            t.sample("kvitor_jobs_total",
                     std::string(",source=\"") + kSourceNames[s] + "\",verdict=\"" + kVerdictNames[v] + "\"",
                     jobs_[s][v].load(std::memory_order_relaxed));

    t.family("kvitor_receipts_printed_total", "counter", "Fiscal receipts printed by jobs, by where the job came from.");
    for (std::size_t s = 0; s < kSources; ++s)
        t.sample("kvitor_receipts_printed_total", std::string(",source=\"") + kSourceNames[s] + "\"",
                 receipts_[s].load(std::memory_order_relaxed));

    t.family("kvitor_jobs_waiting", "gauge", "Jobs taken over HTTP that wait for their turn (not yet begun).");
    t.sample("kvitor_jobs_waiting", "", static_cast<std::uint64_t>(desk_.queuedCount()));

    // Read once, so that at most one of the three samples below is 1 even if held changes
    // meanwhile.
    const int held = held_.load(std::memory_order_relaxed);
    t.family("kvitor_job_held", "gauge",
             "1 while the job the engine has waits for the printer, the operator (its Z report's dialog) or its journal.");
    for (int i = 0; i < 3; ++i)
        t.sample("kvitor_job_held", std::string(",waiting_for=\"") + kHeldNames[i] + "\"",
                 static_cast<std::uint64_t>(held == i + 1 ? 1 : 0));

    const PrinterSnapshot snap = desk_.snapshot();
    t.family("kvitor_printer_ready", "gauge", "1 when the printer answered at start-up and polling runs.");
    t.sample("kvitor_printer_ready", "", static_cast<std::uint64_t>(snap.printerReady ? 1 : 0));

    // Several bits may be set together; the first match in this order wins, so exactly one state
    // is 1.
    const char* link = (snap.statusWord & KASALINK_BIT_NO_REPLY)         ? "no_reply"
                       : (snap.statusWord & KASALINK_BIT_NAK)            ? "nak"
                       : (snap.statusWord & KASALINK_BIT_CHECK_MISMATCH) ? "check_mismatch"
                                                                         : "ok";
    t.family("kvitor_link_state", "gauge", "The link as the printer's last reply left it: 1 for the state it is in.");
    for (const char* state : {"ok", "check_mismatch", "nak", "no_reply"})
        t.sample("kvitor_link_state", std::string(",state=\"") + state + "\"",
                 static_cast<std::uint64_t>(std::string(state) == link ? 1 : 0));

    // Paper out outranks near end: with both low bits set (0x03) the state is "out".
    const bool out = snap.statusBytes[2] & 0x01, nearEnd = snap.statusBytes[2] & 0x02;
    const char* paper = out ? "out" : nearEnd ? "near_end" : "ok";
    t.family("kvitor_paper_state", "gauge",
             "The receipt paper as the printer's last vouched status told it: 1 for the state it is in.");
    for (const char* state : {"ok", "near_end", "out"})
        t.sample("kvitor_paper_state", std::string(",state=\"") + state + "\"",
                 static_cast<std::uint64_t>(std::string(state) == paper ? 1 : 0));
    t.family("kvitor_printer_cover_open", "gauge", "1 when the printer's last vouched status said its cover is open.");
    t.sample("kvitor_printer_cover_open", "", static_cast<std::uint64_t>((snap.statusBytes[1] & 0x20) ? 1 : 0));

    const std::string keyProblem = desk_.journalProblem();
    t.family("kvitor_key_journal_ok", "gauge", "1 while kvitor-http.jsonl is written (HTTP jobs are taken).");
    t.sample("kvitor_key_journal_ok", "", static_cast<std::uint64_t>(keyProblem.empty() ? 1 : 0));

    // Commands by code, once the printer was sent one: each of their link
    // failures by kind, zero included, so that a rate can be taken at once.
    const PrinterCounters& c = Counters();
    std::string failures;
    t.family("kvitor_printer_commands_total", "counter",
             "Printer commands by code: every reply the link delivered, a repeat and a failed exchange too.");
    // A code with no replies yet gets no series, which keeps the answer to the commands in use.
    for (std::size_t code = 0; code < PrinterCounters::kCommands; ++code)
        if (const std::uint64_t n = c.replies(code))
            t.sample("kvitor_printer_commands_total", ",command=\"" + std::to_string(code) + "\"", n);
    t.family("kvitor_printer_link_failures_total", "counter",
             "Printer commands whose exchange failed on the link, by command code and kind (wrong check "
             "characters, NAK, no reply).");
    for (std::size_t code = 0; code < PrinterCounters::kCommands; ++code) {
        if (c.replies(code) == 0)
            continue;
        for (std::size_t k = 0; k < kLinkFailureKinds; ++k)
            t.sample("kvitor_printer_link_failures_total",
                     ",command=\"" + std::to_string(code) + "\",kind=\"" + kLinkFailureNames[k] + "\"",
                     c.linkFailures(code, static_cast<LinkFailure>(k)));
    }

    t.family("kvitor_job_latency_seconds", "histogram",
             "From a job's landing (its file's time) or taking (the HTTP request) to its outcome.");
    for (std::size_t s = 0; s < kSources; ++s) {
        const std::string source = std::string(",source=\"") + kSourceNames[s] + "\"";
        const Histogram& h = latency_[s];
        // Prometheus buckets are cumulative: stored counts 0, 0, 2, 0, 1 come out as 0, 0, 2, 2,
        // 3. The count below reuses the final sum, so it always equals the "+Inf" bucket, even if
        // a job is counted during the render.
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < h.buckets.size(); ++b) {
            cumulative += h.buckets[b].load(std::memory_order_relaxed);
            const std::string le = b < kLatencyBounds.size() ? Bound(kLatencyBounds[b]) : "+Inf";
            t.sample("kvitor_job_latency_seconds_bucket", source + ",le=\"" + le + "\"", cumulative);
        }
        t.sample("kvitor_job_latency_seconds_sum", source,
                 Number(static_cast<double>(h.microseconds.load(std::memory_order_relaxed)) / 1e6));
        t.sample("kvitor_job_latency_seconds_count", source, cumulative);
    }

    t.family("kvitor_journal_bytes", "gauge",
             "The size of kvitor's journals: the engine's (kvitor.journal) and the HTTP keys' (kvitor-http.jsonl).");
    // A journal whose size can't be had is shown as 0 bytes, so both series are always present.
    for (const auto& [name, path] : {std::pair<const char*, const std::string&>{"kvitor.journal", engineJournal_},
                                     std::pair<const char*, const std::string&>{"kvitor-http.jsonl", keyJournal_}})
        t.sample("kvitor_journal_bytes", std::string(",journal=\"") + name + "\"", SizeOf(path).value_or(0));
    return t.text();
}

Response Metrics::answer()
{
    Response res;
    res.contentType = kContentType;
    res.body = render();
    return res;
}

} // namespace kvitor::http
