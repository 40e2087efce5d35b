/*
 * Turns a job file's bytes into a job: its parsed lines plus an identity of path, size, time and
 * content hash. The same identity later tells whether the file on disk still begins with those
 * bytes and where new lines start. Nothing here writes to the file or keeps state between calls.
 */
#include "job.h"

#include "job_file_access.h"
#include "paths.h"

#include <chrono>
#include <filesystem>

namespace kvitor {

std::uint64_t ContentHash(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::int64_t UnixNanoseconds(std::filesystem::file_time_type time) {
    const auto since1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count();
}

// Values below the threshold count from another epoch and are shifted; the rest pass unchanged.
std::int64_t ModifiedFromJournal(std::int64_t field) {
    return field < kOldModifiedBelow ? field + kOldModifiedEpoch : field;
}

Job Job::FromBytes(const std::string& path, std::string_view bytes, std::int64_t modified) {
    Job job;
    // The size is that of the bytes given, so for a file read only in part it is the part's size.
    job.identity = {path, bytes.size(), modified, ContentHash(bytes), std::string()};
    job.lines = ReadDataFile(bytes);
    return job;
}

std::optional<Job> ReadJob(const std::string& path) {
    const std::filesystem::path p = PathFromText(path);
    std::error_code ec;
    // A FIFO or a device is never opened: it could hold kvitor for ever.
    if (!IsRegularJobFile(p)) return std::nullopt;
    std::string bytes;
    // A file too large to be a job is known by its first part, as the tick read it.
    const JobFileRead read = ReadJobFile(p, bytes);
    if (read != JobFileRead::Read && read != JobFileRead::TooLarge) return std::nullopt;
    const auto time = std::filesystem::last_write_time(p, ec);
    // A time that cannot be read becomes 0; the job is still returned.
    const std::int64_t modified = ec ? 0 : UnixNanoseconds(time);
    return Job::FromBytes(path, bytes, modified);
}

std::optional<int> FirstLineAddedSince(const JobIdentity& identity) {
    if (identity.path.empty()) return std::nullopt;
    const std::filesystem::path p = PathFromText(identity.path);
    if (!IsRegularJobFile(p)) return std::nullopt;
    std::string bytes;
    const JobFileRead read = ReadJobFile(p, bytes);
    if (read != JobFileRead::Read && read != JobFileRead::TooLarge) return std::nullopt;
    if (bytes.size() < identity.size) return std::nullopt;
    const std::string_view was = std::string_view(bytes).substr(0, identity.size);
    // Equal hashes over the old length mean the file only grew: with size 10 and 14 bytes now, the
    // first 10 are hashed.
    if (ContentHash(was) != identity.hash) return std::nullopt;
    if (bytes.size() == identity.size) return std::nullopt; // the same bytes, touched
    const std::vector<DataFileLine> before = SplitDataFile(was);
    const std::vector<DataFileLine> now = SplitDataFile(bytes);
    for (std::size_t i = 0; i < now.size(); ++i) {
        // Comparing the text too catches a last line that was continued, not just lines after it.
        if (i >= before.size() || before[i].number != now[i].number || before[i].text != now[i].text)
            return now[i].number;
    }
    // Bytes were added but no line differs; unlike nullopt, 0 still reports growth.
    return 0;
}

} // namespace kvitor
