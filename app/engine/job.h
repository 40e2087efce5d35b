// A job as kvitor took it from the data file: its lines and its identity.
// The identity (path, size, modification time, content hash) is what the
// journal remembers, so that a file kvitor has already dealt with is known
// again after a restart.
#pragma once

#include "data_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvitor {

struct JobIdentity {
    std::string path;            // the bound data file path, UTF-8
    std::uintmax_t size = 0;     // bytes
    std::int64_t modified = 0;   // the file's modification time, in its file clock's ticks
    std::uint64_t hash = 0;      // FNV-1a of the bytes
    // A job without a file (the HTTP interface's): its idempotency key, so
    // that two jobs of the same lines are never taken for one another.
    std::string key;

    bool operator==(const JobIdentity&) const = default;
};

struct Job {
    JobIdentity identity;
    std::vector<DataFileLine> lines;

    // The job of these bytes, read from `path` last modified at `modified`.
    static Job FromBytes(const std::string& path, std::string_view bytes, std::int64_t modified);
};

// FNV-1a, 64 bits: cheap, and enough to tell one job file from the next.
std::uint64_t ContentHash(std::string_view bytes);

// When the file of `identity` now holds the bytes it was read with and more
// (a job written in two goes): the number of the first line that was not in
// those bytes, or was there only in part; 0 when only blanks were added.
// Nothing when the file is gone, unchanged, or changed in any other way.
std::optional<int> FirstLineAddedSince(const JobIdentity& identity);

// The identity of the file at `path` as it is now (its bytes read whole);
// nothing when it cannot be read.
std::optional<Job> ReadJob(const std::string& path);

} // namespace kvitor
