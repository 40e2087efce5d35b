/*
 * Turns the log text that fpsim writes into Event records, one JSON object a line. The text is
 * split at newlines, a cursor-based reader collects each line's keys and values into a map of
 * strings, and the fixed members of an Event are then filled from that map. A line that does not
 * parse yields nothing and does not stop the lines after it. No state is kept between calls, so a
 * log read again is parsed from its beginning.
 */
#include "event_log.h"

#include <cstdlib>

namespace fpsim {

namespace {

// A minimal reader for the flat objects fpsim writes: string, number,
// true/false/null and array values (arrays kept as raw text).
class LineReader {
public:
    explicit LineReader(const std::string& s) : s_(s) {}

    // Reads one object from the cursor on; on false, `out` may already hold the pairs read before
    // the failure. A key that occurs twice keeps its last value, and text after the closing brace
    // is not looked at.
    bool object(std::map<std::string, std::string>& out) {
        skipSpace();
        if (!take('{')) return false;
        skipSpace();
        if (take('}')) return true;
        for (;;) {
            skipSpace();
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            std::string value;
            if (!anyValue(value)) return false;
            out[key] = value;
            skipSpace();
            // After a comma the loop demands another quoted key, so {"a":1,} is refused.
            if (take(',')) continue;
            return take('}');
        }
    }

private:
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    // Four hex digits give at most 0xFFFF, so three bytes are enough. For example 0x416 takes the
    // two-byte branch: 0xC0 | 0x10 = 0xD0, then 0x80 | 0x16 = 0x96.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool string(std::string& out) {
        if (!take('"')) return false;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (i_ + 4 > s_.size()) return false;
                unsigned cp = static_cast<unsigned>(std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16));
                i_ += 4;
                appendUtf8(out, cp);
                break;
            }
            default: out += e; break;
            }
        }
        return false;
    }
    // Strings come back unescaped and without quotes, so the map does not show whether 5 or "5"
    // was written.
    bool anyValue(std::string& out) {
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '"') return string(out);
        if (s_[i_] == '[') {
            size_t start = i_;
            // Brackets count only outside strings. In ["a]",[1]] the depth goes 1, 2, 1, 0, the
            // bracket after the a being skipped, and the copied text includes the outer pair.
            int depth = 0;
            bool inString = false;
            for (; i_ < s_.size(); ++i_) {
                char c = s_[i_];
                if (inString) {
                    // Steps over the escaped character, so that \" does not end the string.
                    if (c == '\\') ++i_;
                    else if (c == '"') inString = false;
                } else if (c == '"') {
                    inString = true;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']' && --depth == 0) {
                    ++i_;
                    out = s_.substr(start, i_ - start);
                    return true;
                }
            }
            return false;
        }
        size_t start = i_;
        while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ' ') ++i_;
        out = s_.substr(start, i_ - start);
        // An empty value, as in {"a":}, makes the whole line fail.
        return !out.empty();
    }

    // A reference, not a copy: the line must outlive the reader.
    const std::string& s_;
    size_t i_ = 0;
};

long number(const std::map<std::string, std::string>& v, const char* key, long fallback) {
    auto it = v.find(key);
    if (it == v.end() || it->second.empty()) return fallback;
    return std::strtol(it->second.c_str(), nullptr, 10);
}

std::string text(const std::map<std::string, std::string>& v, const char* key) {
    auto it = v.find(key);
    return it == v.end() ? std::string() : it->second;
}

} // namespace

int Event::statusByte(int k) const {
    if (k < 0 || k > 5 || status.size() < 12) return -1;
    // Two hex digits a byte: for k = 2 and status "8081C2000000" the digits at 4 and 5 are "C2",
    // which gives 194.
    return static_cast<int>(std::strtol(status.substr(static_cast<size_t>(k) * 2, 2).c_str(), nullptr, 16));
}

std::optional<Event> parseEventLine(const std::string& line) {
    std::map<std::string, std::string> values;
    LineReader reader(line);
    if (!reader.object(values)) return std::nullopt;
    Event e;
    e.time = text(values, "time");
    e.seq = static_cast<int>(number(values, "seq", -1));
    e.cmd = static_cast<int>(number(values, "cmd", -1));
    e.data = text(values, "data");
    e.dataHex = text(values, "data_hex");
    e.outcome = text(values, "outcome");
    e.reply = text(values, "reply");
    e.replyHex = text(values, "reply_hex");
    e.status = text(values, "status");
    e.fault = text(values, "fault");
    e.wireBytesIn = number(values, "wire_bytes_in", 0);
    e.wireBytesOut = number(values, "wire_bytes_out", 0);
    // Moved last, because the lookups above still read from the map.
    e.values = std::move(values);
    return e;
}

std::vector<Event> parseEventLog(const std::string& text) {
    std::vector<Event> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The unfinished tail is left out; a later call with the longer text sees it whole.
        if (end == std::string::npos) break; // a line still being written
        if (auto e = parseEventLine(text.substr(pos, end - pos))) out.push_back(std::move(*e));
        pos = end + 1;
    }
    return out;
}

} // namespace fpsim
