// Reader of fpsim's event log: one flat JSON object a line, one per request.
#ifndef FPSIM_SUPPORT_EVENT_LOG_H
#define FPSIM_SUPPORT_EVENT_LOG_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fpsim {

// One request as fpsim saw it. The named members are the keys that fpsim
// always writes; `values` holds every key of the line as text (numbers as
// written, strings unescaped, arrays as their raw JSON text).
struct Event {
    std::string time;      // ISO 8601 UTC with milliseconds
    int seq = -1;          // SEQ byte of the request, -1 when unreadable
    int cmd = -1;          // command code, -1 when unreadable
    std::string data;      // request data, code page 1251 decoded to UTF-8
    std::string dataHex;   // raw request data bytes, hex
    std::string outcome;   // "executed", "repeated", "nak", "dropped", "silent"
    std::string reply;     // reply data, UTF-8
    std::string replyHex;  // raw reply data bytes, hex
    std::string status;    // the six status bytes, hex (12 digits)
    std::string fault;     // injected fault, empty when none
    long wireBytesIn = 0;  // bytes received for this request
    long wireBytesOut = 0; // bytes sent for it, SYN included
    std::map<std::string, std::string> values;

    // Status byte k (0..5) of the reply, -1 when absent.
    int statusByte(int k) const;
    bool statusBit(int k, int bit) const { return statusByte(k) >= 0 && (statusByte(k) >> bit & 1) != 0; }
};

// Parses one line; nothing when it is not a JSON object.
std::optional<Event> parseEventLine(const std::string& line);
// Parses a whole log; lines that do not parse (a line being written) are skipped.
std::vector<Event> parseEventLog(const std::string& text);

} // namespace fpsim

#endif
