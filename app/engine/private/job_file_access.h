// How the engine finds and reads the sales program's job file without being
// held or misled by what it finds there: a FIFO, a device or a folder is no
// job and is never opened; a file that another process still has open for
// writing, or that changes while it is read, is not taken yet; a file larger
// than the engine can ever need is refused unread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kvitor {

// Larger files are refused (TOOLARGE=<this>): 1000 positioned lines are the
// most a job carries out, and even with lines of megabytes (which the
// reading survives) no job comes near it. Bounds the memory a file can take.
inline constexpr std::uintmax_t kMaxJobFileBytes = 16u * 1024u * 1024u;

enum class JobFileState {
    Absent,       // nothing there, or nothing of use: a folder, a FIFO, a device
    TooShort,     // fewer than 2 bytes
    BeingWritten, // another process has it open for writing: looked at again later
    Ready,        // a regular file that may be read
};

// The tick's one look-up of the data file path, then (only when a regular
// file of 2 bytes or more is there) whether a writer still has it open.
JobFileState LookUpJobFile(const std::filesystem::path& path);

enum class JobFileRead {
    Read,      // `bytes` holds the whole file
    Failed,    // could not be opened or read; tried again at the next tick
    Changed,   // it grew or changed while read: still being written
    TooLarge,  // larger than kMaxJobFileBytes: `bytes` holds its first kMaxJobFileBytes
};

// Reads the regular file at `path`, at most kMaxJobFileBytes + 1 bytes of it.
JobFileRead ReadJobFile(const std::filesystem::path& path, std::string& bytes);

// True when the path names a regular file (following a symbolic link).
bool IsRegularJobFile(const std::filesystem::path& path);

// Platform part (job_file_writers_*.cpp): whether a process other than this
// one has the file open for writing. Linux asks for a read lease (one call,
// refused while anyone has the file open for writing) and, where no lease
// can be had (another user's file, a network share), looks through /proc; on Windows
// the writer's open handle already keeps the file from being opened.
bool OpenForWritingElsewhere(const std::filesystem::path& path);

} // namespace kvitor
