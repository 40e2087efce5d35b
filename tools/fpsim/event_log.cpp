/*
 * Builds JSON objects one member at a time and appends them as lines to a log file. Each adder
 * puts a key and its value straight into body_ and returns the object, so calls can be chained,
 * and str() closes a copy while body_ stays open for more. Members keep the order of the calls,
 * and a key given twice is written twice.
 */
#include "event_log.h"

#include <chrono>
#include <ctime>

namespace fpsim {

void JsonLine::quote(std::string& out, const std::string& s) {
    out += '"';
    // Unsigned, or the bytes of a UTF-8 letter could count as negative, fall below 0x20 and be
    // escaped as control characters.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void JsonLine::keyOf(const char* key) {
    // body_ starts as a lone "{", so a size of 1 means the first member, which takes no comma.
    if (body_.size() > 1) body_ += ", ";
    quote(body_, key);
    body_ += ": ";
}

JsonLine& JsonLine::text(const char* key, const std::string& utf8) {
    keyOf(key);
    quote(body_, utf8);
    return *this;
}

JsonLine& JsonLine::number(const char* key, long long v) {
    keyOf(key);
    body_ += std::to_string(v);
    return *this;
}

JsonLine& JsonLine::texts(const char* key, const std::vector<std::string>& utf8) {
    keyOf(key);
    body_ += '[';
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (i) body_ += ", ";
        quote(body_, utf8[i]);
    }
    body_ += ']';
    return *this;
}

EventLog::~EventLog() {
    if (file_) std::fclose(file_);
}

bool EventLog::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "ab");
    return file_ != nullptr;
}

void EventLog::write(const JsonLine& line) {
    // Without an open log the line is dropped silently.
    if (!file_) return;
    std::string s = line.str() + "\n";
    std::fwrite(s.data(), 1, s.size(), file_);
    std::fflush(file_);
}

std::string isoNow() {
    auto now = std::chrono::system_clock::now();
    // Seconds and milliseconds come from one clock reading, so they always belong together.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

} // namespace fpsim
