// Fault soak: varied jobs, one after another, through a running kvitor
// against the virtual printer with faults on the line and in the printer,
// some of them aimed at a receipt's payments and close.
//
//   kvitor_soak [--short | --long] [--jobs N] [--seed S] [--engine] [--kvitor PATH] [--verbose] [--explain] [--fast]
//
// --fast runs kvitor with FAST=1 (receipts with only the commands the printer needs).
//
// --short (the default, run by ctest) and --long (a few hundred jobs and
// more faults, for a person) set the number of jobs; --engine drives the job
// engine in this process instead of the kvitor program; --explain lists the
// printer events of every job that did not come out correct. Every job's printer
// events are compared with what the job asked for. The last line is a
// Markdown table; the exit status is 1 when a receipt was printed twice or a
// job went wrong without a word in error.log.
#include "job_check.h"
#include "job_model.h"
#include "rig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Args {
    int jobs = 60;
    std::uint64_t seed = 20261222;
    bool engine = false;
    bool verbose = false;
    bool explain = false;
    bool fast = false; // FAST=1
    std::string kvitor = KVITOR_EXECUTABLE;
};

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--short") a.jobs = 60;
        else if (arg == "--long") a.jobs = 300;
        else if (arg == "--jobs") a.jobs = std::atoi(value().c_str());
        else if (arg == "--seed") a.seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--engine") a.engine = true;
        else if (arg == "--kvitor") a.kvitor = value();
        else if (arg == "--verbose") a.verbose = true;
        else if (arg == "--explain") a.explain = true;
        else if (arg == "--fast") a.fast = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return a;
}

// A fault aimed at a receipt's payments or close: an fpsim rule that strikes
// the job's next request with that command code, and for a silent printer
// the time after which it is switched on again (counted from the job's file
// put in place).
struct Strike {
    const char* rule;
    std::chrono::seconds onAfter{0}; // 0: not switched off
};
const Strike kStrikes[] = {
    {"drop cmd 53"},        // the reply to the first payment lost
    {"damage cmd 56"},      // the reply to the close damaged
    {"off cmd 56", 8s},     // silent from the close on, back within kvitor's repeats
    {"off cmd 53", 22s},    // silent from the first payment on, longer than kvitor waits
    {"drop cmd 56"},        // the reply to the close lost
    {"power cmd 53", 8s},   // the power fails after the first payment, on again within kvitor's repeats
    {"off cmd 56", 22s},    // silent from the close on, longer than kvitor waits
    {"power cmd 56", 22s},  // the power fails after the close, on again after kvitor gave up repeating
};

// When each fault of the run strikes, by job number. The printer is
// switched off, and the paper runs out, in the middle of a receipt job;
// NAK bursts of 1 to 3 come every 13 jobs; the strikes at payments and
// closes are spread over the run.
struct FaultPlan {
    std::map<int, int> nakBursts; // job, NAKs in a row
    int off1 = 0, off2 = 0;
    int paperOut = 0;
    std::map<int, Strike> strikes; // job, its strike
};

int receiptJobFrom(const std::vector<soak::SoakJob>& jobs, std::size_t from, std::size_t minArticles,
                   const std::set<int>& taken) {
    for (std::size_t i = from; i < jobs.size(); ++i)
        if (jobs[i].articles.size() >= minArticles && !taken.count(jobs[i].index)) return jobs[i].index;
    return 0;
}

FaultPlan planFor(const std::vector<soak::SoakJob>& jobs) {
    FaultPlan p;
    std::set<int> taken;
    const std::size_t n = jobs.size();
    p.off1 = receiptJobFrom(jobs, n / 4, 3, taken);
    taken.insert(p.off1);
    p.paperOut = receiptJobFrom(jobs, n / 2, 8, taken);
    taken.insert(p.paperOut);
    p.off2 = receiptJobFrom(jobs, (n * 2) / 3, 3, taken);
    taken.insert(p.off2);
    for (int j = 7; j <= static_cast<int>(n); j += 13) {
        if (!taken.count(j) && !taken.count(j - 1)) p.nakBursts[j] = 1 + (j % 3);
    }
    for (const auto& [job, naks] : p.nakBursts) taken.insert(job);
    const std::size_t strikes = std::size(kStrikes);
    for (std::size_t s = 0; s < strikes; ++s) {
        const int job = receiptJobFrom(jobs, n * (2 * s + 1) / (2 * strikes), 1, taken);
        if (job == 0) continue;
        taken.insert(job);
        p.strikes[job] = kStrikes[s];
    }
    return p;
}

} // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    soak::RigOptions options;
    options.program = args.engine ? soak::Program::Engine : soak::Program::Real;
    options.kvitorExecutable = args.kvitor;
    options.fastReceipts = args.fast;
    // Quicker printing than the real mechanism, so that a few hundred jobs fit
    // a CI run; reports still take long enough for the printer to send SYN.
    options.fpsimOptions = {"--seed", std::to_string(args.seed), "--processing-ms", "1", "--print-ms", "5",
                            "--report-ms", "200", "--line-ms", "1", "--feed-ms", "1", "--cut-ms", "5"};
    soak::Rig rig(options);
    if (!rig.start()) {
        std::fprintf(stderr, "soak: %s\n", rig.error().c_str());
        return 2;
    }
    rig.newEvents(); // start-up requests belong to no job

    // Shares of damaged and lost replies for the whole run; a strike at a
    // payment or close replaces its kind's share for the job it strikes.
    rig.printer().control("seed " + std::to_string(args.seed));
    const auto shares = [&rig] {
        rig.printer().control("damage 3%");
        rig.printer().control("drop 0.15%");
    };
    shares();

    soak::JobGenerator generator(args.seed);
    std::vector<soak::SoakJob> jobs;
    for (int i = 1; i <= args.jobs; ++i) jobs.push_back(generator.next(i));
    const FaultPlan plan = planFor(jobs);
    soak::Ledger ledger;
    std::map<soak::Verdict, int> counts;
    std::map<std::string, int> faultsSeen;
    std::thread powerHand, paperHand;
    long commands = 0;
    const auto started = std::chrono::steady_clock::now();

    for (int i = 1; i <= args.jobs; ++i) {
        const soak::SoakJob& job = jobs[static_cast<std::size_t>(i - 1)];
        if (plan.nakBursts.count(i)) rig.printer().control("nak " + std::to_string(plan.nakBursts.at(i)));
        if (i == plan.off1 || i == plan.off2) {
            // Switched off a few requests into the receipt: the first time on
            // again after 8 s, within kvitor's repeats; the second time after
            // 20 s, longer than kvitor waits, so the job fails and the next
            // job finds the receipt open.
            rig.printer().control(i == plan.off1 ? "off 4" : "off 9");
            const auto offFor = i == plan.off1 ? 8s : 20s;
            if (powerHand.joinable()) powerHand.join();
            powerHand = std::thread([&rig, offFor] {
                std::this_thread::sleep_for(offFor);
                rig.printer().control("on");
            });
        }

        std::thread strikeHand;
        const auto strike = plan.strikes.find(i);
        if (strike != plan.strikes.end()) {
            // An earlier switch-off is over first: its "on" would disarm this strike.
            if (powerHand.joinable()) powerHand.join();
            rig.printer().control(strike->second.rule);
            if (strike->second.onAfter.count() > 0) {
                strikeHand = std::thread([&rig, offFor = strike->second.onAfter] {
                    std::this_thread::sleep_for(offFor);
                    rig.printer().control("on");
                });
            }
        }

        if (!rig.submit(job.fileText())) {
            std::fprintf(stderr, "soak: cannot write the data file\n");
            return 2;
        }
        if (i == plan.paperOut) {
            // The paper runs out while the long receipt is being printed.
            if (paperHand.joinable()) paperHand.join();
            // A receipt it stops waits for paper: the paper is put back a
            // while later, as an operator does, and the receipt goes on.
            paperHand = std::thread([&rig] {
                std::this_thread::sleep_for(1500ms);
                rig.printer().control("paper out");
                std::this_thread::sleep_for(12s);
                rig.printer().control("paper in");
            });
        }
        const bool deleted = rig.waitDeleted(180s);
        if (strike != plan.strikes.end()) {
            // A strike that found no request of its code is not left armed for a later job.
            if (strikeHand.joinable()) strikeHand.join();
            rig.printer().control("on");
            shares();
        }
        if (!job.service.empty() && job.service.front() == 'O') rig.waitTicks(2);
        const auto window = rig.newEvents();
        if (i == plan.paperOut) paperHand.join();
        commands += static_cast<long>(window.size());
        for (const auto& e : window)
            if (!e.fault.empty()) ++faultsSeen[e.fault];

        const std::string log = rig.errorLog();
        soak::Judgement j = ledger.judge(job, window, log);
        if (!deleted) {
            j.verdict = soak::Verdict::LostSilently;
            j.why = "data file not deleted within 180 s; " + j.why;
        }
        ++counts[j.verdict];
        if (j.verdict != soak::Verdict::Correct || args.verbose) {
            std::string shown = log;
            for (auto& c : shown)
                if (c == '\r' || c == '\n') c = ' ';
            std::printf("%-28s %s | %s | error.log: %s\n", soak::verdictName(j.verdict), job.summary().c_str(),
                        j.why.c_str(), shown.c_str());
            if (args.explain && j.verdict != soak::Verdict::Correct) {
                for (const auto& e : window)
                    std::printf("    %3d %-9s %-7s %-14s %s -> %s\n", e.cmd, e.outcome.c_str(), e.fault.c_str(),
                                e.status.c_str(), e.data.c_str(), e.reply.c_str());
            }
            std::fflush(stdout);
        }
        if (!rig.kvitorRunning()) {
            std::fprintf(stderr, "soak: kvitor ended during job %d\n", i);
            ++counts[soak::Verdict::LostSilently];
            break;
        }
    }
    if (powerHand.joinable()) powerHand.join();
    if (paperHand.joinable()) paperHand.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rig.stop();

    std::printf("\nfaults seen on the line:");
    for (const auto& [name, n] : faultsSeen) std::printf(" %s %d,", name.c_str(), n);
    std::printf(" printer off in jobs %d and %d, paper out in job %d, NAK bursts in %zu jobs,", plan.off1, plan.off2,
                plan.paperOut, plan.nakBursts.size());
    std::printf(" at payments and closes:");
    for (const auto& [job, strike] : plan.strikes)
        std::printf(" %s%s in job %d,", strike.rule, strike.onAfter.count() ? " (then on)" : "", job);
    std::printf(" in all %ld printer requests in %.0f s (%s)\n", commands, seconds,
                args.engine ? "engine in process" : "kvitor program");
    std::printf("receipts of failed jobs completed by a later job's clean-up: %d\n\n", ledger.completedLater());
    std::printf("| jobs | printed exactly once and correct | refused or failed, with a line in error.log | "
                "printed twice | lost without a word | wrong without a word | printed but told failed |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| %d | %d | %d | %d | %d | %d | %d |\n", args.jobs, counts[soak::Verdict::Correct],
                counts[soak::Verdict::FailedWithLine], counts[soak::Verdict::PrintedTwice],
                counts[soak::Verdict::LostSilently], counts[soak::Verdict::WrongSilently],
                counts[soak::Verdict::ToldWrongly]);
    const bool bad = counts[soak::Verdict::PrintedTwice] || counts[soak::Verdict::LostSilently] ||
                     counts[soak::Verdict::WrongSilently] || counts[soak::Verdict::ToldWrongly];
    return bad ? 1 : 0;
}
