/*
 * Runs one fault scenario, or a random stream of jobs, against a live kvitor and the fpsim
 * printer, and judges what was printed against what error.log said. A clean run per job kind is
 * measured first: its receipt bodies are what later receipts are compared with, and its request
 * count bounds the random strikes. For each job the fault rules go to the printer before the job
 * file is written; then a Window counts requests until a strike is due and act() undoes or follows
 * it up. Afterwards the tape and the requests become Effects, which judgeJob weighs against the
 * log. A scenario also sends a second, plain job through the same kvitor, so harm carried over
 * from the first one shows.
 */
#include "scenario.h"

#include "log_verdict.h"
#include "rig.h"
#include "sweep_jobs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sweep {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One request as short text for reports: tabs and line breaks become spaces, so it stays on one
// line.
std::string shown(const fpsim::Event& e) {
    std::string d = e.data;
    for (auto& c : d)
        if (c == '\t' || c == '\n') c = ' ';
    // The limit is 20 bytes, not letters. The loop steps back over UTF-8 continuation bytes so
    // that no letter is split: with a two-byte letter in bytes 19 and 20, n drops to 19 and the
    // whole letter is left out.
    std::size_t n = 20;
    if (d.size() > n) {
        while (n > 0 && (static_cast<unsigned char>(d[n]) & 0xC0) == 0x80) --n;
        d = d.substr(0, n) + "...";
    }
    return std::to_string(e.cmd) + " " + d;
}

// asNobody is chosen by the caller, because read-only files stop only a kvitor that does not run
// as root.
soak::RigOptions rigOptions(const Settings& s, bool asNobody) {
    soak::RigOptions o;
    o.program = soak::Program::Real;
    o.kvitorExecutable = s.kvitor;
    o.fpsimOptions = s.fpsimOptions;
    o.fastReceipts = s.fastReceipts;
    o.asNobody = asNobody;
    return o;
}

// Gathers the requests seen since it was made. Nothing is dropped from events_, so request number
// k of the job is events_[k - 1], provided older events were drained with rig.newEvents()
// beforehand.
class Window {
public:
    explicit Window(soak::Rig& rig) : rig_(rig) {}
    // The reference is to the growing vector itself: a later take() may move its elements, so do
    // not keep references to single events across calls.
    const std::vector<fpsim::Event>& take() {
        for (auto& e : rig_.newEvents()) events_.push_back(std::move(e));
        return events_;
    }
    // Until the window holds n requests; false after the timeout, or once the
    // job's file is gone (with giveUpWhenDone) without them.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout, bool giveUpWhenDone = false) {
        const auto deadline = Clock::now() + timeout;
        while (take().size() < n) {
            if (Clock::now() >= deadline) return false;
            if (giveUpWhenDone && !rig_.dataFileExists()) {
                // The file can vanish a moment before the last requests are reported, so they get
                // 300 ms more before the final count decides.
                std::this_thread::sleep_for(300ms);
                return take().size() >= n;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    soak::Rig& rig_;
    std::vector<fpsim::Event> events_;
};

// Submits the job, runs whileRunning on the calling thread, and only then waits for the file to
// go. The timeout therefore starts after whileRunning returns, while seconds covers both. If the
// file cannot be written, whileRunning is not called at all and why tells the reason.
JobReport runJob(soak::Rig& rig, const soak::SoakJob& job, std::chrono::seconds timeout,
                 const std::function<void()>& whileRunning = {}) {
    JobReport r;
    const auto start = Clock::now();
    if (!rig.submit(job.fileText())) {
        r.why = "cannot write the job file";
        return r;
    }
    if (whileRunning) whileRunning();
    r.removed = rig.waitDeleted(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    r.seconds = secondsSince(start);
    r.errorLog = rig.errorLog();
    return r;
}

const char* verdictWord(kvitor_send::LogVerdict v) {
    switch (v) {
    case kvitor_send::LogVerdict::CarriedOut: return "carried_out";
    case kvitor_send::LogVerdict::Partly: return "partly";
    case kvitor_send::LogVerdict::NotCarriedOut: return "not_carried_out";
    case kvitor_send::LogVerdict::Uncertain: return "uncertain";
    case kvitor_send::LogVerdict::Waiting: return "waiting";
    case kvitor_send::LogVerdict::NotUnderstood: return "not_understood";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new verdict is not named here.
    return "?";
}

std::string journalPath(soak::Rig& rig) { return rig.folder() + "/kvitor.journal"; }

// Only root may give files away, so without root just the mode changes. A file meant to be
// unwritable goes to root with 0444; one given back goes to nobody with 0644, which its owner can
// write again.
void makeOwned(const std::string& path, bool byNobody, mode_t mode) {
    if (geteuid() == 0) (void)!chown(path.c_str(), byNobody ? 65534 : 0, byNobody ? 65534 : 0);
    chmod(path.c_str(), mode);
}

// Puts the file fault in place (kvitor idle or not yet started).
void breakFile(soak::Rig& rig, FileFault f) {
    // Errors are ignored on purpose in the renames and removals: before the first job there may be
    // no journal or log to move away.
    std::error_code ec;
    const std::string journal = journalPath(rig), log = rig.errorLogPath();
    switch (f) {
    case FileFault::None: break;
    case FileFault::JournalFolder:
        // The real journal is set aside as .kept, not deleted, so that mendFile can bring back the
        // entries kvitor wrote before the fault.
        fs::rename(journal, journal + ".kept", ec);
        fs::create_directory(journal, ec);
        break;
    case FileFault::JournalReadOnly:
        // An empty file is made first if there is none; otherwise there would be nothing to
        // write-protect and kvitor could create its own.
        if (!fs::exists(journal)) std::ofstream(journal).flush();
        makeOwned(journal, false, 0444);
        break;
    case FileFault::JournalFull:
        fs::rename(journal, journal + ".kept", ec);
        // Opening /dev/full works, but each write to it fails with "no space left", just as on a
        // full disk.
        fs::create_symlink("/dev/full", journal, ec);
        break;
    case FileFault::LogFolder:
        // Unlike the journal, the old log is not kept: it is deleted to make room for the folder.
        fs::remove(log, ec);
        fs::create_directory(log, ec);
        break;
    case FileFault::LogReadOnly:
        if (!fs::exists(log)) std::ofstream(log).flush();
        makeOwned(log, false, 0444);
        break;
    }
}

// Takes the file fault away again.
void mendFile(soak::Rig& rig, FileFault f) {
    // May be called more than once for the same fault, by the timer thread, by act() and by the
    // callers after the job. For the journal faults a second call finds a plain file and leaves it
    // alone.
    std::error_code ec;
    const std::string journal = journalPath(rig), log = rig.errorLogPath();
    switch (f) {
    case FileFault::None: break;
    case FileFault::JournalFolder:
    case FileFault::JournalFull:
        // Only while still broken: a journal mended before is kvitor's own again.
        if (fs::is_symlink(fs::symlink_status(journal, ec)) || fs::is_directory(fs::symlink_status(journal, ec))) {
            // remove_all on a symlink takes away the link, not its target, so /dev/full itself
            // stays. The check above uses symlink_status for the same reason: it looks at the link
            // and does not follow it.
            fs::remove_all(journal, ec);
            if (fs::exists(journal + ".kept")) fs::rename(journal + ".kept", journal, ec);
        }
        break;
    case FileFault::JournalReadOnly: makeOwned(journal, true, 0644); break;
    case FileFault::LogFolder: fs::remove_all(log, ec); break;
    case FileFault::LogReadOnly: makeOwned(log, true, 0644); break;
    }
}

// Every file fault is mended a while after it struck: kvitor waits for its
// log or its journal (LOGFAILED, JOURNALFAILED) and goes on once it can write
// them, so the strikes at the receipt's commands come after the mend.
bool isLogFault(FileFault f) { return f != FileFault::None; }

// error.log as the sales program finds it: a folder of that name reads as nothing.
std::string readLog(soak::Rig& rig) {
    std::error_code ec;
    if (fs::is_directory(rig.errorLogPath(), ec)) return {};
    return rig.errorLog();
}

// The numbers of the PRINTED= lines, in log order. The prefix must stand at the start of the line,
// so NOTPRINTED=1 does not match, and atol stops at the carriage return: "PRINTED=0000042\r" gives
// 42.
std::vector<long> printedNumbers(const std::string& log) {
    std::vector<long> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("PRINTED=", 0) == 0) out.push_back(std::atol(line.c_str() + 8));
    return out;
}

// Does what a strike asks once its request has come. A kvitor that does not
// start again beside a broken file is told in startNote, and started once the
// file is mended (as an operator would). With a strike still to come, a
// restarted kvitor is not waited for: that strike may fall on the restart's
// own requests (a power cut at its first status request), and only its act
// brings the printer back.
void act(soak::Rig& rig, const Strike& s, const Settings& settings, FileFault file, bool strikesFollow,
         std::string& startNote, std::string& error) {
    switch (s.fault) {
    // The printer rule has already cut the printer off at the chosen request; what is left to do
    // here is to wait out the gap and switch it on again. The brief faults differ only in the
    // length of that gap.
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
    // The rule alone does the whole fault, so there is nothing to undo.
    case Fault::Drop: break;
    case Fault::Kill: {
        // The kill comes before the release: the strike's rule is a hold, and kvitor must be dead
        // before the printer goes on, or it could run past the request it was to die at.
        rig.killKvitor();
        rig.printer().control("release");
        // /dev/full reads as endless zeros, which no full disk does: the
        // journal comes back as it was before the disk filled.
        if (file == FileFault::JournalFull) mendFile(rig, file);
        std::thread wake;
        // The printer has to come back while restartKvitor is still running, hence a thread of its
        // own. It borrows rig and settings by reference, so it is joined before act() returns.
        if (s.silentAtRestart) {
            rig.printer().control("off");
            wake = std::thread([&rig, &settings] {
                std::this_thread::sleep_for(settings.briefOffFor);
                rig.printer().control("on");
            });
        }
        // Waiting for readiness makes sense only when the printer answers and no later strike can
        // hit the restart.
        const bool waitReady = !s.silentAtRestart && !strikesFollow;
        // Two tries: a first failure goes only into startNote, the file is mended, and the job
        // goes on. Just a second failure sets error, which ends the run for the caller.
        if (!rig.restartKvitor(waitReady)) {
            startNote = std::string("kvitor did not start again") +
                        (file == FileFault::None ? "" : " beside the " + std::string(fileFaultName(file))) + ": " +
                        rig.error().substr(0, 200);
            for (auto& c : startNote)
                if (c == '\n' || c == '\r') c = ' ';
            mendFile(rig, file);
            if (!rig.restartKvitor(waitReady)) error = "kvitor did not start again: " + rig.error();
        }
        if (wake.joinable()) wake.join();
        break;
    }
    }
}

// The fpsim rule for a strike, counted by request or matched by code: a Kill with k = 7 gives
// "hold 7", one with cmd = 56 gives "hold cmd 56". A cmd above zero wins over k.
std::string ruleFor(const Strike& s) {
    const std::string k = s.cmd > 0 ? "cmd " + std::to_string(s.cmd) : std::to_string(s.k);
    switch (s.fault) {
    case Fault::Silent:
    case Fault::SilentBrief: return "off " + k;
    case Fault::Drop: return "drop " + k;
    case Fault::Power:
    case Fault::PowerBrief: return "power " + k;
    case Fault::Kill: return "hold " + k;
    }
    return {};
}

} // namespace

const char* kindName(JobKind k) {
    switch (k) {
    case JobKind::Receipt: return "receipt";
    case JobKind::CashIn: return "cash-in";
    case JobKind::CashOut: return "cash-out";
    case JobKind::Copy: return "copy";
    case JobKind::Drawer: return "drawer";
    case JobKind::DisplayX: return "display-x";
    }
    return "?";
}

// Goes through kindName, so each name is spelt in one place; a new kind must also be added to this
// list to be found. On an unknown name k stays as it was.
bool kindFromName(const std::string& name, JobKind& k) {
    for (JobKind c : {JobKind::Receipt, JobKind::CashIn, JobKind::CashOut, JobKind::Copy, JobKind::Drawer,
                      JobKind::DisplayX}) {
        if (name == kindName(c)) {
            k = c;
            return true;
        }
    }
    return false;
}

// All kinds but DisplayX are the same receipt with one extra line, so a single receipt body serves
// to check them.
soak::SoakJob jobOf(JobKind kind) {
    soak::SoakJob job = receiptJob();
    switch (kind) {
    case JobKind::Receipt: break;
    case JobKind::CashIn:
        job.service = {'O'};
        job.cashAmount = 100.00;
        break;
    case JobKind::CashOut:
        job.service = {'O'};
        // The same service as CashIn; only the sign of the amount makes it a cash-out.
        job.cashAmount = -5.00;
        break;
    case JobKind::Copy: job.copies = 1; break;
    case JobKind::Drawer: job.drawer = true; break;
    case JobKind::DisplayX:
        // Starts from an empty job: this kind must issue no receipt, and judgeJob counts its X
        // report as the main effect instead.
        job = soak::SoakJob{};
        job.index = 1;
        job.displayTexts = {"SWEEP", "X REPORT"};
        job.service = {'X'};
        break;
    }
    return job;
}

const char* fileFaultName(FileFault f) {
    switch (f) {
    case FileFault::None: return "none";
    case FileFault::JournalFolder: return "journal-folder";
    case FileFault::JournalReadOnly: return "journal-readonly";
    case FileFault::JournalFull: return "journal-full";
    case FileFault::LogFolder: return "log-folder";
    case FileFault::LogReadOnly: return "log-readonly";
    }
    return "?";
}

// As with kindFromName, f is changed only when the name is found.
bool fileFaultFromName(const std::string& name, FileFault& f) {
    for (FileFault c : kFileFaults) {
        if (name == fileFaultName(c)) {
            f = c;
            return true;
        }
    }
    return false;
}

// Root writes to a file whatever its mode bits say, so these two faults would do nothing to a
// kvitor running as root. A folder in the file's place or a full disk stops root as well.
bool fileFaultNeedsNobody(FileFault f) { return f == FileFault::JournalReadOnly || f == FileFault::LogReadOnly; }

// Builds the name from the kind, the file fault if there is one, and the strikes in order, each
// ending in its place: "@12" for the twelfth request, "@cmd56" for a request code.
std::string Scenario::name() const {
    std::string s = std::string(kindName(kind));
    if (file != FileFault::None) s += " " + std::string(fileFaultName(file));
    for (const auto& st : strikes)
        s += std::string(" ") + faultName(st.fault) + (st.silentAtRestart ? "+silent-restart" : "") + "@" +
             (st.cmd > 0 ? "cmd" + std::to_string(st.cmd) : std::to_string(st.k));
    return s;
}

// Turns paper and requests into counts. Issued receipts are sorted by the articles they sell;
// those of the next job are passed over, and those of no job count as strays only if countStrays
// is set. Other documents count by kind.
Effects effectsOf(const std::vector<fpsim::TapeDocument>& docs, const std::vector<fpsim::Event>& events,
                  const std::vector<std::string>& receiptBody, bool countStrays) {
    Effects e;
    for (const auto& d : docs) {
        if (d.issued()) {
            const Owner o = ownerOf(d);
            if (o == Owner::Receipt) {
                // Compared line by line with the body from the clean run, so a missing, extra or
                // changed line makes the receipt incomplete. Both sorts still add to
                // receiptNumbers.
                if (d.body() == receiptBody) ++e.receiptsComplete;
                else ++e.receiptsIncomplete;
                e.receiptNumbers.push_back(std::atol(d.number.c_str()));
            } else if (o == Owner::None && countStrays) {
                ++e.strays;
            }
            continue;
        }
        // A document still open on the printer has had no full effect and counts for nothing.
        if (!d.ended) continue;
        if (d.kind == "CASH-IN") ++e.cashIn;
        if (d.kind == "CASH-OUT") ++e.cashOut;
        if (d.kind == "COPY") ++e.copies;
        if (d.kind == "X-REPORT") ++e.xReports;
    }
    // The drawer is counted from the requests, not from the tape: only requests 106 that
    // soak::carriedOut accepts are counted.
    for (const auto& ev : events)
        if (ev.cmd == 106 && soak::carriedOut(ev)) ++e.drawer;
    return e;
}

// The order of the checks decides the outcome: anything done twice comes first, then stray or
// differing receipts, then silence, then a wrong PRINTED= number, and only then what the log
// claims. A job printed twice is thus reported as such even if its file was never removed.
Judged judgeJob(JobKind kind, const Effects& e, bool removed, const std::string& errorLog) {
    using soak::Outcome;
    Judged j;
    const auto reading = kvitor_send::ReadOutcome(errorLog);
    j.verdict = removed ? verdictWord(reading.verdict) : "file never removed";
    const bool hasReceipt = kind != JobKind::DisplayX;
    const int receipts = e.receiptsComplete + e.receiptsIncomplete;
    // The wanted counts are 0 or 1, taken from the kind, so they can be compared directly with the
    // effects.
    const int wantCashIn = kind == JobKind::CashIn, wantCashOut = kind == JobKind::CashOut,
              wantCopy = kind == JobKind::Copy, wantDrawer = kind == JobKind::Drawer, wantX = kind == JobKind::DisplayX;
    std::ostringstream why;
    why << "receipts " << e.receiptsComplete << " complete";
    if (e.receiptsIncomplete) why << " + " << e.receiptsIncomplete << " differing";
    if (e.cashIn) why << ", CASH-IN " << e.cashIn;
    if (e.cashOut) why << ", CASH-OUT " << e.cashOut;
    if (e.copies) why << ", COPY " << e.copies;
    if (e.xReports) why << ", X-REPORT " << e.xReports;
    if (e.drawer) why << ", drawer " << e.drawer;
    if (e.strays) why << ", " << e.strays << " receipt(s) of no job";
    why << "; told " << j.verdict;
    // Fills in outcome and reason and returns a copy of j, so each check can end with a single
    // return.
    auto done = [&](Outcome o, const std::string& more = {}) {
        j.outcome = o;
        j.why = why.str() + (more.empty() ? "" : "; " + more);
        return j;
    };
    const bool anyAfter = e.cashIn || e.cashOut || e.copies || e.xReports || e.drawer;
    // Copies are measured against what was asked: one COPY is right for a Copy job but already too
    // many for any other kind. The other counts may reach 1 here without being judged twice.
    if (receipts > 1 || e.cashIn > 1 || e.cashOut > 1 || e.xReports > 1 || e.copies > wantCopy)
        return done(Outcome::PrintedTwice);
    // The effect the job stands or falls by: its one receipt, or for DisplayX its one X report.
    const bool primary = hasReceipt ? receipts == 1 : e.xReports == 1;
    const bool anything = receipts > 0 || anyAfter;
    if (e.strays) return done(Outcome::ToldWrongly, "a receipt of no job issued");
    if (e.receiptsIncomplete) return done(Outcome::ToldWrongly, "a receipt that differs from the job");
    // Silence is worse when something was printed: with a receipt or other effect on paper it is
    // ToldWrongly, with none it is LostUnsaid.
    if (!removed || reading.verdict == kvitor_send::LogVerdict::Waiting)
        return done(anything ? Outcome::ToldWrongly : Outcome::LostUnsaid, "never told");
    // PRINTED=<number> names the receipt on paper.
    const auto numbers = printedNumbers(errorLog);
    if (!numbers.empty()) {
        // Only the first number on each side is compared: a log with PRINTED=0000003 beside
        // receipt 4 is told wrongly, whatever the rest of the log says.
        if (e.receiptNumbers.empty()) return done(Outcome::ToldWrongly, "PRINTED= with no receipt issued");
        if (numbers.front() != e.receiptNumbers.front())
            return done(Outcome::ToldWrongly, "PRINTED=" + std::to_string(numbers.front()) + ", issued No " +
                                                  std::to_string(e.receiptNumbers.front()));
    }
    switch (reading.verdict) {
    case kvitor_send::LogVerdict::CarriedOut: {
        if (!primary) return done(anything ? Outcome::ToldWrongly : Outcome::LostUnsaid, "told carried out");
        // The receipt alone is not enough for "carried out". A CashIn job with its receipt but no
        // CASH-IN document ends here as ToldWrongly, with " CASH-IN" in the reason.
        std::string missing;
        if (e.cashIn < wantCashIn) missing += " CASH-IN";
        if (e.cashOut < wantCashOut) missing += " CASH-OUT";
        if (e.copies < wantCopy) missing += " COPY";
        if (e.drawer < wantDrawer) missing += " drawer";
        if (e.xReports < wantX) missing += " X-REPORT";
        if (!missing.empty()) return done(Outcome::ToldWrongly, "told carried out, missing:" + missing);
        return done(Outcome::PrintedOnceAndTold);
    }
    case kvitor_send::LogVerdict::Partly:
        // Partly admits that something failed after the main effect, so the extra line is not
        // asked for: with or without it the log told the truth.
        if (primary) return done(Outcome::PrintedOnceAndTold);
        return done(Outcome::ToldWrongly, "told partly, nothing printed");
    case kvitor_send::LogVerdict::NotCarriedOut:
        if (anything) return done(Outcome::ToldWrongly, "told not carried out, yet it acted");
        return done(Outcome::NotPrintedAndTold);
    case kvitor_send::LogVerdict::Uncertain:
        // For a job with a receipt, uncertain is read as "no receipt", so a receipt on paper
        // contradicts it. DisplayX has no receipt, and its X report may have printed or not.
        if (hasReceipt && receipts > 0) return done(Outcome::ToldWrongly, "told uncertain (no receipt), yet it printed");
        return done(primary ? Outcome::PrintedOnceAndTold : Outcome::NotPrintedAndTold);
    case kvitor_send::LogVerdict::Waiting: break;
    case kvitor_send::LogVerdict::NotUnderstood: return done(Outcome::ToldWrongly, "a log kvitor-send does not understand");
    }
    return done(Outcome::ToldWrongly);
}

// Runs the kind once without faults, followed by the next job, on a printer and kvitor of its own.
// It records the requests and both receipt bodies, and ok is set only if the judge finds nothing
// wrong with that run.
KindBaseline measureKind(JobKind kind, const Settings& settings) {
    KindBaseline b;
    soak::Rig rig(rigOptions(settings, false));
    if (!rig.start()) {
        b.error = rig.error();
        return b;
    }
    std::size_t tapeFrom = 0;
    if (!warmUp(rig, settings, tapeFrom, b.error)) return b;
    rig.newEvents();
    const JobReport first = runJob(rig, jobOf(kind), settings.jobTimeout);
    // Taken before the next job is sent, so requests holds this job's requests alone.
    b.requests = rig.newEvents();
    const JobReport second = runJob(rig, nextJob(), settings.jobTimeout);
    const auto docs = fpsim::parseTape(rig.printer().tape().substr(tapeFrom));
    rig.stop();
    for (const auto& d : docs) {
        if (!d.issued()) continue;
        if (ownerOf(d) == Owner::Receipt && b.receiptBody.empty()) b.receiptBody = d.body();
        if (ownerOf(d) == Owner::Next && b.nextBody.empty()) b.nextBody = d.body();
    }
    // Keeps the last match, counted from 1 like Strike::k: a request 56 at index 11 gives closeAt
    // 12.
    for (std::size_t i = 0; i < b.requests.size(); ++i)
        if (b.requests[i].cmd == 56) b.closeAt = static_cast<int>(i) + 1;
    const Effects e = effectsOf(docs, b.requests, b.receiptBody, false);
    const Judged j = judgeJob(kind, e, first.removed, first.errorLog);
    if (!first.removed || !second.removed) b.error = "a job file of the clean run was not removed";
    else if (j.outcome != soak::Outcome::PrintedOnceAndTold) b.error = "the clean run judged: " + j.why;
    else if (b.nextBody.empty()) b.error = "the clean run printed no next receipt";
    b.ok = b.error.empty();
    return b;
}

// Start and warm up, break the file, set the rules, run the job with its strikes, run the next
// job, then judge both. An early return leaves the reason in error and does not reach the line
// that sets ran.
ScenarioResult runScenario(const Scenario& scenario, const Settings& settings, const KindBaseline& baseline) {
    ScenarioResult c;
    c.scenario = scenario;
    const auto start = Clock::now();
    soak::RigOptions options = rigOptions(settings, fileFaultNeedsNobody(scenario.file));
    const FileFault file = scenario.file;
    soak::Rig rig(options);
    if (!rig.start()) {
        c.error = rig.error();
        return c;
    }
    std::size_t tapeFrom = 0;
    if (!warmUp(rig, settings, tapeFrom, c.error)) return c;
    rig.newEvents(); // kvitor's start-up (and the warm-up)
    // Broken while kvitor is idle, after its start-up.
    breakFile(rig, file);
    Window window(rig);
    for (const auto& s : scenario.strikes) {
        // All rules are set before the job is submitted, so that even a strike at its first
        // request is in place in time.
        if (!rig.printer().control(ruleFor(s))) {
            c.error = "fpsim took no rule " + ruleFor(s);
            return c;
        }
    }
    std::thread mender;
    c.job = runJob(rig, jobOf(scenario.kind), settings.jobTimeout, [&] {
        // error.log or the journal unwritable: the job waits for it; mended a while later.
        if (isLogFault(file))
            mender = std::thread([&rig, file] {
                std::this_thread::sleep_for(6s);
                mendFile(rig, file);
            });
        // How many requests had come up to and including the last strike. A search by code starts
        // there: after a strike at request 9 it begins at index 9, so the same request is not
        // found twice.
        std::size_t seen = 0;
        for (std::size_t next = 0; next < scenario.strikes.size(); ++next) {
            const Strike& s = scenario.strikes[next];
            std::size_t at = static_cast<std::size_t>(s.k);
            if (s.cmd > 0) {
                // The first request with that code from here on.
                const auto deadline = Clock::now() + 90s;
                at = 0;
                while (at == 0 && Clock::now() < deadline) {
                    const auto& ev = window.take();
                    for (std::size_t i = seen; i < ev.size() && at == 0; ++i)
                        if (ev[i].cmd == s.cmd) at = i + 1;
                    if (at == 0) std::this_thread::sleep_for(10ms);
                }
                if (at == 0) {
                    c.error = "the job sent no request " + std::to_string(s.cmd);
                    return;
                }
            } else if (!window.waitFor(at, 90s)) {
                c.error = "the job sent fewer than " + std::to_string(s.k) + " requests";
                return;
            }
            seen = at;
            c.struck += (c.struck.empty() ? "" : " / ") + shown(window.take()[at - 1]);
            act(rig, s, settings, file, next + 1 < scenario.strikes.size(), c.startNote, c.error);
            if (!c.error.empty()) return;
        }
    });
    if (mender.joinable()) mender.join();
    if (isLogFault(file) && !c.job.removed) {
        // Mended only now (the strike never came): give it its time once more.
        mendFile(rig, file);
        c.job.removed = rig.waitDeleted(std::chrono::duration_cast<std::chrono::milliseconds>(settings.jobTimeout));
    }
    // Read afresh through readLog, because the log may have been a folder, or mended, since runJob
    // read it.
    c.job.errorLog = readLog(rig);
    if (!c.error.empty()) {
        if (mender.joinable()) mender.join();
        return c;
    }
    // These two counts mark where the first job ends and the next begins, so they must be taken
    // before the next job is sent.
    const auto docsAfterJob = fpsim::parseTape(rig.printer().tape().substr(tapeFrom)).size();
    const auto eventsAfterJob = window.take().size();
    c.next = runJob(rig, nextJob(), settings.jobTimeout);
    c.next.errorLog = readLog(rig);
    std::this_thread::sleep_for(300ms);
    c.events = window.take();
    c.tape = rig.printer().tape().substr(tapeFrom);
    rig.stop();

    const auto docs = fpsim::parseTape(c.tape);
    // Receipts belong by their articles; other documents by when they came.
    std::vector<fpsim::TapeDocument> jobDocs, nextDocs;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        // Example with docsAfterJob = 2: an X report at index 1 belongs to the first job and one
        // at index 2 to the next, but a receipt with the first job's articles at index 3 still
        // counts for the first job. A receipt printed late is so caught as a second one.
        const Owner o = docs[i].fiscalReceipt() ? ownerOf(docs[i]) : Owner::None;
        const bool early = i < docsAfterJob;
        if (o == Owner::Receipt || (o == Owner::None && early)) jobDocs.push_back(docs[i]);
        else nextDocs.push_back(docs[i]);
    }
    const std::vector<fpsim::Event> jobEvents(c.events.begin(), c.events.begin() + static_cast<long>(eventsAfterJob));
    const std::vector<fpsim::Event> nextEvents(c.events.begin() + static_cast<long>(eventsAfterJob), c.events.end());
    c.jobJudged = judgeJob(scenario.kind, effectsOf(jobDocs, jobEvents, baseline.receiptBody, true), c.job.removed,
                           c.job.errorLog);
    // The next job: one receipt of its own.
    Effects n;
    for (const auto& d : nextDocs) {
        // Documents other than receipts are left out here, since the next job is judged as a plain
        // receipt.
        if (!d.issued()) continue;
        if (ownerOf(d) == Owner::Next) {
            if (d.body() == baseline.nextBody) ++n.receiptsComplete;
            else ++n.receiptsIncomplete;
            n.receiptNumbers.push_back(std::atol(d.number.c_str()));
        } else {
            ++n.strays;
        }
    }
    for (const auto& ev : nextEvents)
        if (ev.cmd == 106 && soak::carriedOut(ev)) ++n.drawer;
    c.nextJudged = judgeJob(JobKind::Receipt, n, c.next.removed, c.next.errorLog);
    const auto g = [](soak::Outcome o) { return soak::outcomeGravity(o); };
    // The next job's outcome replaces the first one's only if it is graver and at least as grave
    // as LostUnsaid; otherwise the scenario is known by its own job.
    c.outcome = g(c.nextJudged.outcome) > g(c.jobJudged.outcome) && g(c.nextJudged.outcome) >= g(soak::Outcome::LostUnsaid)
                    ? c.nextJudged.outcome
                    : c.jobJudged.outcome;
    c.ran = true;
    c.seconds = secondsSince(start);
    return c;
}

// Sends many jobs through one rig, each with faults drawn at random, so the state left by one job
// meets the next. The draws do not depend on how the jobs turn out: with the same baselines and
// standard library, a seed and stream give the same jobs and faults again.
RandomStreamResult runRandomStream(int stream, std::uint64_t seed, int jobs, const Settings& settings,
                                   const std::vector<KindBaseline>& baselines) {
    RandomStreamResult out;
    // The factor keeps the streams of neighbouring seeds apart: seed 1 with stream 2 gives
    // 1000005, seed 2 with stream 2 gives 2000008.
    std::mt19937_64 rng(seed * 1000003ULL + static_cast<std::uint64_t>(stream));
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
    const JobKind kinds[] = {JobKind::Receipt, JobKind::CashIn,  JobKind::CashOut,
                             JobKind::Copy,    JobKind::Drawer,  JobKind::DisplayX};
    const Fault faults[] = {Fault::Silent, Fault::SilentBrief, Fault::Drop, Fault::Power, Fault::PowerBrief, Fault::Kill};

    std::unique_ptr<soak::Rig> rig;
    // Replaces printer and kvitor with new ones. It runs as nobody, because any job of the stream
    // may draw a read-only fault.
    auto fresh = [&]() -> bool {
        if (rig) rig->stop();
        rig = std::make_unique<soak::Rig>(rigOptions(settings, true));
        if (!rig->start()) {
            out.error = "stream " + std::to_string(stream) + ": " + rig->error();
            return false;
        }
        rig->newEvents();
        return true;
    };
    if (!fresh()) return out;

    for (int i = 0; i < jobs; ++i) {
        RandomJob j;
        j.stream = stream;
        j.index = i + 1;
        j.kind = kinds[uniform(0, static_cast<int>(std::size(kinds)) - 1)];
        // Indexed by the enum's value, so baselines must hold an entry for each kind in enum
        // order, each with at least one request for the draws below.
        const KindBaseline& b = baselines[static_cast<std::size_t>(j.kind)];
        const int n = static_cast<int>(b.requests.size());
        std::vector<Strike> strikes;
        FileFault file = FileFault::None;
        // Of 100 rolls, 0 to 39 run clean, 40 to 79 get one strike, 80 to 89 two strikes, and 90
        // to 99 a file fault, which in six cases of ten comes with a kill.
        const int roll = uniform(0, 99);
        if (roll < 40) {
            // clean
        } else if (roll < 80) {
            Strike s;
            s.fault = faults[uniform(0, 5)];
            s.k = uniform(1, n);
            s.silentAtRestart = s.fault == Fault::Kill && chance(0.2);
            strikes.push_back(s);
        } else if (roll < 90) {
            Strike a, z;
            a.fault = chance(0.5) ? Fault::Drop : Fault::Kill;
            a.k = uniform(1, std::max(1, n - 1));
            const Fault second[] = {Fault::Power, Fault::PowerBrief, Fault::SilentBrief, Fault::Kill};
            z.fault = second[uniform(0, 3)];
            if (a.fault == Fault::Kill && z.fault == Fault::Kill) z.fault = Fault::PowerBrief;
            // One to eight requests after the first strike, which may go past n: after a kill the
            // restarted kvitor can send requests that the clean run did not have.
            z.k = a.k + uniform(1, 8);
            strikes = {a, z};
        } else {
            file = kFileFaults[uniform(0, static_cast<int>(std::size(kFileFaults)) - 1)];
            if (chance(0.6)) {
                Strike s;
                s.fault = Fault::Kill;
                s.k = uniform(1, n);
                strikes.push_back(s);
            }
        }
        if (file != FileFault::None) j.faults = fileFaultName(file);
        for (const auto& s : strikes)
            j.faults += std::string(j.faults.empty() ? "" : " ") + faultName(s.fault) +
                        (s.silentAtRestart ? "+silent-restart" : "") + "@" + std::to_string(s.k);
        if (j.faults.empty()) j.faults = "none";

        const auto start = Clock::now();
        // The tape runs on across the jobs of a rig, so this job's documents are those after this
        // count: with 12 before and 13 after, just the one at index 12.
        const std::size_t docsBefore = fpsim::parseTape(rig->printer().tape()).size();
        rig->newEvents();
        Window window(*rig);
        breakFile(*rig, file);
        std::string error;
        bool ruled = true;
        for (const auto& s : strikes) ruled = ruled && rig->printer().control(ruleFor(s));
        std::thread mender;
        JobReport r = runJob(*rig, jobOf(j.kind), settings.jobTimeout, [&] {
            if (isLogFault(file))
                mender = std::thread([&rig, file] {
                    std::this_thread::sleep_for(5s);
                    mendFile(*rig, file);
                });
            for (std::size_t next = 0; next < strikes.size(); ++next) {
                const Strike& s = strikes[next];
                // A strike beyond the job's requests never comes: the rule is cleared below.
                if (!window.waitFor(static_cast<std::size_t>(s.k), 60s, true)) break;
                act(*rig, s, settings, file, next + 1 < strikes.size(), j.startNote, error);
                if (!error.empty()) return;
            }
        });
        // The thread uses rig by reference, so it must have ended before fresh() may replace the
        // rig.
        if (mender.joinable()) mender.join();
        if (!r.removed && isLogFault(file)) {
            mendFile(*rig, file);
            r.removed = rig->waitDeleted(30s);
        }
        // A rule whose request never came would otherwise strike one of the following jobs.
        rig->printer().control("clear");
        if (!ruled) error = "fpsim took no rule";
        // Read before the last mend, because mending LogFolder deletes whatever stands at the
        // log's path.
        r.errorLog = readLog(*rig);
        mendFile(*rig, file);
        std::this_thread::sleep_for(200ms);
        j.events = window.take();
        const std::string tape = rig->printer().tape();
        const auto docs = fpsim::parseTape(tape);
        const std::vector<fpsim::TapeDocument> mine(docs.begin() + static_cast<long>(std::min(docsBefore, docs.size())),
                                                    docs.end());
        for (const auto& d : mine) {
            j.tapePart += "=== " + d.kind + " " + d.number + (d.ended ? "" : " (open)") + (d.cancelled ? " cancelled" : "") + "\n";
            for (const auto& l : d.lines) j.tapePart += "  " + l + "\n";
        }
        j.removed = r.removed;
        j.errorLog = r.errorLog;
        j.judged = judgeJob(j.kind, effectsOf(mine, j.events, b.receiptBody, true), r.removed, r.errorLog);
        if (!error.empty()) j.judged.why += "; " + error;
        if (!j.startNote.empty()) j.judged.why += "; " + j.startNote;
        j.seconds = secondsSince(start);
        out.jobs.push_back(std::move(j));
        // A job never told, or a kvitor that did not come back: a fresh printer and kvitor.
        if (!r.removed || !error.empty() || !rig->kvitorRunning()) {
            if (!fresh()) return out;
        }
    }
    rig->stop();
    return out;
}

} // namespace sweep
