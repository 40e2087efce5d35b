// How long a job takes from the moment the sales program renames its file
// into place until kvitor has deleted it, measured on the running program
// against the virtual printer at 19200 baud.
//
//   kvitor_latency [--rounds N] [--sizes 1,10,99] [--fast | --both] [--wine KVITOR.EXE KASALINK.DLL]
//
// For receipts of 1 and 10 articles (by default; --sizes), each paid in
// cash, N rounds each after a first round that programs the articles, each
// round at new prices, it prints for the default command series (or with
// FAST=1 in kvitor.ini: --fast; both, side by side: --both):
//   wire:  the time over the wire time of the job's bytes (fpsim --zero-time:
//          the printer answers at once, so only the line and kvitor count);
//   work:  the time over the wire time plus the printer's working time
//          (fpsim's default model of lines, feeds and cuts; SYN bytes sent
//          while it works are not counted twice);
//   alone: the same time over the printer's working time alone, what the
//          printing itself needs;
// and the commands and wire bytes of a receipt. 1.0 would be a program that
// never waits for anything but the line and the printer. The median of the
// rounds is the figure (of at least 3 rounds for a receipt above 50 articles,
// a third of N).
//
// Without --wine it runs the Linux kvitor (Qt, offscreen). With --wine it
// runs kvitor.exe under wine in $WINEPREFIX with COM1 mapped to fpsim; the
// caller provides the display (bench/latency/latency-wine.sh).
#include "event_log.h"
#include "fpsim_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kBaud = 19200.0;

struct Setup {
    int rounds = 9;
    std::vector<int> sizes = {1, 10};
    std::vector<bool> modes = {false}; // FAST=1 or not
    bool verbose = false;
    bool wine = false;
    std::string exe = KVITOR_EXECUTABLE;
    std::string library = KASALINK_LIBRARY;
};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Code page 1251 ("Код Windows" on), CR LF; the same articles every round,
// at prices that change every round (the default series reprices every
// article anyway; with FAST=1 this is the most it sends).
std::string receipt(int articles, int round) {
    std::string job;
    for (int i = 1; i <= articles; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "G;%s;ARTICLE %02d;%d;%d.%02d;0;0;%d\r\n", i % 2 ? "\xC0" : "\xC1", i,
                      1 + i % 3, 2 + i, (10 + i + round * 7) % 100, 300 + i);
        job += line;
    }
    return job + "I;;P;;\r\n";
}

// SYN bytes fpsim sent while a command worked: one at every 60 ms before its end.
long synBytes(long workMs) { return workMs > 0 ? (workMs - 1) / 60 : 0; }

long number(const fpsim::Event& e, const char* key) {
    auto it = e.values.find(key);
    return it == e.values.end() ? 0 : std::atol(it->second.c_str());
}

// kvitor (or kvitor.exe under wine) in a folder of its own with kvitor.ini.
class Program {
public:
    Program(const Setup& setup, const std::string& dir, const std::string& port, bool fast)
        : setup_(setup), dir_(dir) {
        app_ = dir + "/app";
        fs::create_directories(app_);
        fs::create_directories(dir + "/run");
        fs::permissions(dir + "/run", fs::perms::owner_all);
        const std::string exeName = setup.wine ? "kvitor.exe" : "kvitor";
        fs::copy_file(setup.exe, app_ + "/" + exeName, fs::copy_options::overwrite_existing);
        fs::copy_file(setup.library, app_ + "/" + fs::path(setup.library).filename().string(),
                      fs::copy_options::overwrite_existing);
        const std::string dataFile = setup.wine ? "Z:" + winPath(app_) + "\\out.txt" : app_ + "/out.txt";
        writeFile(app_ + "/kvitor.ini",
                  "[INIT]\r\nPORT=" + port + "\r\nDATAFILE=" + dataFile + "\r\nWIN=1\r\nST=0\r\n" +
                      (fast ? "FAST=1\r\n" : ""));
    }
    ~Program() { stop(); }

    const std::string& folder() const { return app_; }

    bool start() {
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            const int log = open((dir_ + "/kvitor.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (chdir(app_.c_str()) != 0) _exit(126);
            if (setup_.wine) {
                execlp("wine", "wine", "kvitor.exe", static_cast<char*>(nullptr));
            } else {
                setenv("QT_QPA_PLATFORM", "offscreen", 1);
                setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
                execl((app_ + "/kvitor").c_str(), "kvitor", static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        return true;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        // kvitor.exe runs on in the prefix's wine processes; they go with the prefix.
        if (setup_.wine) std::system("wineserver -k >/dev/null 2>&1");
    }

    std::string log() const { return readFile(dir_ + "/kvitor.log"); }

private:
    static std::string winPath(std::string p) {
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    }
    const Setup& setup_;
    std::string dir_;
    std::string app_;
    pid_t pid_ = -1;
};

// Waits for the deletion of the data file through inotify, so that the
// moment is taken as the file goes, not at the next look.
class DeletionWatch {
public:
    explicit DeletionWatch(const std::string& folder) {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_DELETE);
    }
    ~DeletionWatch() {
        if (fd_ >= 0) close(fd_);
    }
    void drain() {
        char buf[4096];
        while (read(fd_, buf, sizeof buf) > 0) {
        }
    }
    // The moment out.txt was deleted, or nothing after the timeout.
    bool wait(Clock::time_point& when, std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        alignas(inotify_event) char buf[4096];
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
            const Clock::time_point now = Clock::now();
            const ssize_t n = read(fd_, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->len > 0 && std::strcmp(e->name, "out.txt") == 0) {
                    when = now;
                    return true;
                }
            }
        }
        return false;
    }

private:
    int fd_ = -1;
};

struct Round {
    double seconds = 0, wire = 0, work = 0;
    long commands = 0, bytes = 0; // requests, and the bytes both ways without SYN
    double ratio() const { return seconds / (wire + work); }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Makes COM1 of the wine prefix lead to the printer's pseudo-terminal.
bool mapCom1(const std::string& slave) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix) return false;
    const std::string cmd = "wine reg add 'HKLM\\Software\\Wine\\Ports' /v COM1 /d '" + slave + "' /f >/dev/null 2>&1";
    std::system(cmd.c_str());
    const std::string link = std::string(prefix) + "/dosdevices/com1";
    unlink(link.c_str());
    return symlink(slave.c_str(), link.c_str()) == 0;
}

// One kvitor against one fpsim: the rounds of both receipts. False when it
// could not be run.
bool measure(const Setup& setup, bool fast, bool withWork, std::vector<std::vector<Round>>& bySize,
             std::string& error) {
    bySize.assign(setup.sizes.size(), {});
    fpsim::FpsimProcess printer(withWork ? std::vector<std::string>{} : std::vector<std::string>{"--zero-time"});
    if (!printer.start()) {
        error = "fpsim did not start: " + printer.error();
        return false;
    }
    std::string port = printer.slavePath();
    if (setup.wine) {
        if (!mapCom1(port)) {
            error = "cannot map COM1 in $WINEPREFIX";
            return false;
        }
        port = "COM1";
    }
    Program kvitor(setup, printer.dir() + "/kvitor", port, fast);
    if (!kvitor.start()) {
        error = "cannot start kvitor";
        return false;
    }
    // Polling once the tax rates are read: Timer1 is switched on right after.
    const auto ready = Clock::now() + std::chrono::seconds(60);
    bool polling = false;
    while (!polling && Clock::now() < ready) {
        for (const auto& e : printer.events()) polling = polling || e.cmd == 97;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!polling) {
        error = "kvitor did not start polling: " + kvitor.log();
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const std::string dataFile = kvitor.folder() + "/out.txt";
    const std::string temp = kvitor.folder() + "/out.tmp";
    DeletionWatch watch(kvitor.folder());
    for (size_t s = 0; s < setup.sizes.size(); ++s) {
        const int articles = setup.sizes[s];
        const int rounds = articles > 50 ? std::max(3, setup.rounds / 3) : setup.rounds;
        for (int round = 0; round <= rounds; ++round) {
            const size_t mark = printer.events().size();
            writeFile(temp, receipt(articles, round));
            watch.drain();
            const Clock::time_point start = Clock::now();
            fs::rename(temp, dataFile);
            Clock::time_point deleted;
            if (!watch.wait(deleted, std::chrono::seconds(60))) {
                error = "a job was not taken within 60 s: " + kvitor.log();
                return false;
            }
            // Every request is logged before its reply goes out.
            const std::vector<fpsim::Event> events = printer.events();
            Round r;
            r.seconds = std::chrono::duration<double>(deleted - start).count();
            for (size_t i = mark; i < events.size(); ++i) {
                const long work = number(events[i], "processing_ms");
                const long bytes = events[i].wireBytesIn + events[i].wireBytesOut - synBytes(work);
                r.wire += static_cast<double>(bytes) * 10.0 / kBaud;
                r.work += work / 1000.0;
                r.bytes += bytes;
                ++r.commands;
            }
            // The first round programs the articles: not counted.
            if (round > 0) bySize[s].push_back(r);
            if (setup.verbose) {
                const long long renamed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count() -
                                          static_cast<long long>(
                                              std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                std::printf("  round %d, %d articles%s: %.3f s, wire %.3f s, work %.3f s, %zu requests, first %s "
                            "(renamed at %lld ms)\n",
                            round, articles, withWork ? ", work" : "", r.seconds, r.wire, r.work, events.size() - mark,
                            events.size() > mark ? events[mark].time.c_str() : "-", renamed);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    kvitor.stop();
    return true;
}

// One line a size: "wire 10 articles: ratio ..." (the zero-time run), then
// "work 10 articles: ratio ..., alone ..." (the working printer's run).
void report(const Setup& setup, const char* mode, const std::vector<std::vector<Round>>& bySize, bool withWork) {
    for (size_t s = 0; s < bySize.size(); ++s) {
        std::vector<double> ratios, alone, seconds, wire, work, commands, bytes;
        for (const Round& r : bySize[s]) {
            ratios.push_back(r.ratio());
            alone.push_back(r.work > 0 ? r.seconds / r.work : 0);
            seconds.push_back(r.seconds);
            wire.push_back(r.wire);
            work.push_back(r.work);
            commands.push_back(static_cast<double>(r.commands));
            bytes.push_back(static_cast<double>(r.bytes));
        }
        if (!withWork) {
            // The zero-time run: the time over the wire time alone.
            ratios.clear();
            for (const Round& r : bySize[s]) ratios.push_back(r.seconds / r.wire);
        }
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        const int n = setup.sizes[s];
        char name[32];
        std::snprintf(name, sizeof name, "%d article%s", n, n == 1 ? "" : "s");
        std::printf("  %s %s: ratio %.3f (%.3f to %.3f over %zu rounds); %.3f s from rename to deletion, wire %.3f s, "
                    "%.0f commands, %.0f bytes",
                    mode, name, median(ratios), ratios.empty() ? 0 : *lo, ratios.empty() ? 0 : *hi, ratios.size(),
                    median(seconds), median(wire), median(commands), median(bytes));
        if (withWork) std::printf(", printer's work %.3f s, alone %.3f", median(work), median(alone));
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    Setup setup;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) setup.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--sizes" && i + 1 < argc) {
            setup.sizes.clear();
            for (const char* p = argv[++i]; *p;) {
                const int n = std::atoi(p);
                if (n < 1 || n > 99) {
                    std::fprintf(stderr, "kvitor_latency: sizes are 1 to 99 articles\n");
                    return 2;
                }
                setup.sizes.push_back(n);
                while (*p && *p != ',') ++p;
                if (*p == ',') ++p;
            }
        } else if (a == "--fast") setup.modes = {true};
        else if (a == "--both") setup.modes = {false, true};
        else if (a == "--verbose") setup.verbose = true;
        else if (a == "--wine" && i + 2 < argc) {
            setup.wine = true;
            setup.exe = argv[++i];
            setup.library = argv[++i];
        } else {
            std::fprintf(stderr, "usage: kvitor_latency [--rounds N] [--sizes 1,10,99] [--fast | --both] [--verbose] "
                                 "[--wine KVITOR.EXE KASALINK.DLL]\n");
            return 2;
        }
    }
    std::printf("kvitor_latency: %s, rename into place to deletion, median of %d rounds at 19200 baud (goal 1.05 or less)\n",
                setup.wine ? "kvitor.exe under wine" : "Linux kvitor", setup.rounds);
    for (const bool fast : setup.modes) {
        std::vector<std::vector<Round>> wire, work;
        std::string error;
        if (!measure(setup, fast, false, wire, error) || !measure(setup, fast, true, work, error)) {
            std::fprintf(stderr, "kvitor_latency: %s\n", error.c_str());
            return 1;
        }
        std::printf(" %s\n", fast ? "FAST=1" : "default");
        report(setup, "wire", wire, false);
        report(setup, "work", work, true);
        std::fflush(stdout);
    }
    return 0;
}
