// Every printer command goes out through Send(), which holds the repeat
// policy: a reply with a link bit (wrong check, NAK, no reply) is asked for
// again with SendLast(0), the same SEQ, so the printer answers again without
// carrying the command out twice. After kRepeats failed repeats the operation
// stops sending, and "error.log" says so.
#include "engine_internal.h"

#include "reply_log.h"

#include <chrono>
#include <thread>

namespace kvitor::engine_internal {
namespace {

constexpr std::uint32_t kLinkBits = KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY;
constexpr int kRepeats = 2;
// A NAK or a damaged reply comes at once; a short pause lets a noisy line settle.
constexpr auto kRepeatPause = std::chrono::milliseconds(150);

bool g_stopped = false;
int g_operationDepth = 0;
OperationOutcome* g_outcome = nullptr;

void Stop(const std::string& lines) {
    g_stopped = true;
    NoteNoLink();
    WriteErrorLog(lines);
}

} // namespace

OutcomeCollector::OutcomeCollector(ServiceOperation operation, bool tell) : outer_(g_outcome), tell_(tell) {
    outcome_.operation = operation;
    g_outcome = &outcome_;
}

OutcomeCollector::~OutcomeCollector() {
    g_outcome = outer_;
    if (tell_)
        if (EngineHost* host = Host()) host->operationFinished(outcome_);
}

void NoteNotSent() {
    if (g_outcome) ++g_outcome->notSent;
}

void NoteNoLink() {
    if (g_outcome) g_outcome->noLink = true;
}

void NoteAnswered() {
    if (!g_outcome) return;
    ++g_outcome->answered;
    for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t b = 0; b < 8; ++b)
            if (Program.StatusBits[k][b]) g_outcome->statusBytes[k] |= static_cast<std::uint8_t>(1u << b);
}

int OperationDepth() { return g_operationDepth; }

Operation::Operation() {
    if (g_operationDepth++ == 0) g_stopped = false;
}

Operation::~Operation() { --g_operationDepth; }

void ResumeSending() { g_stopped = false; }

bool SendingStopped() { return g_stopped; }

void RepeatWhileLinkFails(std::uint32_t repliesBefore) {
    // A command the library refused for its arguments delivers nothing;
    // it is passed over as the printer link defines.
    if (Program.ReplyCount == repliesBefore) {
        NoteNotSent();
        return;
    }
    for (int repeat = 0; repeat < kRepeats && (Program.LastStatusWord & kLinkBits); ++repeat) {
        if (!(Program.LastStatusWord & KASALINK_BIT_NO_REPLY)) std::this_thread::sleep_for(kRepeatPause);
        const std::uint32_t count = Program.ReplyCount;
        SendLast(0);
        if (Program.ReplyCount == count) break;
    }
    if (Program.LastStatusWord & kLinkBits) {
        std::string lines;
        for (int bit = 24; bit <= 26; ++bit)
            if (Program.LastStatusWord & (1u << bit)) lines += "L" + std::to_string(bit) + "=1\r\n";
        Stop(lines + "STOP=" + std::to_string(Program.LastCommand) + "\r\n");
        return;
    }
    NoteAnswered();
}

LinkGroup::LinkGroup() {
    if (g_stopped) {
        NoteNoLink();
        return;
    }
    open_ = InitFPport(Program.PortNumber, Program.PortSpeed) != -1;
    if (!open_) Stop("NOPORT=" + std::to_string(Program.PortNumber) + "\r\n");
}

LinkGroup::~LinkGroup() {
    if (open_) CloseFPport();
}

void GetStatus0() {
    Send([] { GetStatus(nullptr, Cb(), 0, 0); });
}

} // namespace kvitor::engine_internal
