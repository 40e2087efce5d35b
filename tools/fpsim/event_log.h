// The event log: one JSON object a line for each request, flushed per line.
#ifndef FPSIM_EVENT_LOG_H
#define FPSIM_EVENT_LOG_H

#include <cstdio>
#include <string>
#include <vector>

namespace fpsim {

class JsonLine {
public:
    JsonLine& text(const char* key, const std::string& utf8);
    JsonLine& number(const char* key, long long v);
    JsonLine& texts(const char* key, const std::vector<std::string>& utf8);
    std::string str() const { return body_ + "}"; }

private:
    void keyOf(const char* key);
    static void quote(std::string& out, const std::string& s);
    std::string body_ = "{";
};

class EventLog {
public:
    ~EventLog();
    bool open(const std::string& path);
    void write(const JsonLine& line);

private:
    FILE* file_ = nullptr;
};

// Now, as ISO 8601 in UTC with milliseconds.
std::string isoNow();

} // namespace fpsim

#endif
