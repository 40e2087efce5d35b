/*
 * Tallies replies by command code: CountReply passes a reply's command and status word to the one
 * process-wide object from Counters().
 */
#include "printer_counters.h"

namespace kvitor {

void PrinterCounters::count(std::int32_t command, std::uint32_t statusWord)
{
    // Checked before the cast: a negative code would become a huge index. Such a reply's link bits
    // go uncounted.
    if (command < 0 || command >= static_cast<std::int32_t>(kCommands)) {
        other_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto c = static_cast<std::size_t>(command);
    // Relaxed order: a reader may see this total before the failure counted below.
    replies_[c].fetch_add(1, std::memory_order_relaxed);
    // The link sets one of its bits alone.
    if (statusWord & KASALINK_BIT_NO_REPLY)
        failures_[c][static_cast<std::size_t>(LinkFailure::NoReply)].fetch_add(1, std::memory_order_relaxed);
    else if (statusWord & KASALINK_BIT_NAK)
        failures_[c][static_cast<std::size_t>(LinkFailure::Nak)].fetch_add(1, std::memory_order_relaxed);
    else if (statusWord & KASALINK_BIT_CHECK_MISMATCH)
        failures_[c][static_cast<std::size_t>(LinkFailure::CheckMismatch)].fetch_add(1, std::memory_order_relaxed);
}

PrinterCounters& Counters()
{
    // Built once, at the first call, even when several threads make it together.
    static PrinterCounters counters;
    return counters;
}

void CountReply(const CmdReply& reply)
{
    Counters().count(reply.Command, reply.StatusWord);
}

} // namespace kvitor
