// One case of the fault-point sweep: a fresh printer (fpsim) and a fresh
// kvitor program, a fault struck at the k-th request of the receipt job,
// then the sales program's next job; judged by the tape and by what the
// sales program was told (the job file removed, error.log then).
#pragma once

#include "event_log.h"
#include "job_check.h"

#include <chrono>
#include <string>
#include <vector>

namespace soak {
class Rig;
}

namespace sweep {

enum class Fault {
    Silent,      // the printer falls silent from request k, on again after a while (longer than kvitor's repeats)
    SilentBrief, // the same, on again within kvitor's repeats
    Drop,        // request k carried out, its reply lost
    Power,       // request k carried out, then the power fails; on again after a while (SEQ forgotten)
    PowerBrief,  // the same, on again within kvitor's repeats: a repeat meets a printer without its SEQ memory
    Kill,        // kvitor killed (SIGKILL) while it waits for the reply to request k, then started again
};
// Every fault, in the order of the figures.
inline constexpr Fault kFaults[] = {Fault::Silent, Fault::SilentBrief, Fault::Drop,
                                    Fault::Power,  Fault::PowerBrief,  Fault::Kill};
const char* faultName(Fault f);
bool faultFromName(const std::string& name, Fault& f);

struct CaseSpec {
    Fault fault = Fault::Drop;
    int k = 1; // 1-based request of the receipt job as fpsim receives it
};

struct Settings {
    std::string kvitor;                          // the Linux kvitor program
    std::chrono::seconds offFor{20};             // silent and power cases: how long the printer is off
    std::chrono::seconds briefOffFor{8};         // the brief ones
    std::chrono::seconds jobTimeout{120};        // how long a job file may stay before it counts as never told
    std::vector<std::string> fpsimOptions;       // timing of the virtual printer
    bool fastReceipts = false;                   // kvitor with FAST=1
};

// The clean run: what the receipt job asks of the printer and what its
// receipts look like on the tape when nothing goes wrong.
struct Baseline {
    bool ok = false;
    std::string error;
    std::vector<fpsim::Event> requests;           // of the receipt job, in order: N = size()
    std::vector<std::string> receiptBody, nextBody; // tape bodies of the two receipts
};
Baseline measure(const Settings& settings);

// With FAST=1, a clean receipt of the job's articles at other prices
// (warmUpJob), so that kvitor knows them and reprices them without reading
// them; tapeFrom is where the tape goes on after it. False when it did not go
// through; it then says why in `error`. Without FAST=1 nothing is sent.
bool warmUp(soak::Rig& rig, const Settings& settings, std::size_t& tapeFrom, std::string& error);

struct JobReport {
    soak::Outcome outcome = soak::Outcome::LostUnsaid;
    bool removed = false;  // the job file was removed within the timeout
    double seconds = 0;    // from the file put in place to its removal
    std::string errorLog;  // as the sales program found it when the file went
    soak::PrintedJob printed;
    std::string why;
};

struct CaseResult {
    CaseSpec faultPoint;
    bool ran = false;
    std::string error;   // why the case could not be run
    std::string struck;  // the request the fault struck: "<cmd> <data>"
    JobReport receipt, next;
    soak::Outcome outcome = soak::Outcome::LostUnsaid; // the graver of the two jobs' outcomes
    std::vector<fpsim::Event> events; // every printer request of the case after kvitor's start-up
    std::string tape;
    double seconds = 0;
};

CaseResult runCase(const CaseSpec& faultPoint, const Settings& settings, const Baseline& baseline);

} // namespace sweep
