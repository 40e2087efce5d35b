/*
 * Turns each printer reply into one line of text and appends it to a log, provided tracing has
 * been started. TraceReply is the entry point from the reply callback: it has TraceLine build the
 * text, with passwords masked before the data is quoted, and hands the result to Append, which
 * moves a full file aside first. The switch, the folder and the size bound live in one shared
 * state that StartReplyTrace replaces whole, so it has to run before replies are recorded.
 */
#include "reply_trace.h"

#include "durable_file.h"
#include "local_time.h"
#include "paths.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

namespace kvitor {
namespace {

struct TraceState {
    bool on = false;
    std::string folder;
    std::uintmax_t maxBytes = kTraceFileBytes;
};

TraceState& State()
{
    static TraceState state;
    return state;
}

constexpr std::uint32_t kLinkBits = KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY;

// The data-text fields (counted from 0, split at ",") that carry an operator
// password, by command; the first letter of a 107 request picks its form.
std::vector<int> PasswordFields(int command, std::string_view data)
{
    switch (command) {
    case 48: case 85: return {1};                         // operator,password,...
    case 69: case 79: case 94: case 95: case 73: case 111: return {0}; // password,...
    case 101: return {1, 2};                              // operator,old,new
    case 102: case 104: case 119: return {1};             // operator,password[,...]
    case 107:
        if (data.empty()) return {};
        if (data[0] == 'P') return {3};                   // P<tax>article,group,price,password,name
        if (data[0] == 'C') return {2};                   // Carticle,price,password
        if (data[0] == 'D') return {1};                   // Darticle,password
        return {};
    // A command not listed above has its data written out in full, so a new command that carries a
    // password needs its own case here.
    default: return {};
    }
}

std::string Masked(const std::string& data, int command)
{
    // Starting with one field keeps fields.back() valid for empty data and for a leading comma.
    // For command 48, "1,0000,1" splits into three fields and is joined again as "1,****,1".
    std::vector<std::string> fields(1);
    for (char c : data) {
        if (c == ',') fields.emplace_back();
        else fields.back() += c;
    }
    // Data shorter than expected is skipped by the bounds check, and an empty password field stays
    // empty, so the trace still shows that none was sent.
    for (int i : PasswordFields(command, data))
        if (i < static_cast<int>(fields.size()) && !fields[static_cast<std::size_t>(i)].empty())
            fields[static_cast<std::size_t>(i)] = "****";
    // Only these fields: four digits masked wherever they stand in a text
    // (a display line of numbers) would tell which of them is the password.
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
    return out;
}

// Code page 1251 text as UTF-8 between quotes; control bytes, quotes and
// bytes without a Cyrillic letter as \xNN.
std::string Quoted(std::string_view text)
{
    // The two-byte form covers U+0080 to U+07FF, which holds every code point chosen below. Byte
    // 0xC0 becomes U+0410 and is written as D0 90.
    auto utf8 = [](unsigned cp) {
        std::string s;
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
        return s;
    };
    std::string out = "\"";
    for (unsigned char b : text) {
        unsigned cp = 0;
        if (b >= 0xC0) cp = 0x410 + (b - 0xC0u);
        else if (b == 0xA8) cp = 0x401; // Ё
        else if (b == 0xB8) cp = 0x451;
        else if (b == 0xAA) cp = 0x404; // Є
        else if (b == 0xBA) cp = 0x454;
        else if (b == 0xAF) cp = 0x407; // Ї
        else if (b == 0xBF) cp = 0x457;
        else if (b == 0xB2) cp = 0x406; // І
        else if (b == 0xB3) cp = 0x456;
        else if (b == 0xA5) cp = 0x490; // Ґ
        else if (b == 0xB4) cp = 0x491;
        if (cp) {
            out += utf8(cp);
        } else if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') {
            // Room for the backslash, the x, two digits and the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out + "\"";
}

std::string Outcome(std::uint32_t statusWord)
{
    // Several link bits may be set at once; the first match in this order names the outcome.
    if (statusWord & KASALINK_BIT_NO_REPLY) return "no-reply";
    if (statusWord & KASALINK_BIT_NAK) return "nak";
    if (statusWord & KASALINK_BIT_CHECK_MISMATCH) return "damaged";
    return "answered";
}

void Append(const std::string& line)
{
    TraceState& s = State();
    const std::filesystem::path path = PathFromText(ReplyTracePath());
    // With an error code a missing file does not throw: the size check is skipped and the append
    // below goes ahead.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // The line about to be written counts too: with a bound of 1024, a file of 1000 bytes takes a
    // line of 24 but is moved aside for one of 25.
    if (!ec && size + line.size() > s.maxBytes) {
        const std::filesystem::path older = PathFromText(s.folder + "trace.1.log");
        std::filesystem::remove(older, ec);
        std::filesystem::rename(path, older, ec);
    }
    // Private to its owner: it shows every sale and report of the shop.
    AppendToFile(ReplyTracePath(), line, FileWriting{0600, false});
}

} // namespace

void StartReplyTrace(const std::string& folder, std::uintmax_t maxBytes)
{
    State() = TraceState{true, folder, maxBytes < 1024 ? 1024 : maxBytes};
}

// The folder is kept, so ReplyTracePath still names the same file after a stop.
void StopReplyTrace() { State().on = false; }

bool ReplyTraceOn() { return State().on; }

std::string ReplyTracePath() { return State().folder + "trace.log"; }

std::string TraceLine(const CmdReply& r, int seq, std::string_view time)
{
    char head[64];
    std::snprintf(head, sizeof head, " seq=0x%02X cmd=%d data=", seq & 0xFF, r.Command);
    std::string line = std::string(time) + head + Quoted(Masked(r.SentData ? r.SentData : "", r.Command));
    line += " outcome=" + Outcome(r.StatusWord);
    // After a link fault the line ends with the outcome, as the reply text and status bytes cannot
    // be relied on.
    if (!(r.StatusWord & kLinkBits)) {
        line += " reply=" + Quoted(r.ReplyText ? r.ReplyText : "");
        char status[32];
        // The high bit is set in each byte before printing, so a status byte of 0x08 appears as
        // 88.
        std::snprintf(status, sizeof status, " status=%02X%02X%02X%02X%02X%02X", r.StatusBytes[0] | 0x80,
                      r.StatusBytes[1] | 0x80, r.StatusBytes[2] | 0x80, r.StatusBytes[3] | 0x80,
                      r.StatusBytes[4] | 0x80, r.StatusBytes[5] | 0x80);
        line += status;
    }
    return line;
}

void TraceReply(const CmdReply& reply)
{
    if (!State().on) return;
    Append(TraceLine(reply, GetLastSeq(), LocalTimeTextWithMilliseconds()) + "\r\n");
}

} // namespace kvitor
