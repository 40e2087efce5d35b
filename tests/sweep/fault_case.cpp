/*
 * Strikes a fault in the middle of a receipt job and judges what came of it. measure() makes the
 * clean run and keeps its requests and receipt bodies; runCase() repeats the same two jobs on a
 * new rig with a rule set for request k, then compares its tape with those bodies. Both go through
 * warmUp() and runJob(), and both discard earlier events just before the first job, so that
 * counting starts with its first request. judge() weighs the paper against error.log, one job at a
 * time. An early return leaves its reason in error, with ok or ran still false.
 */
#include "fault_case.h"

#include "rig.h"
#include "sweep_jobs.h"
#include "tape.h"

#include <cstdlib>
#include <functional>
#include <thread>

namespace sweep {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// At most n bytes of a UTF-8 text on one line, not cutting a letter.
std::string utf8Prefix(const std::string& text, std::size_t n) {
    // Tabs and newlines become spaces, one byte for one, so lengths hold. With n = 3, "ЧЕК" (two
    // bytes a letter) would be cut inside the second letter; n steps back to 2 and the result is
    // "Ч...". The dots come on top of n.
    std::string shown = text;
    for (auto& c : shown)
        if (c == '\t' || c == '\n') c = ' ';
    if (shown.size() <= n) return shown;
    while (n > 0 && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80) --n;
    return shown.substr(0, n) + "...";
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

soak::RigOptions rigOptions(const Settings& s) {
    soak::RigOptions o;
    o.program = soak::Program::Real;
    o.kvitorExecutable = s.kvitor;
    o.fpsimOptions = s.fpsimOptions;
    o.fastReceipts = s.fastReceipts;
    return o;
}

// The fpsim rule that strikes the k-th request from now.
std::string ruleFor(const CaseSpec& c) {
    const std::string k = std::to_string(c.k);
    // The brief faults share the rule of the long ones; they differ only in how long runCase()
    // waits before it sends "on".
    switch (c.fault) {
    case Fault::Silent:
    case Fault::SilentBrief: return "off " + k;
    case Fault::Drop: return "drop " + k;
    case Fault::Power:
    case Fault::PowerBrief: return "power " + k;
    case Fault::Kill: return "hold " + k;
    }
    return {};
}

// Gathers the rig's events from its construction on. Nothing is ever removed, so index k - 1 stays
// the k-th request however often take() is called. The reference take() returns is to the growing
// vector: elements taken from it must not be held across another take().
class Window {
public:
    explicit Window(soak::Rig& rig) : rig_(rig) {}
    const std::vector<fpsim::Event>& take() {
        for (auto& e : rig_.newEvents()) events_.push_back(std::move(e));
        return events_;
    }
    // Waits until the window holds at least n requests.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (take().size() < n) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::size_t size() const { return events_.size(); }

private:
    soak::Rig& rig_;
    std::vector<fpsim::Event> events_;
};

// Puts the job in place and waits until kvitor removes its file.
JobReport runJob(soak::Rig& rig, const soak::SoakJob& job, std::chrono::seconds timeout,
                 const std::function<void()>& whileRunning = {}) {
    JobReport r;
    const auto start = Clock::now();
    if (!rig.submit(job.fileText())) {
        r.why = "cannot write the job file";
        return r;
    }
    // Runs on this thread between the submission and the wait. The timeout therefore starts only
    // after it returns, while seconds includes it: a 20 s fault followed by a 5 s wait reports
    // about 25.
    if (whileRunning) whileRunning();
    r.removed = rig.waitDeleted(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    r.seconds = secondsSince(start);
    r.errorLog = rig.errorLog();
    return r;
}

// Counts the issued receipts of one owner, those equal to the clean body and those that differ,
// and sets them against what the log tells. Receipts of the other job are passed over.
void judge(JobReport& r, Owner owner, const std::vector<fpsim::TapeDocument>& docs,
           const std::vector<std::string>& body, int& strays) {
    std::vector<long> numbers; // of the job's issued receipts
    for (const auto& d : docs) {
        if (!d.issued()) continue;
        const Owner o = ownerOf(d);
        // Receipts of no job are counted only while the receipt job is judged, so that the two
        // calls for one case do not count them twice.
        if (o == Owner::None && owner == Owner::Receipt) ++strays;
        if (o != owner) continue;
        if (d.body() == body) ++r.printed.complete;
        else ++r.printed.incomplete;
        // Leading zeros fall away here: "0000003" becomes 3 and can be compared with the number
        // told.
        numbers.push_back(std::atol(d.number.c_str()));
    }
    const Told told = readTold(r.errorLog);
    // A job still waiting has told nothing yet, even with its file gone.
    const bool toldAnything = r.removed && !told.waiting;
    r.outcome = soak::classifyOutcome(r.printed, toldAnything, told.failure);
    r.why = std::to_string(r.printed.complete) + " complete, " + std::to_string(r.printed.incomplete) +
            " differing; file " + (r.removed ? "removed" : "never removed") + "; log " +
            (told.waiting ? "still waiting" : told.failure ? "tells failure" : "reads as success");
    // A double printing keeps its outcome; the number check below would overwrite it.
    if (!told.printedClaimed || r.outcome == soak::Outcome::PrintedTwice) return;
    // PRINTED=<number> names the receipt: it must be the one on paper.
    if (numbers.empty()) {
        r.outcome = soak::Outcome::ToldWrongly;
        r.why += "; told PRINTED=" + std::to_string(told.printedNumber) + " with no receipt issued";
    } else if (numbers.front() != told.printedNumber) {
        r.outcome = soak::Outcome::ToldWrongly;
        r.why += "; told PRINTED=" + std::to_string(told.printedNumber) + ", issued No " +
                 std::to_string(numbers.front());
    }
}

} // namespace

// Sets tapeFrom to the tape's length after the warm-up, so that a later substr() leaves that
// receipt out of the judging.
bool warmUp(soak::Rig& rig, const Settings& settings, std::size_t& tapeFrom, std::string& error) {
    tapeFrom = 0;
    if (!settings.fastReceipts) return true;
    const bool removed =
        rig.submit(warmUpJob().fileText()) &&
        rig.waitDeleted(std::chrono::duration_cast<std::chrono::milliseconds>(settings.jobTimeout));
    tapeFrom = rig.printer().tape().size();
    if (removed && !readTold(rig.errorLog()).failure) return true;
    error = "the warm-up receipt did not go through: " + rig.errorLog();
    return false;
}

const char* faultName(Fault f) {
    switch (f) {
    case Fault::Silent: return "silent";
    case Fault::SilentBrief: return "silent-brief";
    case Fault::Drop: return "drop";
    case Fault::Power: return "power";
    case Fault::PowerBrief: return "power-brief";
    case Fault::Kill: return "kill";
    }
    return "?";
}

// Searches kFaults by faultName(), so a fault missing from that array cannot be found by name. An
// unknown name leaves f as it was.
bool faultFromName(const std::string& name, Fault& f) {
    for (Fault c : kFaults) {
        if (name == faultName(c)) {
            f = c;
            return true;
        }
    }
    return false;
}

Baseline measure(const Settings& settings) {
    Baseline b;
    soak::Rig rig(rigOptions(settings));
    if (!rig.start()) {
        b.error = rig.error();
        return b;
    }
    std::size_t tapeFrom = 0;
    if (!warmUp(rig, settings, tapeFrom, b.error)) return b;
    rig.newEvents();
    const JobReport first = runJob(rig, receiptJob(), settings.jobTimeout);
    // Taken between the two jobs, so that it holds the receipt job's requests without those of the
    // next job.
    b.requests = rig.newEvents();
    const JobReport second = runJob(rig, nextJob(), settings.jobTimeout);
    const auto docs = fpsim::parseTape(rig.printer().tape().substr(tapeFrom));
    rig.stop();
    for (const auto& d : docs) {
        if (!d.issued()) continue;
        // The first issued receipt of each owner sets the body that later cases are compared with.
        if (ownerOf(d) == Owner::Receipt && b.receiptBody.empty()) b.receiptBody = d.body();
        if (ownerOf(d) == Owner::Next && b.nextBody.empty()) b.nextBody = d.body();
    }
    // Only the first reason that applies is kept, and ok follows from there being none.
    if (!first.removed || !second.removed) b.error = "a job file of the clean run was not removed";
    else if (readTold(first.errorLog).failure || readTold(second.errorLog).failure)
        b.error = "the clean run's error.log tells a failure: " + first.errorLog + " / " + second.errorLog;
    else if (b.receiptBody.empty() || b.nextBody.empty()) b.error = "the clean run printed no receipts";
    else if (b.requests.empty()) b.error = "the clean run sent no requests";
    b.ok = b.error.empty();
    return b;
}

CaseResult runCase(const CaseSpec& faultPoint, const Settings& settings, const Baseline& baseline) {
    CaseResult c;
    c.faultPoint = faultPoint;
    const auto start = Clock::now();
    soak::Rig rig(rigOptions(settings));
    if (!rig.start()) {
        c.error = rig.error();
        return c;
    }
    std::size_t tapeFrom = 0;
    if (!warmUp(rig, settings, tapeFrom, c.error)) return c;
    rig.newEvents(); // kvitor's start-up (and the warm-up)
    Window window(rig);
    // Written while kvitor is idle: the k-th request from now is the job's k-th.
    if (!rig.printer().control(ruleFor(faultPoint))) {
        c.error = "fpsim took no rule";
        return c;
    }
    // Waits until request k is in the log and notes it for the report. If it does not come within
    // 60 s, no fault handling follows; the error set here ends the case once runJob() returns.
    const auto struck = [&]() -> bool {
        if (!window.waitFor(static_cast<std::size_t>(faultPoint.k), 60s)) {
            c.error = "the receipt job sent fewer than " + std::to_string(faultPoint.k) + " requests";
            return false;
        }
        const fpsim::Event& e = window.take()[static_cast<std::size_t>(faultPoint.k - 1)];
        c.struck = std::to_string(e.cmd) + " " + utf8Prefix(e.data, 20);
        return true;
    };
    c.receipt = runJob(rig, receiptJob(), settings.jobTimeout, [&] {
        if (!struck()) return;
        switch (faultPoint.fault) {
        case Fault::Silent:
        case Fault::Power:
            std::this_thread::sleep_for(settings.offFor);
            rig.printer().control("on");
            break;
        case Fault::SilentBrief:
        case Fault::PowerBrief:
            std::this_thread::sleep_for(settings.briefOffFor);
            rig.printer().control("on");
            break;
        case Fault::Drop: break;
        case Fault::Kill:
            // The kill comes before the release, so that the old process is not there to take the
            // reply that was held back.
            rig.killKvitor();
            rig.printer().control("release");
            if (!rig.restartKvitor()) c.error = "kvitor did not start again: " + rig.error();
            break;
        }
    });
    if (!c.error.empty()) return c;
    // The next job is sent even when the receipt job's file was never removed; how kvitor goes on
    // after the fault is part of the case.
    c.next = runJob(rig, nextJob(), settings.jobTimeout);
    std::this_thread::sleep_for(300ms); // a late request of the next job still reaches the log
    c.events = window.take();
    c.tape = rig.printer().tape().substr(tapeFrom);
    rig.stop();

    const auto docs = fpsim::parseTape(c.tape);
    int strays = 0;
    judge(c.receipt, Owner::Receipt, docs, baseline.receiptBody, strays);
    if (strays > 0) {
        c.receipt.printed.incomplete += strays;
        // Set after judge(), so a stray receipt overrides whatever outcome the receipt job had,
        // even a good one.
        c.receipt.outcome = soak::Outcome::ToldWrongly;
        c.receipt.why += "; " + std::to_string(strays) + " receipt(s) of no job issued";
    }
    int none = 0;
    judge(c.next, Owner::Next, docs, baseline.nextBody, none);
    // The next job decides the case only if its outcome is graver than the receipt job's and at
    // least as grave as LostUnsaid. A milder trouble in the next job leaves the receipt job's
    // outcome standing.
    c.outcome = soak::outcomeGravity(c.next.outcome) > soak::outcomeGravity(c.receipt.outcome) &&
                        soak::outcomeGravity(c.next.outcome) >= soak::outcomeGravity(soak::Outcome::LostUnsaid)
                    ? c.next.outcome
                    : c.receipt.outcome;
    // Reached only when both jobs were judged; it says nothing about how they came out.
    c.ran = true;
    c.seconds = secondsSince(start);
    return c;
}

} // namespace sweep
