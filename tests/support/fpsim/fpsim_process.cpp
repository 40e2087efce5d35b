/*
 * Runs fpsim as a child process in a temporary directory of its own and talks to it through files
 * there. Starting forks the program and reads the slave path from a pipe on its stdout; after
 * that, faults go in through the control FIFO, and events and tape are read back from disk on each
 * call. The child's pid is the shared state: it is set by a start, cleared by a stop, and decides
 * whether either has anything to do.
 */
#include "fpsim_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef FPSIM_EXECUTABLE
#error "FPSIM_EXECUTABLE must name the fpsim program"
#endif

namespace fpsim {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

FpsimProcess::FpsimProcess(std::vector<std::string> options) : options_(std::move(options)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fpsim-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer ending in a null byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) dir_ = buf.data();
    else error_ = std::string("mkdtemp: ") + std::strerror(errno);
}

FpsimProcess::~FpsimProcess() {
    // The child has to be gone before its directory is removed, or it could still be writing
    // there.
    stop();
    if (!dir_.empty() && !std::getenv("FPSIM_KEEP_DIR")) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool FpsimProcess::start(std::chrono::milliseconds timeout) {
    if (dir_.empty()) return false;
    if (running()) return true;
    slavePath_.clear();
    int out[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes on
    // stdout does not carry the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> args = {FPSIM_EXECUTABLE, "--tape",    tapePath(),    "--events",
                                     eventsPath(),     "--state",   statePath(),   "--control",
                                     controlPath()};
    args.insert(args.end(), options_.begin(), options_.end());
    // These pointers lead into the strings of `args`, which must not change before execv. The
    // arguments and the stderr path are built before the fork, so the child need not allocate
    // memory.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string errPath = stderrPath();

    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        // _exit skips the parent's exit handlers and buffered output, which the child has
        // inherited. The parent notices a failed exec as the end of the pipe.
        _exit(127);
    }
    // With the parent's write end still open, read would not report the end of the pipe when the
    // child dies, and the wait would last the whole timeout.
    close(out[1]);
    pid_ = pid;

    // The first stdout line is the slave path.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool done = false;
    while (!done) {
        // Recomputed on each pass, so bytes that trickle in or interrupted polls do not extend the
        // deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char c;
        ssize_t n = read(out[0], &c, 1);
        if (n <= 0) break;
        if (c == '\n') done = true;
        else line += c;
    }
    close(out[0]);
    if (!done || line.empty()) {
        error_ = "fpsim printed no slave path; stderr: " + readFile(errPath);
        // The pid is already stored, so this ends and reaps a child that runs but gave no path.
        stop();
        return false;
    }
    slavePath_ = line;
    return true;
}

int FpsimProcess::stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        // An error other than EINTR, such as no such child, also ends the wait; `status` is then
        // still 0.
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Makes a second stop return -1 instead of signalling a pid that the system may have given to
    // another process.
    pid_ = -1;
    return status;
}

bool FpsimProcess::restart() {
    stop();
    return start();
}

bool FpsimProcess::control(const std::string& line) {
    // Without O_NONBLOCK, opening a FIFO for writing blocks until someone reads it; with it, the
    // open fails at once.
    int fd = open(controlPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text = line + "\n";
    // The line and its newline go out in one write, which a FIFO keeps whole up to PIPE_BUF bytes,
    // so lines sent from several threads do not mix.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::vector<Event> FpsimProcess::events() const { return parseEventLog(readFile(eventsPath())); }

std::vector<Event> FpsimProcess::waitForEvents(size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto e = events();
        // On timeout the shorter list is returned, so the caller has to check its size; the list
        // may also hold more than `count`.
        if (e.size() >= count || std::chrono::steady_clock::now() > deadline) return e;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string FpsimProcess::tape() const { return readFile(tapePath()); }

} // namespace fpsim
