// The key journal on disk: "kvitor-http.jsonl" beside "error.log", one JSON
// object a line: a job when it is taken (state "queued"), when it begins
// ("running") and when its outcome is known ("done"). The last line of a job
// counts. Integrators may read it; kvitor reads it at start-up so that a key
// survives a restart.
//
// It is compacted as the engine's journal is: once it holds more than
// kCompactAbove lines (at start-up, or while kvitor runs), it is rewritten
// with the last line of each of the newest JobDesk::kKeptRecords jobs, into
// a temporary file that is flushed to the disk and then renamed over it, so
// that a crash leaves the old journal or the new one, whole.
#pragma once

#include "job_desk.h"

#include <cstdint>
#include <map>
#include <string>

namespace kvitor::http {

class FileKeyJournal : public KeyJournal {
public:
    // compactAbove: the lines beyond which it is compacted (smaller in tests).
    explicit FileKeyJournal(std::string path, std::size_t compactAbove = kCompactAbove)
        : path_(std::move(path)), compactAbove_(compactAbove), compactAt_(compactAbove)
    {
    }
    bool taken(const JobRecord& record) override;
    bool finished(const JobRecord& record) override;
    std::vector<JobRecord> load() override;
    const std::string& path() const { return path_; }

    static constexpr std::size_t kCompactAbove = 2 * JobDesk::kKeptRecords;

private:
    std::string path_;
    std::map<std::uint64_t, std::string> kept_; // the last line (with its end) of each job a compaction keeps
    std::size_t lines_ = 0;              // lines in the file, as far as known
    std::size_t compactAbove_;
    std::size_t compactAt_;
    // The last write failed, or the file ended inside a line: what may be
    // there of that line is ended before the next one.
    bool unended_ = false;
    bool append(const JobRecord& record);
    void keep(std::uint64_t id, std::string line);
    void compact();
};

} // namespace kvitor::http
