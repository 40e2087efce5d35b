// FpsimProcess: the virtual printer fpsim, run as a child process for one test.
//
//   fpsim::FpsimProcess printer;                 // fresh temp dir, default options
//   ASSERT_TRUE(printer.start()) << printer.error();
//   SetPortDevice(1, printer.slavePath().c_str()); InitFPport(1, 19200); ...
//   auto events = printer.events();              // parsed event log, one per request
//   printer.control("nak 2");                    // inject a fault at run time
//   std::string tape = printer.tape();           // what was printed, UTF-8
//   printer.stop();                              // SIGTERM by pid, waits; also in the destructor
//
// Every instance owns a fresh directory under $TMPDIR (or /tmp): tape.txt,
// events.jsonl, state.txt, control (a FIFO) and stderr.txt. The directory is
// removed by the destructor unless FPSIM_KEEP_DIR is set in the environment.
// start() waits (up to 10 s) for the slave path that fpsim prints first.
// restart() stops the process and starts it again with the same directory
// and options, so the state file carries the printer's memory across; the
// slave path changes with it.
//
// Options: extra command-line arguments for fpsim, e.g. {"--baud", "0"} or
// {"--fault", "off 3"}. The paths of tape, events, state and control are
// always passed by the fixture. fpsim is found through FPSIM_EXECUTABLE
// (compile definition of the fpsim_support target).
#ifndef FPSIM_SUPPORT_FPSIM_PROCESS_H
#define FPSIM_SUPPORT_FPSIM_PROCESS_H

#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

#include "event_log.h"

namespace fpsim {

class FpsimProcess {
public:
    explicit FpsimProcess(std::vector<std::string> options = {});
    ~FpsimProcess();
    FpsimProcess(const FpsimProcess&) = delete;
    FpsimProcess& operator=(const FpsimProcess&) = delete;

    // Starts fpsim and waits for its slave path. False (see error()) when it
    // did not start or printed no path within the timeout.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // SIGTERM to the process, then waits up to `timeout` (SIGKILL after it).
    // Returns the exit status as waitpid reports it, or -1 when not running.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool restart();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }

    const std::string& slavePath() const { return slavePath_; }
    const std::string& dir() const { return dir_; }
    std::string tapePath() const { return dir_ + "/tape.txt"; }
    std::string eventsPath() const { return dir_ + "/events.jsonl"; }
    std::string statePath() const { return dir_ + "/state.txt"; }
    std::string controlPath() const { return dir_ + "/control"; }
    std::string stderrPath() const { return dir_ + "/stderr.txt"; }

    // Writes one line of the fault grammar (docs/fpsim.md) to the control
    // FIFO; fpsim applies it before it handles the next request. False when
    // fpsim is not reading the FIFO.
    bool control(const std::string& line);

    // The event log as parsed records, in order (see event_log.h).
    std::vector<Event> events() const;
    // Waits until the log holds at least `count` records; returns them.
    std::vector<Event> waitForEvents(size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The whole tape so far, UTF-8.
    std::string tape() const;

private:
    std::vector<std::string> options_;
    std::string dir_;
    std::string slavePath_;
    std::string error_;
    pid_t pid_ = -1;
};

// Reads a whole file; empty when it does not exist.
std::string readFile(const std::string& path);

} // namespace fpsim

#endif
