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

void Stop(const std::string& lines) {
    g_stopped = true;
    WriteErrorLog(lines);
}

} // namespace

Operation::Operation() {
    if (g_operationDepth++ == 0) g_stopped = false;
}

Operation::~Operation() { --g_operationDepth; }

void ResumeSending() { g_stopped = false; }

bool SendingStopped() { return g_stopped; }

void RepeatWhileLinkFails(std::uint32_t repliesBefore) {
    // A command the library refused for its arguments delivers nothing;
    // it is passed over as the printer link defines.
    if (Program.ReplyCount == repliesBefore) return;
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
    }
}

LinkGroup::LinkGroup() {
    if (g_stopped) return;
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
