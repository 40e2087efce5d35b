// Load and resources of the kvitor program: many clean jobs in a row, and
// what kvitor costs while it waits for a job.
//
//   kvitor_load [--jobs N] [--idle-seconds S] [--kvitor PATH] [--memory-not-judged]
//
// Every job must be carried out exactly as asked. kvitor's resident memory
// (VmRSS) and open file descriptors are taken after the first ten jobs and
// after the last; they must agree (memory within a small allowance for the
// allocator, descriptors exactly). Idle: over S seconds without a job, the
// system calls (strace -c -f, when strace is installed) and the CPU time
// (/proc/PID/stat). Prints a Markdown table; exit status 1 when a job went
// wrong or a resource grew. --memory-not-judged (kvitor built with the
// address sanitizer, whose allocator holds freed memory back) still prints
// the memory figures but does not judge them.
#include "job_check.h"
#include "job_model.h"
#include "rig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct IdleCost {
    bool traced = false;
    long calls = 0;       // every system call of every thread
    long lookups = 0;     // stat-like calls: the data file's directory look-ups
    long cpuTicks = 0;    // user + system
    double seconds = 0;
    std::string byName; // "newfstatat 20, poll 10, ..."
};

// Runs strace -c -f on the process for `seconds` and sums its table.
bool traceCalls(pid_t pid, int seconds, const std::string& out, IdleCost& cost) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) return false;
    const std::string cmd = "timeout -s INT " + std::to_string(seconds) + " strace -c -f -q -p " +
                            std::to_string(pid) + " -o " + out + " >/dev/null 2>&1";
    std::system(cmd.c_str());
    std::ifstream in(out);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        double pct = 0, secs = 0;
        long usecs = 0, calls = 0;
        std::string name, errors;
        if (!(s >> pct >> secs >> usecs >> calls)) continue;
        std::string rest;
        std::getline(s, rest);
        std::istringstream r(rest);
        std::string a, b;
        r >> a >> b;
        name = b.empty() ? a : b; // the errors column is empty for most calls
        if (name == "total") continue;
        any = true;
        cost.calls += calls;
        cost.byName += (cost.byName.empty() ? "" : ", ") + name + " " + std::to_string(calls);
        if (name == "stat" || name == "newfstatat" || name == "statx" || name == "lstat" || name == "access" ||
            name == "faccessat" || name == "faccessat2")
            cost.lookups += calls;
    }
    return any;
}

} // namespace

int main(int argc, char** argv) {
    int jobs = 1000;
    int idleSeconds = 10;
    std::string kvitor = KVITOR_EXECUTABLE;
    bool judgeMemory = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--jobs" && i + 1 < argc) jobs = std::atoi(argv[++i]);
        else if (a == "--idle-seconds" && i + 1 < argc) idleSeconds = std::atoi(argv[++i]);
        else if (a == "--kvitor" && i + 1 < argc) kvitor = argv[++i];
        else if (a == "--memory-not-judged") judgeMemory = false;
        else {
            std::fprintf(stderr, "usage: kvitor_load [--jobs N] [--idle-seconds S] [--kvitor PATH] [--memory-not-judged]\n");
            return 2;
        }
    }
    soak::RigOptions options;
    options.program = soak::Program::Real;
    options.kvitorExecutable = kvitor;
    options.fpsimOptions = {"--processing-ms", "1", "--print-ms", "5", "--report-ms", "20",
                            "--line-ms", "1", "--feed-ms", "1", "--cut-ms", "5"};
    soak::Rig rig(options);
    if (!rig.start()) {
        std::fprintf(stderr, "kvitor_load: %s\n", rig.error().c_str());
        return 2;
    }
    const pid_t pid = rig.kvitorPid();
    rig.newEvents();

    // Idle: no data file.
    IdleCost idle;
    idle.seconds = idleSeconds;
    const long ticksBefore = soak::cpuTicks(pid);
    const auto idleStart = std::chrono::steady_clock::now();
    idle.traced = traceCalls(pid, idleSeconds, rig.folder() + "/../strace.txt", idle);
    if (!idle.traced) std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    idle.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
    idle.cpuTicks = soak::cpuTicks(pid) - ticksBefore;
    const long idleRequests = static_cast<long>(rig.newEvents().size());

    soak::JobGenerator generator(4242);
    soak::Ledger ledger;
    int correct = 0;
    long rss10 = 0, rssEnd = 0;
    int fds10 = 0, fdsEnd = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= jobs; ++i) {
        const soak::SoakJob job = generator.clean(i);
        if (!rig.submit(job.fileText()) || !rig.waitDeleted(60s)) {
            std::fprintf(stderr, "job %d: not taken within 60 s\n", i);
            break;
        }
        const soak::Judgement j = ledger.judge(job, rig.newEvents(), rig.errorLog());
        if (j.verdict == soak::Verdict::Correct) ++correct;
        else std::printf("job %d: %s: %s\n", i, soak::verdictName(j.verdict), j.why.c_str());
        if (i == std::min(10, jobs)) {
            rss10 = soak::residentKb(pid);
            fds10 = soak::openFiles(pid);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rssEnd = soak::residentKb(pid);
    fdsEnd = soak::openFiles(pid);
    rig.stop();

    const long hz = sysconf(_SC_CLK_TCK);
    const double cpuPercent = 100.0 * static_cast<double>(idle.cpuTicks) / static_cast<double>(hz) / idle.seconds;
    // The allocator may keep a few pages more; a leak of even 1 kB a job shows as far more.
    const long rssAllowanceKb = 1024;
    const bool memoryOk = !judgeMemory || rssEnd - rss10 <= rssAllowanceKb;
    const bool filesOk = fdsEnd == fds10;

    std::printf("\n%d jobs in %.0f s (%.2f s a job; each job's rename wakes kvitor)\n\n", jobs, seconds, seconds / jobs);
    std::printf("| measure | value |\n|---|---:|\n");
    std::printf("| clean jobs carried out exactly as asked | %d of %d |\n", correct, jobs);
    std::printf("| resident memory after 10 jobs / after %d (kB) | %ld / %ld |\n", jobs, rss10, rssEnd);
    std::printf("| open file descriptors after 10 jobs / after %d | %d / %d |\n", jobs, fds10, fdsEnd);
    if (idle.traced) {
        std::printf("| idle: system calls a second (all threads) | %.1f |\n", idle.calls / idle.seconds);
        std::printf("| idle: data file look-ups a second (stat calls) | %.1f |\n", idle.lookups / idle.seconds);
        std::printf("| idle: system calls in %.0f s, by name | %s |\n", idle.seconds, idle.byName.c_str());
    } else {
        std::printf("| idle: system calls | strace not installed |\n");
    }
    std::printf("| idle: CPU time (%% of one core) | %.2f |\n", cpuPercent);
    std::printf("| idle: printer requests | %ld |\n", idleRequests);
    return (correct == jobs && memoryOk && filesOk && idleRequests == 0) ? 0 : 1;
}
