// Counters of the printer's replies since the program started, for the
// HTTP interface's metrics: every reply the link delivers (each repeat of a
// command too), by command, and those that came with a link bit, by command
// and by the bit. The reply callbacks count (CountReply); anyone may read at
// any time from any thread: each counter is an atomic of its own, so that
// counting costs two relaxed increments and never waits for a lock.
#pragma once

#include "kasalink.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kvitor {

// The link bits a failed exchange carries, in the order of LinkFailure.
enum class LinkFailure { CheckMismatch, Nak, NoReply };
inline constexpr std::size_t kLinkFailureKinds = 3;

class PrinterCounters {
public:
    static constexpr std::size_t kCommands = 256; // command codes 0 to 255

    // Counts one reply: its command, and its link failure if any.
    void count(std::int32_t command, std::uint32_t statusWord);
    // Replies of this command code so far (0 to 255), and the code's link failures of one kind.
    std::uint64_t replies(std::size_t command) const { return replies_[command].load(std::memory_order_relaxed); }
    std::uint64_t linkFailures(std::size_t command, LinkFailure kind) const
    {
        return failures_[command][static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
    }
    // Replies whose command code was outside 0 to 255 (none from this link).
    std::uint64_t otherReplies() const { return other_.load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<std::uint64_t>, kCommands> replies_{};
    std::array<std::array<std::atomic<std::uint64_t>, kLinkFailureKinds>, kCommands> failures_{};
    std::atomic<std::uint64_t> other_{0};
};

// The process's counters (one printer per process).
PrinterCounters& Counters();
// The reply callbacks' hook: counts the reply in Counters().
void CountReply(const CmdReply& reply);

} // namespace kvitor
