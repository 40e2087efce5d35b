// Every printer command goes out through Send(), which holds the repeat
// policy: a reply with a link bit (wrong check, NAK, no reply) is asked for
// again with SendLast(0), the same SEQ, so the printer answers again without
// carrying the command out twice. After kRepeats failed repeats the operation
// stops sending, and "error.log" says so. Send() tells what became of the
// command, so that a job can tell its outcome.
#include "engine_internal.h"

#include "engine_state.h"
#include "reply_log.h"

#include <chrono>

namespace kvitor::engine_internal {
namespace {

constexpr std::uint32_t kLinkBits = KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY;
constexpr int kRepeats = 2;
// A NAK or a damaged reply comes at once; a short pause lets a noisy line settle.
constexpr auto kRepeatPause = std::chrono::milliseconds(150);


void Stop(const std::string& lines) {
    State().sendingStopped = true;
    NoteNoLink();
    WriteErrorLog(lines);
}

std::string LinkLinesOf(std::uint32_t word) {
    std::string lines;
    for (int bit = 24; bit <= 26; ++bit)
        if (word & (1u << bit)) lines += "L" + std::to_string(bit) + "=1\r\n";
    return lines;
}

bool Bit(int k, int b) { return Program.StatusBits[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] == 1; }

// The status bits by which the printer refuses a command: syntax, invalid
// command, mechanism fault, general error, overflow, not allowed now, cover
// open, out of paper.
bool PrinterRefused() {
    return Bit(0, 0) || Bit(0, 1) || Bit(0, 4) || Bit(0, 5) || Bit(1, 0) || Bit(1, 1) || Bit(1, 5) || Bit(2, 0);
}

} // namespace

bool RefusedByStatus(const Reply& r) {
    return r.statusBit(0, 0) || r.statusBit(0, 1) || r.statusBit(0, 4) || r.statusBit(0, 5) || r.statusBit(1, 0) ||
           r.statusBit(1, 1) || r.statusBit(1, 5) || r.statusBit(2, 0);
}

void ForgetArticles() { State().knownArticles.clear(); }

OutcomeCollector::OutcomeCollector(ServiceOperation operation, bool tell) : outer_(State().collecting), tell_(tell) {
    outcome_.operation = operation;
    State().collecting = &outcome_;
}

OutcomeCollector::~OutcomeCollector() {
    State().collecting = outer_;
    if (tell_)
        if (EngineHost* host = Host()) host->operationFinished(outcome_);
}

void NoteNotSent() {
    if (State().collecting) ++State().collecting->notSent;
}

void NoteNoLink() {
    if (State().collecting) State().collecting->noLink = true;
}

void NoteAnswered() {
    if (!State().collecting) return;
    ++State().collecting->answered;
    for (std::size_t k = 0; k < 6; ++k) State().collecting->statusBytes[k] |= Program.StatusBits.bytes[k];
}

int OperationDepth() { return State().operationDepth; }

Operation::Operation() {
    if (State().operationDepth++ == 0) State().sendingStopped = false;
}

Operation::~Operation() { --State().operationDepth; }

void ResumeSending() { State().sendingStopped = false; }

bool SendingStopped() { return State().sendingStopped; }

CommandResult RepeatWhileLinkFails(std::uint32_t repliesBefore, Repeat repeat) {
    // A command the library refused for its arguments delivers nothing.
    if (Program.ReplyCount == repliesBefore) {
        NoteNotSent();
        return CommandResult::NotSent;
    }
    const auto silence = [] { return (Program.LastStatusWord & KASALINK_BIT_NO_REPLY) != 0; };
    for (int r = 0; r < kRepeats && (Program.LastStatusWord & kLinkBits); ++r) {
        if (silence() && repeat == Repeat::NotAfterSilence) break;
        if (!silence()) State().clock->sleepFor(kRepeatPause);
        const std::uint32_t count = Program.ReplyCount;
        SendLast(0);
        if (Program.ReplyCount == count) break;
    }
    if (Program.LastStatusWord & kLinkBits) {
        Stop(LinkLinesOf(Program.LastStatusWord) + "STOP=" + std::to_string(Program.LastCommand) + "\r\n");
        return CommandResult::NoAnswer;
    }
    NoteAnswered();
    return PrinterRefused() ? CommandResult::Refused : CommandResult::Done;
}

CommandResult LastReplyResult(std::uint32_t repliesBefore) {
    if (Program.ReplyCount == repliesBefore) return CommandResult::NotSent;
    if (Program.LastStatusWord & kLinkBits) return CommandResult::NoAnswer;
    return PrinterRefused() ? CommandResult::Refused : CommandResult::Done;
}

const Reply& LastReply() { return State().lastReply; }

std::vector<std::string> Reply::textParts() const {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

LineFailure FailureOf(CommandResult result, int line, int command) { return FailureOf(result, line, command, LastReply()); }

LineFailure FailureOf(CommandResult result, int line, int command, const Reply& reply) {
    LineFailure f;
    f.line = line;
    f.command = command;
    switch (result) {
    case CommandResult::Done: break;
    case CommandResult::NoAnswer:
        f.kind = FailureKind::NoAnswer;
        f.linkBits = reply.statusWord & kLinkBits;
        // The command that went unanswered, also when the failing line's own
        // command was never sent because an earlier one (a status request)
        // had stopped the sending.
        if (f.linkBits) f.command = reply.command;
        break;
    case CommandResult::Refused:
        f.kind = FailureKind::PrinterRefused;
        f.statusBytes = reply.statusBytes;
        break;
    case CommandResult::NotSent:
        // No command: the port could not be opened. Else the library refused
        // the command's data before sending it, or the printer answered "F"
        // to an article it neither programmed nor repriced.
        f.kind = command == 0 ? FailureKind::NoPort : FailureKind::NotSent;
        f.port = Program.PortNumber;
        break;
    }
    return f;
}

LinkGroup::LinkGroup() {
    if (State().sendingStopped) {
        NoteNoLink();
        return;
    }
    open_ = InitFPport(Program.PortNumber, Program.PortSpeed) != -1;
    if (!open_) Stop("NOPORT=" + std::to_string(Program.PortNumber) + "\r\n");
}

LinkGroup::~LinkGroup() {
    if (open_) CloseFPport();
}

Sent GetStatus0() {
    return Send([] { GetStatus(nullptr, Cb(), 0, 0); });
}

} // namespace kvitor::engine_internal
