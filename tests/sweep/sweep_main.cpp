// The fault-point sweep: a receipt job of N printer requests through the
// real kvitor program against the virtual printer, struck at every request
// k = 1..N by each fault (the printer silent from k, the reply to k lost, a
// power cut at k, kvitor killed at k and started again), each followed by
// the sales program's next job. Each case gets its own printer and kvitor,
// so cases run side by side.
//
//   kvitor_sweep [--full | --short | --cases LIST] [--faults LIST] [--parallel P]
//                [--off-seconds S] [--brief-off-seconds S] [--job-timeout S]
//                [--kvitor PATH] [--explain | --explain-all]
//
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
// The last line is a Markdown table row: cases, printed once and told, not
// printed and told, printed twice, lost unsaid, told wrongly. The exit status
// is 1 when any of the last three is not 0, 2 when the sweep could not run.
#include "fault_case.h"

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
    std::string kvitor = KVITOR_EXECUTABLE;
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
        else if (arg == "--explain") a.explain = true;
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

} // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    sweep::Settings settings;
    settings.kvitor = args.kvitor;
    settings.offFor = std::chrono::seconds(args.offSeconds);
    settings.briefOffFor = std::chrono::seconds(args.briefOffSeconds);
    settings.jobTimeout = std::chrono::seconds(args.jobTimeout);
    // Quick printing, so that the sweep fits a CI run; the line keeps its 19200 baud.
    settings.fpsimOptions = {"--processing-ms", "1", "--print-ms", "5", "--report-ms", "200",
                             "--line-ms", "1", "--feed-ms", "1", "--cut-ms", "5"};
    if (settings.kvitor.empty()) fail("no kvitor program in this build (--kvitor PATH)");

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
