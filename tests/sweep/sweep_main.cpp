// The fault-point sweep: a receipt job of N printer requests through the
// real kvitor program against the virtual printer, struck at every request
// k = 1..N by each fault (the printer silent from k, the reply to k lost, a
// power cut at k, kvitor killed at k and started again), each followed by
// the sales program's next job. Each case gets its own printer and kvitor,
// so cases run side by side.
//
//   kvitor_sweep [--full | --short | --cases LIST] [--faults LIST] [--parallel P]
//                [--off-seconds S] [--brief-off-seconds S] [--job-timeout S]
//                [--kvitor PATH] [--explain | --explain-all] [--fast]
//
// --fast      kvitor with FAST=1 (receipts with only the commands the printer
//             needs), after a clean receipt of the job's articles at other
//             prices, so that it knows them and reprices them without reading
//             them (in the wider model too); the points are taken from its own
//             clean run
// --full      every fault at every k (the figures of the README)
// --short     a sample: the faults at the receipt's open, payments and close (default)
// --cases     fault@point,... where point is a number k or one of first, open,
//             sale, subtotal, payment, lastpayment, close, afterclose, last
// --faults    with --full: only these faults (silent, silent-brief, drop, power,
//             power-brief, kill)
// --off-seconds, --brief-off-seconds: how long the printer stays off in the
//             silent and power cases (20 s: longer than kvitor's repeats) and in
//             the brief ones (8 s: within them)
// --explain   the printer requests, logs and tape of every case that is not
//             "printed once and told" or "not printed and told"; --explain-all
//             of every case
//
// The wider model (each a dimension of its own; with --full every case of
// it, with --short a sample, as for the receipt sweep):
// --after     jobs with lines after the receipt (O cash in, C copy, E drawer)
//             and a D + X job: a power cut (long and brief) at every request
//             after the receipt's close, kvitor killed before every one of them
// --files     kvitor's own files: kvitor.journal a folder, read-only, or on a
//             full device (/dev/full), error.log a folder or read-only (mended
//             6 s later), each alone and with kvitor killed at the first
//             payment or at the close (the first request 53, the first 56)
// --double    two faults in one job: a lost reply at k and a power cut (long
//             at k+1, brief at k+3), and kvitor killed at k with the printer
//             silent when it starts again
// --random    a seeded random run: --seed N --jobs N over --parallel streams
//             (one kvitor and printer each), every job of a random kind, clean
//             or struck by random faults, two faults, kills and file faults;
//             --short is seed 1 and 24 jobs, --full 500 jobs
// The dimensions may be combined in one run; each job is judged by the tape
// and by error.log read as kvitor-send reads it.
//
// The last line is a Markdown table row: cases, printed once and told, not
// printed and told, printed twice, lost unsaid, told wrongly. The exit status
// is 1 when any of the last three is not 0, 2 when the sweep could not run.
#include "fault_case.h"
#include "scenario.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using sweep::CaseSpec;
using sweep::Fault;

const char* const kShortCases =
    "drop@open,drop@lastpayment,drop@close,silent@payment,silent@close,power@lastpayment,power@close,"
    "power-brief@sale,power-brief@payment,kill@first,kill@open,kill@payment,kill@close,kill@afterclose";

struct Args {
    std::string mode = "short";
    std::string cases;
    std::vector<Fault> faults{std::begin(sweep::kFaults), std::end(sweep::kFaults)};
    int parallel = 3;
    int offSeconds = 20;
    int briefOffSeconds = 8;
    int jobTimeout = 120;
    bool explain = false;
    bool explainAll = false;
    bool fast = false;
    std::string kvitor = KVITOR_EXECUTABLE;
    bool after = false, files = false, twoFaults = false, random = false;
    std::uint64_t seed = 1;
    int jobs = 0;
    bool model() const { return after || files || twoFaults || random; }
};

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);)
        if (!part.empty()) out.push_back(part);
    return out;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "kvitor_sweep: %s\n", why.c_str());
    std::exit(2);
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--full") a.mode = "full";
        else if (arg == "--short") a.mode = "short";
        else if (arg == "--cases") a.mode = "cases", a.cases = value();
        else if (arg == "--faults") {
            a.faults.clear();
            for (const auto& name : split(value(), ',')) {
                Fault f;
                if (!sweep::faultFromName(name, f)) fail("unknown fault " + name);
                a.faults.push_back(f);
            }
        } else if (arg == "--parallel") a.parallel = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--off-seconds") a.offSeconds = std::atoi(value().c_str());
        else if (arg == "--brief-off-seconds") a.briefOffSeconds = std::atoi(value().c_str());
        else if (arg == "--job-timeout") a.jobTimeout = std::atoi(value().c_str());
        else if (arg == "--kvitor") a.kvitor = value();
        else if (arg == "--after") a.after = true;
        else if (arg == "--files") a.files = true;
        else if (arg == "--double") a.twoFaults = true;
        else if (arg == "--random") a.random = true;
        else if (arg == "--seed") a.seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--jobs") a.jobs = std::atoi(value().c_str());
        else if (arg == "--explain") a.explain = true;
        else if (arg == "--fast") a.fast = true;
        else if (arg == "--explain-all") a.explain = a.explainAll = true;
        else fail("unknown argument " + arg);
    }
    return a;
}

// A named point of the receipt job: its place among the clean run's requests.
int pointOf(const std::string& name, const std::vector<fpsim::Event>& requests) {
    const int n = static_cast<int>(requests.size());
    auto first = [&](int cmd) {
        for (int i = 0; i < n; ++i)
            if (requests[static_cast<std::size_t>(i)].cmd == cmd) return i + 1;
        return 0;
    };
    auto last = [&](int cmd) {
        for (int i = n - 1; i >= 0; --i)
            if (requests[static_cast<std::size_t>(i)].cmd == cmd) return i + 1;
        return 0;
    };
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::atoi(name.c_str());
    if (name == "first") return 1;
    if (name == "last") return n;
    if (name == "open") return std::max(first(48), first(85));
    if (name == "sale") return first(52);
    if (name == "subtotal") return first(51);
    if (name == "payment") return first(53);
    if (name == "lastpayment") return last(53);
    if (name == "close") return last(56);
    if (name == "afterclose") return last(56) > 0 && last(56) < n ? last(56) + 1 : 0;
    return 0;
}

std::vector<CaseSpec> plan(const Args& a, const sweep::Baseline& b) {
    std::vector<CaseSpec> cases;
    const int n = static_cast<int>(b.requests.size());
    if (a.mode == "full") {
        for (Fault f : a.faults)
            for (int k = 1; k <= n; ++k) cases.push_back({f, k});
        return cases;
    }
    for (const auto& item : split(a.mode == "short" ? kShortCases : a.cases, ',')) {
        const auto at = item.find('@');
        Fault f;
        if (at == std::string::npos || !sweep::faultFromName(item.substr(0, at), f)) fail("bad case " + item);
        const int k = pointOf(item.substr(at + 1), b.requests);
        if (k < 1 || k > n) fail("case " + item + ": no such request in the receipt job of " + std::to_string(n));
        cases.push_back({f, k});
    }
    return cases;
}

std::string oneLine(std::string text) {
    for (auto& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? "(empty)" : text;
}

bool acceptable(soak::Outcome o) {
    return o == soak::Outcome::PrintedOnceAndTold || o == soak::Outcome::NotPrintedAndTold;
}

void explain(const sweep::CaseResult& c) {
    for (const auto& e : c.events)
        std::printf("      %3d %-9s %-6s %-12s %s -> %s\n", e.cmd, e.outcome.c_str(), e.fault.c_str(), e.status.c_str(),
                    e.data.c_str(), e.reply.c_str());
    std::printf("      tape:\n");
    std::istringstream tape(c.tape);
    for (std::string line; std::getline(tape, line);) std::printf("        %s\n", line.c_str());
}

// ---- The wider model: lines after the receipt, kvitor's files, two faults, a random run.

int firstCmd(const sweep::KindBaseline& b, int cmd, int from = 1) {
    for (std::size_t i = static_cast<std::size_t>(from - 1); i < b.requests.size(); ++i)
        if (b.requests[i].cmd == cmd) return static_cast<int>(i) + 1;
    return 0;
}
int lastCmd(const sweep::KindBaseline& b, int cmd) {
    for (std::size_t i = b.requests.size(); i > 0; --i)
        if (b.requests[i - 1].cmd == cmd) return static_cast<int>(i);
    return 0;
}
// The command of the line after the receipt that the kind adds.
int afterCmd(sweep::JobKind kind) {
    switch (kind) {
    case sweep::JobKind::CashIn:
    case sweep::JobKind::CashOut: return 70;
    case sweep::JobKind::Copy: return 109;
    case sweep::JobKind::Drawer: return 106;
    case sweep::JobKind::DisplayX: return 69;
    case sweep::JobKind::Receipt: return 56;
    }
    return 0;
}

std::vector<sweep::Scenario> modelPlan(const Args& a, const std::vector<sweep::KindBaseline>& b) {
    using sweep::JobKind;
    using sweep::Scenario;
    using sweep::Strike;
    std::vector<Scenario> out;
    const bool full = a.mode == "full";
    auto add = [&](const char* label, JobKind kind, std::vector<Strike> strikes,
                   sweep::FileFault file = sweep::FileFault::None) {
        Scenario s;
        s.label = label;
        s.kind = kind;
        s.strikes = std::move(strikes);
        s.file = file;
        out.push_back(s);
    };
    const auto& receipt = b[static_cast<std::size_t>(JobKind::Receipt)];
    const int payment = firstCmd(receipt, 53), close = lastCmd(receipt, 56), n = static_cast<int>(receipt.requests.size());
    if (a.after) {
        for (JobKind kind : sweep::kAfterKinds) {
            const auto& kb = b[static_cast<std::size_t>(kind)];
            const int from = kind == JobKind::DisplayX ? 1 : kb.closeAt + 1;
            const int to = static_cast<int>(kb.requests.size());
            if (full) {
                for (int k = from; k <= to; ++k)
                    for (Fault f : {Fault::Power, Fault::PowerBrief, Fault::Kill}) add("after", kind, {{f, k, false}});
            } else {
                const int at = firstCmd(kb, afterCmd(kind), from);
                add("after", kind, {{kind == JobKind::Drawer || kind == JobKind::DisplayX ? Fault::Kill : Fault::PowerBrief, at, false}});
            }
        }
    }
    if (a.files) {
        for (sweep::FileFault f : sweep::kFileFaults) {
            if (full) {
                add("files", JobKind::Receipt, {}, f);
                add("files", JobKind::Receipt, {{Fault::Kill, payment, false, 53}}, f);
                add("files", JobKind::Receipt, {{Fault::Kill, close, false, 56}}, f);
            } else if (f == sweep::FileFault::JournalFolder || f == sweep::FileFault::JournalFull) {
                if (f == sweep::FileFault::JournalFolder) add("files", JobKind::Receipt, {{Fault::Kill, payment, false, 53}}, f);
                else add("files", JobKind::Receipt, {{Fault::Kill, close, false, 56}}, f);
            } else if (f == sweep::FileFault::LogFolder) {
                add("files", JobKind::Receipt, {{Fault::Kill, close, false, 56}}, f);
            }
        }
    }
    if (a.twoFaults) {
        if (full) {
            for (int k = 1; k <= n; ++k) {
                add("double", JobKind::Receipt, {{Fault::Drop, k, false}, {Fault::Power, k + 1, false}});
                add("double", JobKind::Receipt, {{Fault::Drop, k, false}, {Fault::PowerBrief, k + 3, false}});
                add("double", JobKind::Receipt, {{Fault::Kill, k, true}});
            }
        } else {
            add("double", JobKind::Receipt, {{Fault::Drop, payment, false}, {Fault::PowerBrief, payment + 1, false}});
            add("double", JobKind::Receipt, {{Fault::Kill, payment, true}});
        }
    }
    return out;
}

void printRow(const char* name, const std::map<soak::Outcome, int>& counts) {
    using soak::Outcome;
    const Outcome order[] = {Outcome::PrintedOnceAndTold, Outcome::NotPrintedAndTold, Outcome::PrintedTwice,
                             Outcome::LostUnsaid, Outcome::ToldWrongly};
    int n = 0;
    for (const auto& [o, count] : counts) n += count;
    if (name) std::printf("| %s | %d", name, n);
    else std::printf("| %d", n);
    for (Outcome o : order) std::printf(" | %d", counts.count(o) ? counts.at(o) : 0);
    std::printf(" |\n");
}

void showLog(const char* who, const std::string& log) {
    std::printf("      %s error.log: %s\n", who, oneLine(log).c_str());
}

int runModel(const Args& args, const sweep::Settings& settings) {
    using soak::Outcome;
    const auto started = std::chrono::steady_clock::now();
    const sweep::JobKind kinds[] = {sweep::JobKind::Receipt, sweep::JobKind::CashIn, sweep::JobKind::CashOut,
                                    sweep::JobKind::Copy,    sweep::JobKind::Drawer, sweep::JobKind::DisplayX};
    std::vector<sweep::KindBaseline> baselines(std::size(kinds));
    {
        std::vector<std::thread> t;
        for (std::size_t i = 0; i < std::size(kinds); ++i)
            t.emplace_back([&, i] { baselines[i] = sweep::measureKind(kinds[i], settings); });
        for (auto& th : t) th.join();
    }
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        if (!baselines[i].ok) fail(std::string("clean run of the ") + sweep::kindName(kinds[i]) + " job: " + baselines[i].error);
        std::printf("%s job: %zu requests in a clean run (close at %d):", sweep::kindName(kinds[i]),
                    baselines[i].requests.size(), baselines[i].closeAt);
        for (const auto& e : baselines[i].requests) std::printf(" %d", e.cmd);
        std::printf("\n");
    }
    std::map<std::string, std::map<Outcome, int>> byLabel;
    std::map<Outcome, int> total;
    int notRun = 0, notStarted = 0;
    std::mutex out;

    const auto cases = modelPlan(args, baselines);
    if (!cases.empty()) {
        std::atomic<std::size_t> next{0};
        auto worker = [&] {
            for (std::size_t i; (i = next++) < cases.size();) {
                const auto c = sweep::runScenario(cases[i], settings, baselines[static_cast<std::size_t>(cases[i].kind)]);
                std::lock_guard<std::mutex> lock(out);
                if (!c.ran) {
                    ++notRun;
                    std::printf("%-6s %-40s could not run: %s\n", c.scenario.label.c_str(), c.scenario.name().c_str(), c.error.c_str());
                    std::fflush(stdout);
                    continue;
                }
                ++byLabel[c.scenario.label + " " + (c.scenario.file != sweep::FileFault::None ? sweep::fileFaultName(c.scenario.file) : sweep::kindName(c.scenario.kind))][c.outcome];
                ++total[c.outcome];
                std::printf("%-6s %-44s at %-34.34s %-22s job: %s (%s; %.0f s) | next: %s (%s)\n", c.scenario.label.c_str(),
                            c.scenario.name().c_str(), c.struck.c_str(), soak::outcomeName(c.outcome),
                            soak::outcomeName(c.jobJudged.outcome), c.jobJudged.why.c_str(), c.job.seconds,
                            soak::outcomeName(c.nextJudged.outcome), c.nextJudged.why.c_str());
                if (!c.startNote.empty()) {
                    ++notStarted;
                    std::printf("      NOT STARTED: %s\n", c.startNote.c_str());
                }
                const bool bad = !(acceptable(c.jobJudged.outcome) && acceptable(c.nextJudged.outcome));
                if (bad || args.explainAll) {
                    showLog("job", c.job.errorLog);
                    showLog("next", c.next.errorLog);
                }
                if (args.explainAll || (args.explain && bad)) {
                    sweep::CaseResult shown;
                    shown.events = c.events;
                    shown.tape = c.tape;
                    explain(shown);
                }
                std::fflush(stdout);
            }
        };
        std::vector<std::thread> workers;
        for (int w = 0; w < std::min<int>(args.parallel, static_cast<int>(cases.size())); ++w) workers.emplace_back(worker);
        for (auto& t : workers) t.join();
    }
    int randomJobs = 0;
    if (args.random) {
        const int jobs = args.jobs > 0 ? args.jobs : (args.mode == "full" ? 500 : 24);
        const std::uint64_t seed = args.seed;
        const int streams = std::max(1, std::min(args.parallel, jobs));
        std::vector<std::thread> t;
        for (int s = 0; s < streams; ++s) {
            const int share = jobs / streams + (s < jobs % streams ? 1 : 0);
            t.emplace_back([&, s, share] {
                const auto r = sweep::runRandomStream(s, seed, share, settings, baselines);
                std::lock_guard<std::mutex> lock(out);
                if (!r.error.empty()) std::printf("random stream %d: %s\n", s, r.error.c_str());
                notRun += share - static_cast<int>(r.jobs.size());
                for (const auto& j : r.jobs) {
                    ++randomJobs;
                    ++byLabel[std::string("random ") + sweep::kindName(j.kind)][j.judged.outcome];
                    ++total[j.judged.outcome];
                    std::printf("random s%d#%-3d %-10s %-36s %-22s %s (%.0f s)\n", j.stream, j.index, sweep::kindName(j.kind),
                                j.faults.c_str(), soak::outcomeName(j.judged.outcome), j.judged.why.c_str(), j.seconds);
                    if (!j.startNote.empty()) ++notStarted;
                    const bool bad = !acceptable(j.judged.outcome);
                    if (bad || args.explainAll) showLog("job", j.errorLog);
                    if (args.explainAll || (args.explain && bad)) {
                        sweep::CaseResult shown;
                        shown.events = j.events;
                        explain(shown);
                        std::printf("%s", j.tapePart.c_str());
                    }
                }
                std::fflush(stdout);
            });
        }
        for (auto& th : t) th.join();
        std::printf("random run: seed %llu, %d jobs over %d streams\n", static_cast<unsigned long long>(seed), jobs, streams);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("\n%zu cases and %d random jobs (%d could not run) in %.0f s, %d side by side, printer off for %d s (brief: %d s)\n\n",
                cases.size(), randomJobs, notRun, seconds, args.parallel, args.offSeconds, args.briefOffSeconds);
    if (notStarted)
        std::printf("kvitor did not start again in %d cases (after a kill; started once more, a broken file mended first)\n\n",
                    notStarted);
    std::printf("| dimension | cases | printed once and told | not printed and told | printed twice | lost unsaid | told wrongly |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [label, counts] : byLabel) printRow(label.c_str(), counts);
    std::printf("\n| cases | printed once and told | not printed and told | printed twice | lost unsaid | told wrongly |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    printRow(nullptr, total);
    if (notRun) return 2;
    return total[Outcome::PrintedTwice] || total[Outcome::LostUnsaid] || total[Outcome::ToldWrongly] || notStarted ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    sweep::Settings settings;
    settings.kvitor = args.kvitor;
    settings.offFor = std::chrono::seconds(args.offSeconds);
    settings.briefOffFor = std::chrono::seconds(args.briefOffSeconds);
    settings.jobTimeout = std::chrono::seconds(args.jobTimeout);
    settings.fastReceipts = args.fast;
    // Quick printing, so that the sweep fits a CI run; the line keeps its 19200 baud.
    settings.fpsimOptions = {"--processing-ms", "1", "--print-ms", "5", "--report-ms", "200",
                             "--line-ms", "1", "--feed-ms", "1", "--cut-ms", "5"};
    if (settings.kvitor.empty()) fail("no kvitor program in this build (--kvitor PATH)");
    if (args.model()) return runModel(args, settings);

    const auto started = std::chrono::steady_clock::now();
    const sweep::Baseline baseline = sweep::measure(settings);
    if (!baseline.ok) fail("clean run: " + baseline.error);
    std::printf("receipt job: %zu requests in a clean run:", baseline.requests.size());
    for (const auto& e : baseline.requests) std::printf(" %d", e.cmd);
    std::printf("\n");

    const std::vector<CaseSpec> cases = plan(args, baseline);
    std::vector<sweep::CaseResult> results(cases.size());
    std::atomic<std::size_t> nextCase{0};
    std::mutex out;
    auto worker = [&] {
        for (std::size_t i; (i = nextCase++) < cases.size();) {
            results[i] = sweep::runCase(cases[i], settings, baseline);
            const auto& c = results[i];
            std::lock_guard<std::mutex> lock(out);
            if (!c.ran) {
                std::printf("%-6s k=%-2d could not run: %s\n", sweep::faultName(c.faultPoint.fault), c.faultPoint.k, c.error.c_str());
            } else {
                std::printf("%-6s k=%-2d at %-28.28s %-22s receipt: %s (%s; %.0f s; log %s) | next: %s (%s; log %s)\n",
                            sweep::faultName(c.faultPoint.fault), c.faultPoint.k, c.struck.c_str(), soak::outcomeName(c.outcome),
                            soak::outcomeName(c.receipt.outcome), c.receipt.why.c_str(), c.receipt.seconds,
                            oneLine(c.receipt.errorLog).c_str(), soak::outcomeName(c.next.outcome), c.next.why.c_str(),
                            oneLine(c.next.errorLog).c_str());
                if (args.explainAll || (args.explain && !(acceptable(c.receipt.outcome) && acceptable(c.next.outcome))))
                    explain(c);
            }
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < std::min<int>(args.parallel, static_cast<int>(cases.size())); ++w) workers.emplace_back(worker);
    for (auto& t : workers) t.join();

    using soak::Outcome;
    const Outcome order[] = {Outcome::PrintedOnceAndTold, Outcome::NotPrintedAndTold, Outcome::PrintedTwice,
                             Outcome::LostUnsaid, Outcome::ToldWrongly};
    std::map<Fault, std::map<Outcome, int>> byFault;
    std::map<Outcome, int> total;
    int notRun = 0;
    for (const auto& c : results) {
        if (!c.ran) {
            ++notRun;
            continue;
        }
        ++byFault[c.faultPoint.fault][c.outcome];
        ++total[c.outcome];
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("\n%zu cases (%d could not run) in %.0f s, %d side by side, printer off for %d s (brief: %d s)\n\n",
                cases.size(), notRun, seconds, args.parallel, args.offSeconds, args.briefOffSeconds);
    std::printf("| fault | cases | printed once and told | not printed and told | printed twice | lost unsaid | told wrongly |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (Fault fault : sweep::kFaults) {
        if (!byFault.count(fault)) continue;
        const auto& counts = byFault.at(fault);
        int n = 0;
        for (const auto& [o, count] : counts) n += count;
        std::printf("| %s | %d", sweep::faultName(fault), n);
        for (Outcome o : order) std::printf(" | %d", counts.count(o) ? counts.at(o) : 0);
        std::printf(" |\n");
    }
    std::printf("\n| cases | printed once and told | not printed and told | printed twice | lost unsaid | told wrongly |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| %zu", cases.size() - static_cast<std::size_t>(notRun));
    for (Outcome o : order) std::printf(" | %d", total[o]);
    std::printf(" |\n");
    if (notRun) return 2;
    return total[Outcome::PrintedTwice] || total[Outcome::LostUnsaid] || total[Outcome::ToldWrongly] ? 1 : 0;
}
