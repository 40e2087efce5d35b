// A running kvitor against the virtual printer fpsim, driven the way a sales
// program drives it: a job is written under a temporary name in the data
// file's folder and renamed into place, then the rig waits until kvitor has
// deleted the file.
//
// Two ways to run kvitor:
//   Program::Real    the Linux kvitor program (Qt, offscreen), copied with
//                    its kvitor.ini into a folder of the run; its own 1 s timer.
//   Program::Engine  the job engine in this process behind a headless host,
//                    ticked by a thread of the rig (for a tree without the shell).
#pragma once

#include "event_log.h"
#include "fpsim_process.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace soak {

enum class Program { Real, Engine };

struct RigOptions {
    Program program = Program::Real;
    std::string kvitorExecutable;          // Program::Real
    std::vector<std::string> fpsimOptions; // e.g. {"--seed", "7"}
    std::chrono::milliseconds engineTick{100}; // Program::Engine: time between ticks
    bool fastReceipts = false;             // FAST=1 in kvitor.ini: receipts with only the commands the printer needs
    bool readOnlyDataFolder = false;       // the data file's folder without write permission
    // Run kvitor as nobody (when this process is root), the folder writable
    // by it, so that a file of the folder made read-only holds against it.
    bool asNobody = false;
    // Called once fpsim runs and the data folder exists, before kvitor starts
    // (e.g. to leave the printer with a request of its own in its SEQ memory,
    // or something odd at the data file's path).
    std::function<void(class Rig&)> beforeKvitor;
};

class Rig {
public:
    explicit Rig(RigOptions options);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Starts fpsim and kvitor and waits until kvitor polls (the printer
    // answered its start-up request and the tax rates were read).
    bool start();
    void stop();
    const std::string& error() const { return error_; }

    // The job's bytes under a temporary name, then renamed to the data file.
    bool submit(const std::string& bytes);
    // Writes the data file in place, byte for byte, without the rename.
    bool writeInPlace(const std::string& bytes);
    bool dataFileExists() const;
    // Waits until kvitor has deleted the data file; false after the timeout.
    bool waitDeleted(std::chrono::milliseconds timeout);
    // Waits for at least one more polling tick of kvitor to have passed.
    void waitTicks(int ticks);

    // Printer events that arrived since the last call.
    std::vector<fpsim::Event> newEvents();
    std::string errorLog() const;
    std::string errorLogPath() const { return folder_ + "/error.log"; }
    std::string dataFilePath() const { return folder_ + "/out.txt"; }
    std::string folder() const { return folder_; }

    // Program::Real: kvitor killed with SIGKILL (nothing of it runs on), and
    // started again from the same folder; restartKvitor waits, as start()
    // does, until the new kvitor has read the tax rates.
    bool killKvitor();
    // With waitReady false it does not wait for the tax rates (a printer
    // silent at the restart): true once the program runs.
    bool restartKvitor(bool waitReady = true);

    fpsim::FpsimProcess& printer() { return *printer_; }
    // The kvitor process (Program::Real), or this process (Program::Engine).
    pid_t kvitorPid() const;
    bool kvitorRunning();

private:
    bool startReal();
    bool launchReal(bool waitReady = true);
    bool startEngine();
    RigOptions options_;
    std::unique_ptr<fpsim::FpsimProcess> printer_;
    std::string runDir_;  // everything of this run
    std::string folder_;  // the data file's folder
    std::string error_;
    pid_t kvitor_ = -1;
    bool asNobody_ = false;
    int lastWaitStatus_ = 0;
    long eventsOffset_ = 0;
    std::string pendingLine_;
    struct EngineThread;
    std::unique_ptr<EngineThread> engine_;
};

// The process's resident memory (VmRSS, kB) and open file descriptors.
long residentKb(pid_t pid);
int openFiles(pid_t pid);
// User and system CPU time of the process, in clock ticks.
long cpuTicks(pid_t pid);

// A fresh folder under $TMPDIR (or /tmp); empty on failure.
std::string makeRunDir(const std::string& prefix);

} // namespace soak
