/*
 * Decides when a job file may be taken and reads it up to a size limit. LookUpJobFile judges the
 * file without reading its contents. ReadJobFile checks the type again for itself and takes the
 * bytes between two snapshots of size and time, so that a file written during the read is told as
 * Changed.
 */
#include "job_file_access.h"

#include <fstream>
#include <system_error>

namespace kvitor {
namespace {

struct Snapshot {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const Snapshot&) const = default;
};

bool TakeSnapshot(const std::filesystem::path& path, Snapshot& snap) {
    std::error_code ec;
    snap.size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    snap.time = std::filesystem::last_write_time(path, ec);
    return !ec;
}

} // namespace

bool IsRegularJobFile(const std::filesystem::path& path) {
    std::error_code ec;
    // A failed status gives a type that is not regular, so a missing path comes out false without
    // an exception.
    return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

JobFileState LookUpJobFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Opening a FIFO would wait for a writer for ever; a device may do anything.
    if (ec || !std::filesystem::is_regular_file(status)) return JobFileState::Absent;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // A file that vanishes after the status call also ends here, as TooShort.
    if (ec || size < 2) return JobFileState::TooShort;
    if (OpenForWritingElsewhere(path)) return JobFileState::BeingWritten;
    return JobFileState::Ready;
}

JobFileRead ReadJobFile(const std::filesystem::path& path, std::string& bytes) {
    if (!IsRegularJobFile(path)) return JobFileRead::Failed;
    Snapshot before;
    if (!TakeSnapshot(path, before)) return JobFileRead::Failed;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return JobFileRead::Failed;
    const std::uintmax_t wanted = before.size < kMaxJobFileBytes ? before.size : kMaxJobFileBytes;
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(wanted));
    char chunk[64 * 1024];
    while (bytes.size() <= kMaxJobFileBytes) {
        file.read(chunk, sizeof chunk);
        const std::streamsize got = file.gcount();
        if (got <= 0) break;
        // At most one byte past the limit is kept: that byte proves the file too large, even if it
        // grew after the first snapshot.
        const std::size_t room = static_cast<std::size_t>(kMaxJobFileBytes + 1 - bytes.size());
        bytes.append(chunk, static_cast<std::size_t>(got) < room ? static_cast<std::size_t>(got) : room);
    }
    if (file.bad()) return JobFileRead::Failed;
    if (bytes.size() > kMaxJobFileBytes) {
        bytes.resize(static_cast<std::size_t>(kMaxJobFileBytes));
        return JobFileRead::TooLarge;
    }
    // A writer that is not seen (another computer on a shared folder, or one
    // that opened the file after the look-up) shows itself by the change.
    Snapshot after;
    // The byte count is compared as well, because a read that stopped short can leave both
    // snapshots equal.
    if (!TakeSnapshot(path, after) || !(after == before) || bytes.size() != before.size) return JobFileRead::Changed;
    return JobFileRead::Read;
}

} // namespace kvitor
