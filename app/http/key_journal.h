// The key journal on disk: "kvitor-http.jsonl" beside "error.log", one JSON
// object a line: a job when it is taken (state "queued") and again when its
// outcome is known (state "done"). The last line of a job counts. Integrators
// may read it; kvitor reads it at start-up so that a key survives a restart.
#pragma once

#include "job_desk.h"

#include <string>

namespace kvitor::http {

class FileKeyJournal : public KeyJournal {
public:
    explicit FileKeyJournal(std::string path) : path_(std::move(path)) {}
    void taken(const JobRecord& record) override;
    void finished(const JobRecord& record) override;
    std::vector<JobRecord> load() override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace kvitor::http
