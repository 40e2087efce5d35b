// The trace: a record of every request that reached the printer and of its
// reply, for the integrator who must see what was sent. Off unless
// "kvitor.ini" says TRACE=1. One line a reply, in "trace.log" beside
// "error.log" (readable by its owner only): the local time, the request's
// SEQ, the command code, its data text (the fields that carry the operator
// password as ****), the outcome on the line, the reply
// data and the six status bytes. The file is kept below a size: when it
// would grow past it, it becomes "trace.1.log" (replacing the older one) and
// a new "trace.log" begins, so the two hold the latest requests.
//
// It is hooked at one place: the first thing each reply callback does is
// TraceReply(reply). Nothing else of the program knows of it; a trace that
// cannot be written is given up quietly, the printer's work goes on.
#pragma once

#include "kasalink.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvitor {

inline constexpr std::uintmax_t kTraceFileBytes = 1024 * 1024;

// Starts the trace in folder (with its trailing separator; empty: the
// current folder). maxBytes bounds "trace.log" (and so "trace.1.log").
void StartReplyTrace(const std::string& folder, std::uintmax_t maxBytes = kTraceFileBytes);
void StopReplyTrace();
bool ReplyTraceOn();
std::string ReplyTracePath();

// Records one request and its reply, when the trace is on.
void TraceReply(const CmdReply& reply);

// The line for one reply (without its line end): what TraceReply appends.
// seq is the request's SEQ byte. The password is masked by its place in the
// command's data, never by its digits.
std::string TraceLine(const CmdReply& reply, int seq, std::string_view time);

} // namespace kvitor
