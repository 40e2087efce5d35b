// What the engine's files share: the sending of printer commands with their
// repeat policy, the per-tick job flags, and the steps the tick, the receipt
// and the service operations call in one another.
#pragma once

#include "data_file.h"
#include "engine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvitor::engine_internal {

// One operation (a tick, or a tray handler): it stops sending once the
// printer stays silent or garbled through the repeats.
class Operation {
public:
    Operation();
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
};

// Lets the operation send again after an earlier part of it stopped.
void ResumeSending();
bool SendingStopped();
// 1 inside an operation of its own (a tray menu item), 2 or more inside a
// tick (an X line of a job, the pending operations).
int OperationDepth();

// Collects the replies of one operator's operation while it lives and tells
// the host its outcome at the end (when `tell`).
class OutcomeCollector {
public:
    OutcomeCollector(ServiceOperation operation, bool tell);
    ~OutcomeCollector();
    OutcomeCollector(const OutcomeCollector&) = delete;
    OutcomeCollector& operator=(const OutcomeCollector&) = delete;

private:
    OperationOutcome outcome_;
    OperationOutcome* outer_;
    bool tell_;
};
// Notes what became of one command for the collector, if one collects.
void NoteNotSent();
void NoteNoLink();
void NoteAnswered();
// Repeats the last command while its reply has a link bit; `repliesBefore`
// is the reply count before the command went out.
void RepeatWhileLinkFails(std::uint32_t repliesBefore);

inline ReplyCallback Cb() { return Program.ActiveCallback; }
inline EngineHost* Host() { return Program.Host; }

// Sends one printer command, held by the repeat policy.
template <typename Call>
void Send(Call&& call) {
    if (SendingStopped()) {
        NoteNoLink();
        return;
    }
    const std::uint32_t before = Program.ReplyCount;
    call();
    RepeatWhileLinkFails(before);
}

void GetStatus0();

// One opening of the link around a group of commands.
class LinkGroup {
public:
    LinkGroup();
    ~LinkGroup();
    LinkGroup(const LinkGroup&) = delete;
    LinkGroup& operator=(const LinkGroup&) = delete;

private:
    bool open_ = false;
};

// Per-tick job flags: cleared at the start of every tick.
struct Job {
    bool saleMarker = false;
    bool subtotalWanted = false;
    bool subtotalPrint = false;
    bool subtotalShow = false;
    int subtotalPosition = 0;
    bool paymentsGiven = false;
    char payLetters[4] = {0, 0, 0, 0};
    bool copyWanted = false;
    char copyCount = '2';
    bool drawerWanted = false;
    bool lastReceiptWanted = false;
    int countSI = 0;
    std::vector<int> articlePositions; // this job's G and V lines, in file order
    bool cashLine = false;
    double cashAmount = 0.0;
};

std::optional<std::string> RefuseJob(const std::vector<DataFileLine>& lines);
// A job from a data file's bytes, from its checks to its last request: the
// one way the tick and the HTTP interface carry a job out. tooLarge: the
// bytes are the first kMaxJobFileBytes of a larger file, refused (TOOLARGE)
// unless they already hold a 1001st positioned line (TOOMANYLINES).
void CarryOutJob(const std::string& bytes, bool tooLarge = false);
// Carries out or collects one line; false when the line is of no kind the
// engine knows or has the wrong number of semicolons.
bool ReadLine(Job& job, const std::string& line);

// Closes a receipt the printer has left open, non-fiscal or fiscal.
void ClearOpenReceipts(bool statusAfterReset);
void PrintReceipt(const Job& job);
// The receipt copy, the drawer and the last receipt that a job asks for.
void RunAfterReceiptRequests(const Job& job);

} // namespace kvitor::engine_internal
