/*
 * Runs a virtual printer and kvitor against each other in a run folder of their own, with kvitor
 * either as a child process or as its engine on a thread of this process. start() brings up the
 * printer first, because both variants need its slave path, and then kvitor. submit() and
 * writeInPlace() put data files in place, the wait methods follow kvitor's progress, and
 * newEvents() hands over what the printer has logged since the previous call. stop() ends kvitor
 * before the printer, and the destructor calls it before removing the folder. Engine rigs use the
 * one Engine::instance() of the process, while real ones share just the lock around copies and
 * forks.
 */
#include "rig.h"

#include "engine.h"
#include "engine_host.h"
#include "kasalink.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace soak {
namespace {

// What the engine needs of kvitor's windows, without windows.
class HeadlessHost : public kvitor::EngineHost {
public:
    // Set before the engine is given this host and before the tick thread starts, so no lock
    // guards it.
    std::string dataFile;
    std::string dataFileText() const override { return dataFile; }
    bool windowsCodePage() const override { return true; }
    bool pricesWithoutVat() const override { return false; }
    bool trayActive() const override { return true; }
    void showMainWindow() override {}
    void hideMainWindow() override {}
    void setPollingTimer(bool) override {}
    void showDialog(kvitor::DialogMode) override {}
};

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may be written only now and a full disk
    // would show up here.
    out.close();
    return !out.fail();
}

// A file that cannot be opened reads as an empty string, just like an empty one.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rigs may run side by side in threads of one process. A child forked while
// another rig's copy of kvitor is open for writing would hold it open, and
// starting that copy would fail (ETXTBSY): copies and forks take turns.
std::mutex g_forkTurn;

// Copies a program, its descriptors closed on exec.
bool copyProgram(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // The execute bits matter: the copy is started with execl().
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool ok = out >= 0;
    char buf[1 << 16];
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            // An interrupted read leaves ok true and is tried again; another error ends the loop
            // with ok false.
            ok = errno == EINTR;
            continue;
        }
        // write() may take fewer bytes than offered, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) ok = errno == EINTR;
            else done += w;
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    return ok;
}

// atol() skips the blanks after the key and stops at the unit: "VmRSS:   5120 kB" gives 5120. The
// result is -1 when the process is gone or has no such field.
long statusField(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    }
    return -1;
}

} // namespace

// The tick thread works through a plain pointer to this object, so the object must outlive it:
// stop() joins the thread before the rig lets go of engine_. The two atomics are what both threads
// touch while it runs.
struct Rig::EngineThread {
    HeadlessHost host;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<long> ticks{0};
};

std::string makeRunDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminator. The folder comes out with mode 0700.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

long residentKb(pid_t pid) { return statusField(pid, "VmRSS:"); }

// When the process counts itself, as with an engine rig, the descriptor opened to list the folder
// is included. An unreadable folder gives 0.
int openFiles(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

// User plus system time of the whole process in clock ticks, sysconf(_SC_CLK_TCK) to the second,
// or -1 when the process is gone.
long cpuTicks(pid_t pid) {
    const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    // Fields after the command name in parentheses; utime and stime are the 14th and 15th.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // The name may itself hold spaces and parentheses, hence the search for the last one. Two
    // characters further on starts field 3, the state, which is why the count below begins at 3.
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

Rig::Rig(RigOptions options) : options_(std::move(options)) {}

Rig::~Rig() {
    stop();
    if (!runDir_.empty() && !std::getenv("SOAK_KEEP_DIR")) {
        std::error_code ec;
        // start() may have made the folder read-only, and without the write permission its entries
        // could not be removed.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(runDir_, ec);
    }
}

bool Rig::start() {
    runDir_ = makeRunDir("kvitor-rig");
    if (runDir_.empty()) {
        error_ = "cannot create a run folder";
        return false;
    }
    folder_ = runDir_ + "/shop";
    fs::create_directories(folder_);
    printer_ = std::make_unique<fpsim::FpsimProcess>(options_.fpsimOptions);
    bool printerStarted = false;
    {
        std::lock_guard<std::mutex> turn(g_forkTurn);
        printerStarted = printer_->start();
    }
    if (!printerStarted) {
        error_ = "fpsim did not start: " + printer_->error();
        return false;
    }
    // The hook finds the printer running and the data folder still writable, but no kvitor yet, so
    // it can prepare what kvitor meets at start-up.
    if (options_.beforeKvitor) options_.beforeKvitor(*this);
    const bool ok = options_.program == Program::Real ? startReal() : startEngine();
    // Write permission goes last: startReal() opens the folder to everyone for nobody's sake,
    // which would undo an earlier change.
    if (ok && options_.readOnlyDataFolder) {
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
    return ok;
}

bool Rig::startEngine() {
    kvitor::Engine& engine = kvitor::Engine::instance();
    engine_ = std::make_unique<EngineThread>();
    engine_->host.dataFile = dataFilePath();
    // Ties port number 1 to this rig's printer; settings.portNumber below has to name the same
    // port.
    SetPortDevice(1, printer_->slavePath().c_str());
    kvitor::EngineSettings settings;
    settings.dataFile = dataFilePath();
    settings.portNumber = 1;
    settings.portSpeed = 19200;
    settings.fastReceipts = options_.fastReceipts;
    engine.configure(settings);
    engine.setHost(&engine_->host);
    // Runs on the calling thread before the tick thread exists, so no Timer1Timer() call of this
    // rig overlaps it.
    engine.readTaxRates();
    engine.setPrinterReady(true);
    EngineThread* e = engine_.get();
    const auto tick = options_.engineTick;
    e->thread = std::thread([e, tick] {
        // The flag is looked at between ticks, so stop() waits for the tick in progress and the
        // sleep after it.
        while (!e->stop) {
            kvitor::Engine::instance().Timer1Timer();
            ++e->ticks;
            std::this_thread::sleep_for(tick);
        }
    });
    return true;
}

bool Rig::startReal() {
    const std::string bin = runDir_ + "/bin";
    fs::create_directories(bin);
    std::error_code ec;
    bool copied = false;
    {
        std::lock_guard<std::mutex> turn(g_forkTurn);
        copied = copyProgram(options_.kvitorExecutable, bin + "/kvitor");
    }
    if (!copied) {
        error_ = "cannot copy " + options_.kvitorExecutable + ": " + std::strerror(errno);
        return false;
    }
    writeFile(bin + "/kvitor.ini", "[INIT]\r\nPORT=" + printer_->slavePath() + "\r\nDATAFILE=" + dataFilePath() +
                                       "\r\nWIN=1\r\nST=0\r\n" + (options_.fastReceipts ? "FAST=1\r\n" : ""));
    // Root passes every permission check: a read-only folder is tried as nobody.
    asNobody_ = (options_.readOnlyDataFolder || options_.asNobody) && geteuid() == 0;
    // Kept in a member because restartKvitor() goes straight to launchReal(), which needs it
    // again.
    if (asNobody_) {
        // nobody may not reach the build tree (a checkout under /root is
        // mode 0700): kvitor finds libkasalink beside itself ($ORIGIN comes
        // first in its run path), as an installed kvitor does.
        const std::string library = KASALINK_LIBRARY;
        const std::string copy = bin + "/" + fs::path(library).filename().string();
        bool libraryCopied = false;
        {
            std::lock_guard<std::mutex> turn(g_forkTurn);
            libraryCopied = copyProgram(library, copy);
        }
        if (!libraryCopied) {
            error_ = "cannot copy " + library + " beside kvitor: " + std::strerror(errno);
            return false;
        }
        // mkdtemp() left the run folder closed to other users, so nobody could not even pass
        // through it to the program or the data folder.
        fs::permissions(runDir_, fs::perms::all, ec);
        fs::permissions(bin, fs::perms::all, ec);
        fs::permissions(folder_, fs::perms::all, ec);
        chmod(printer_->slavePath().c_str(), 0666);
    }
    const std::string runtime = runDir_ + "/runtime";
    fs::create_directories(runtime);
    // The XDG rules want the runtime folder owned by its user with mode 0700, so it gets a new
    // owner below instead of wider permissions.
    fs::permissions(runtime, fs::perms::owner_all, ec);
    if (asNobody_) chown(runtime.c_str(), 65534, 65534);
    return launchReal();
}

bool Rig::launchReal(bool waitReady) {
    const std::string logPath = runDir_ + "/kvitor.log";
    const std::string exe = runDir_ + "/bin/kvitor";
    const std::string runtime = runDir_ + "/runtime";
    const bool asNobody = asNobody_;
    // Counted before the fork, so that on a restart the tax rate command of an earlier kvitor is
    // not taken for the new one's.
    const std::size_t eventsBefore = printer_->events().size();
    if (asNobody) {
        // A pseudo-terminal keeps the exclusive mode that the killed kvitor
        // set while fpsim holds its master, and only root passes it: taken off
        // here, as the last close of a real serial port does.
        const int fd = open(printer_->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ioctl(fd, TIOCNXCL);
            close(fd);
        }
    }
    // A unique_lock, so that it can be released right after the fork; other rigs would otherwise
    // wait through this one's start-up.
    std::unique_lock<std::mutex> turn(g_forkTurn);
    const pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Appending keeps the output of earlier launches, so an error text built from this log may
        // include theirs.
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        prctl(PR_SET_PDEATHSIG, SIGTERM); // a soak that dies takes its kvitor along
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The group goes first: once the user has changed, the process may no longer change its
        // group. Status 126 means this step failed, 127 below that the program could not be
        // executed.
        if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        const char* why = std::strerror(errno);
        (void)!write(STDERR_FILENO, "exec failed: ", 13);
        (void)!write(STDERR_FILENO, why, std::strlen(why));
        _exit(127);
    }
    turn.unlock();
    kvitor_ = pid;
    // Without waitReady, success means no more than that the process is still alive after 300 ms.
    if (!waitReady) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (kvitorRunning()) return true;
        error_ = "kvitor ended at start-up (wait status " + std::to_string(lastWaitStatus_) + "): " + readWhole(logPath);
        return false;
    }
    // Ready once the tax rates have been asked for: Timer1 starts right after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto events = printer_->events();
        for (std::size_t i = eventsBefore; i < events.size(); ++i) {
            if (events[i].cmd == 97) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return true;
            }
        }
        // Checked in each round, so that an early end is reported at once instead of after 30 s.
        // The number in the message is the raw wait status: exit code 127 shows as 127 * 256 =
        // 32512.
        if (!kvitorRunning()) {
            error_ = "kvitor ended at start-up (wait status " + std::to_string(lastWaitStatus_) +
                     "): " + readWhole(logPath);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The process is left running with kvitor_ still set, so stop() can end it.
    error_ = "kvitor did not read the tax rates within 30 s: " + readWhole(logPath);
    return false;
}

bool Rig::killKvitor() {
    if (options_.program != Program::Real || kvitor_ <= 0) return false;
    kill(kvitor_, SIGKILL);
    int status = 0;
    // Waits until the process is really gone, so a restart does not have two copies on the same
    // port and data file.
    waitpid(kvitor_, &status, 0);
    kvitor_ = -1;
    return true;
}

// Reuses the copied program, its ini file and the run folder; the printer keeps running and keeps
// its state.
bool Rig::restartKvitor(bool waitReady) {
    if (options_.program != Program::Real) return false;
    if (kvitor_ > 0) killKvitor();
    return launchReal(waitReady);
}

void Rig::stop() {
    if (engine_ && engine_->thread.joinable()) {
        engine_->stop = true;
        // Joined before the host is taken away, since a tick in progress may still be using it.
        engine_->thread.join();
        kvitor::Engine::instance().setPrinterReady(false);
        kvitor::Engine::instance().setHost(nullptr);
    }
    if (kvitor_ > 0) {
        kill(kvitor_, SIGTERM);
        int status = 0;
        // Gives kvitor up to 100 * 50 ms = 5 s to end on SIGTERM.
        for (int i = 0; i < 100 && waitpid(kvitor_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // If the loop already collected the process, this call returns -1 and not 0, so SIGKILL
        // goes only to one that is still running.
        if (waitpid(kvitor_, &status, WNOHANG) == 0) {
            kill(kvitor_, SIGKILL);
            waitpid(kvitor_, &status, 0);
        }
        kvitor_ = -1;
    }
    if (printer_) printer_->stop();
}

// Also collects an ended child: it stores the wait status and clears kvitor_, so later calls do
// not signal a process number that may have been reused.
bool Rig::kvitorRunning() {
    if (options_.program == Program::Engine) return true;
    if (kvitor_ <= 0) return false;
    int status = 0;
    if (waitpid(kvitor_, &status, WNOHANG) == kvitor_) {
        kvitor_ = -1;
        lastWaitStatus_ = status;
        return false;
    }
    return true;
}

// For an engine rig this is the test process itself, so memory, file and CPU figures cover
// everything running in it.
pid_t Rig::kvitorPid() const { return options_.program == Program::Engine ? getpid() : kvitor_; }

// The rename within one folder is atomic, so kvitor sees the whole file or none. It replaces a
// data file that is still there.
bool Rig::submit(const std::string& bytes) {
    const std::string temp = folder_ + "/out.tmp";
    if (!writeFile(temp, bytes)) return false;
    std::error_code ec;
    fs::rename(temp, dataFilePath(), ec);
    return !ec;
}

// Unlike submit(), fills the file under its final name, so a reader may meet it empty or half
// written.
bool Rig::writeInPlace(const std::string& bytes) { return writeFile(dataFilePath(), bytes); }

bool Rig::dataFileExists() const {
    std::error_code ec;
    return fs::exists(dataFilePath(), ec);
}

bool Rig::waitDeleted(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (dataFileExists()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void Rig::waitTicks(int ticks) {
    if (engine_) {
        // The counter goes up when a tick ends, so one may be under way now; the extra one covers
        // it. At 10, waiting for 2 ticks means reaching 13: 11 may have begun earlier, 12 and 13
        // are full ones.
        const long target = engine_->ticks + ticks + 1;
        while (engine_->ticks < target) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
    }
    // The real program's ticks cannot be counted from here, so a second is allowed for each, plus
    // a margin: 2 ticks wait 2300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * ticks + 300));
}

// Each call continues at the byte where the last one stopped, so an event is handed over once.
// Lines that do not parse are dropped.
std::vector<fpsim::Event> Rig::newEvents() {
    std::vector<fpsim::Event> events;
    std::ifstream in(printer_->eventsPath(), std::ios::binary);
    if (!in) return events;
    in.seekg(eventsOffset_);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    eventsOffset_ += static_cast<long>(chunk.size());
    pendingLine_ += chunk;
    std::size_t start = 0;
    for (std::size_t nl; (nl = pendingLine_.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (auto e = fpsim::parseEventLine(pendingLine_.substr(start, nl - start))) events.push_back(*e);
    }
    // Keeps a last line that has no newline yet: after "a\nb" the "b" stays and is completed by
    // the next call's bytes.
    pendingLine_.erase(0, start);
    return events;
}

// A missing error.log and an empty one both give an empty string.
std::string Rig::errorLog() const { return readWhole(errorLogPath()); }

} // namespace soak
