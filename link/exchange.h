// The exchange of one command, as the command functions reach it.
#pragma once

#include <cstdint>

#include "data_text.h"
#include "kasalink.h"

namespace kasalink {

// SendCmdAll with a text built by DataText; -1 when it did not fit.
std::int32_t sendDataText(KasaWindow window, ReplyCallback callback, std::int32_t value, std::int32_t code,
                          const DataText& text);

// Reads at most one byte from the port and feeds it to the receiver:
// 1 when a byte was read, 0 when none was (silence or a failed read).
int readReplyByte();

} // namespace kasalink
