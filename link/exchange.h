// The exchange of one command, as the command functions reach it.
#pragma once

#include <cstdint>

#include "data_text.h"
#include "kasalink.h"
#include "reply_wait.h"

namespace kasalink {

// SendCmdAll with a text built by DataText; -1 when it did not fit.
std::int32_t sendDataText(KasaWindow window, ReplyCallback callback, std::int32_t value, std::int32_t code,
                          const DataText& text);

// Reads at most one byte from the port, feeds it to the receiver and says
// what it was for the wait (a failed read counts as silence).
ReadSign readReplyByte();

} // namespace kasalink
