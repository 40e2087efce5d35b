// A job as kvitor took it from the data file: its lines and its identity.
// The identity (path, size, modification time, content hash) is what the
// journal remembers, so that a file kvitor has already dealt with is known
// again after a restart.
#pragma once

#include "data_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvitor {

struct JobIdentity {
    std::string path;            // the bound data file path, UTF-8
    std::uintmax_t size = 0;     // bytes
    std::int64_t modified = 0;   // the file's modification time, nanoseconds since 1970 (UTC)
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

// A file's modification time as the journal keeps it: nanoseconds since
// 1970-01-01 00:00 UTC, the same on Linux and Windows.
std::int64_t UnixNanoseconds(std::filesystem::file_time_type time);
// The `modified` field of a journal record as a time of UnixNanoseconds.
// Earlier versions wrote the standard library's file clock ticks, which
// count nanoseconds from 2174-01-01 (negative for every file of our time):
// a value below kOldModifiedBelow is of that form and is moved to 1970's
// epoch, so that a job such a version recorded is known again after an
// upgrade. (A file of our form that low would date from before 1907.)
constexpr std::int64_t kOldModifiedBelow = -2'000'000'000'000'000'000;
constexpr std::int64_t kOldModifiedEpoch = 6'437'664'000'000'000'000; // 2174-01-01 in nanoseconds since 1970
std::int64_t ModifiedFromJournal(std::int64_t field);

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
