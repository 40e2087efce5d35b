// GET /metrics: kvitor's counters and states in the Prometheus text
// exposition format (version 0.0.4), for a chain that watches many tills
// from one monitoring system. Every series carries the till's name
// (TILL in the [HTTP] section of "kvitor.ini", the computer's name by
// default). The counters count since kvitor started (kvitor_start_time_seconds
// says when); Prometheus takes a restart's fall to zero as a reset.
//
// What is counted comes from three places, none of them the engine's own
// state: the engine tells every job's outcome to its observers (this object
// subscribes), the reply callbacks count every printer reply into the
// process's PrinterCounters, and the GUI thread publishes the printer's
// state to the job desk. Everything counted here is an atomic: the engine's
// thread counts, an HTTP thread renders, and neither waits for the other.
#pragma once

#include "api.h"
#include "job_outcome.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace kvitor {
struct JobIdentity;
}

namespace kvitor::http {

class JobDesk;

// TILL and METRICSOPEN of the [HTTP] section.
struct MetricsSettings {
    std::string till;     // the till's name on every series
    bool open = false;    // METRICSOPEN=1: /metrics is served without the token
    std::string problem;  // a value that could not be used (what stands instead is in force)
};
// till: TILL as written (empty: the computer's name); open: METRICSOPEN.
MetricsSettings ParseMetricsSettings(const std::string& till, const std::string& open);
// The computer's name, as a till's name (valid UTF-8, no control characters).
std::string DefaultTillName();

// The label value as the exposition format writes it: \, " and line ends escaped.
std::string LabelValue(const std::string& value);

class Metrics {
public:
    // desk: the HTTP jobs' records (when each was taken); the journals' paths
    // for their sizes. Subscribes to the engine's outcomes until destroyed.
    Metrics(JobDesk& desk, std::string till, std::string engineJournal, std::string keyJournal);
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // A job's outcome; the engine tells it (also callable in tests).
    void jobOutcome(const JobIdentity& identity, const JobOutcome& outcome);
    // GUI thread: what the job the engine holds waits for ("printer",
    // "operator", "journal"), or nothing.
    void held(const std::string& waitingFor);
    // The text of GET /metrics.
    std::string render();
    // The answer to an allowed GET /metrics.
    Response answer();

    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";
    // The latency histogram's upper bounds, in seconds: a receipt takes
    // seconds; a job that waited for the printer or the operator, minutes.
    static constexpr std::array<double, 12> kLatencyBounds{0.25, 0.5, 1, 2, 3, 5, 10, 20, 30, 60, 120, 300};

private:
    static constexpr std::size_t kSources = 2;  // file, http
    static constexpr std::size_t kVerdicts = 5; // as Verdict
    struct Histogram {
        std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> buckets{}; // the last: above all bounds
        std::atomic<std::uint64_t> microseconds{0};
    };
    JobDesk& desk_;
    std::string till_; // escaped
    std::string engineJournal_, keyJournal_;
    double startTime_ = 0; // Unix time of the start
    int subscription_ = 0;
    std::array<std::array<std::atomic<std::uint64_t>, kVerdicts>, kSources> jobs_{};
    std::array<std::atomic<std::uint64_t>, kSources> receipts_{};
    std::array<Histogram, kSources> latency_{};
    std::atomic<int> held_{0}; // 0 none, 1 printer, 2 operator, 3 journal
    void observe(std::size_t source, double seconds);
};

} // namespace kvitor::http
