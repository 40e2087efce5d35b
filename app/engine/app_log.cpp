#include "app_log.h"

#include "durable_file.h"
#include "local_time.h"
#include "paths.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>

namespace kvitor {
namespace {

constexpr std::size_t kKeptLines = 100;

struct LogState {
    std::mutex mutex;
    bool fileOn = false;
    std::string folder;
    std::uintmax_t maxBytes = kAppLogFileBytes;
    bool written = true;
    std::deque<std::string> early; // file lines said before the file started
};

LogState& State()
{
    static LogState state;
    return state;
}

// One line to the file; the caller holds the mutex.
void AppendToLogFile(LogState& s, const std::string& line)
{
    const std::string path = s.folder + "kvitor.log";
    // Only a regular file of kvitor's is turned into the older one: a link
    // put in its place is neither followed nor moved (and AppendToFile
    // refuses to write through it).
    if (LookAtFile(path) == FileKind::Regular) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(PathFromText(path), ec);
        if (!ec && size + line.size() > s.maxBytes) {
            const std::filesystem::path older = PathFromText(s.folder + "kvitor.1.log");
            std::filesystem::remove(older, ec);
            std::filesystem::rename(PathFromText(path), older, ec);
        }
    }
    s.written = AppendToFile(path, line, FileWriting{0640, false});
}

} // namespace

void Log(const std::string& text)
{
    std::fprintf(stderr, "kvitor: %s\n", text.c_str());
    std::fflush(stderr);
    LogState& s = State();
    const std::lock_guard lock(s.mutex);
    const std::string line = LocalTimeText() + " " + text + "\r\n";
    if (s.fileOn) {
        AppendToLogFile(s, line);
        return;
    }
    s.early.push_back(line);
    if (s.early.size() > kKeptLines)
        s.early.pop_front();
}

void StartAppLogFile(const std::string& folder, std::uintmax_t maxBytes)
{
    LogState& s = State();
    const std::lock_guard lock(s.mutex);
    s.fileOn = true;
    s.folder = folder;
    s.maxBytes = maxBytes < 1024 ? 1024 : maxBytes;
    s.written = true;
    for (const std::string& line : s.early)
        AppendToLogFile(s, line);
    s.early.clear();
}

void StopAppLogFile()
{
    LogState& s = State();
    const std::lock_guard lock(s.mutex);
    s.fileOn = false;
}

std::string AppLogPath()
{
    LogState& s = State();
    const std::lock_guard lock(s.mutex);
    return s.fileOn ? s.folder + "kvitor.log" : std::string();
}

bool AppLogFileWritten()
{
    LogState& s = State();
    const std::lock_guard lock(s.mutex);
    return s.written;
}

} // namespace kvitor
