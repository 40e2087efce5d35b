// What kvitor-send needs of the operating system, behind one narrow seam
// (send_platform_posix.cpp, send_platform_win32.cpp): the hand-over lock, a
// file created new and never through a link, a rename that never
// replaces a job already in place, and one exchange with kvitor's HTTP
// interface (--status). Copy the file of your platform with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kvitor_send {

// An exclusive lock on a file beside the data file: while one sales program
// holds it, no other one hands a job over or reads "error.log". The system
// drops it when the process ends, however it ends, so a killed kvitor-send
// leaves no stale lock behind (flock on Linux, LockFileEx on Windows).
class HandOverLock {
public:
    HandOverLock() = default;
    HandOverLock(const HandOverLock&) = delete;
    HandOverLock& operator=(const HandOverLock&) = delete;
    ~HandOverLock();

    enum class Try { Taken, Busy, Failed };
    // One try, not waiting. Failed: the lock file cannot be opened (a
    // symbolic link, a folder, no right to the folder); `why` says so.
    Try tryTake(const std::filesystem::path& lockFile, std::string& why);
    void release();

private:
    std::intptr_t handle_ = -1;
};

enum class Written { Done, Exists, Failed };
// Creates the file, which must not exist yet (nor a link of that name), with
// these bytes; Failed when they are not all written and closed.
Written WriteNewFile(const std::filesystem::path& path, const std::string& bytes);

enum class Placed { Done, Occupied, Failed };
// Renames `from` to `to` unless something is there already (Occupied): a job
// another program placed meanwhile is never overwritten.
Placed PlaceWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The running program's own path, also when it was started through PATH.
std::filesystem::path SelfPath(const char* argv0);

// The process's id, to make the names of its own files unique.
unsigned long ProcessId();

// One exchange with kvitor's HTTP interface on 127.0.0.1:port: sends the
// request's bytes and reads the answer until kvitor closes the connection
// (the request says "Connection: close"), at most 5 s. False, with why,
// when nothing listens there or no whole answer came.
bool LocalExchange(int port, const std::string& request, std::string& reply, std::string& why);

// Whether two path texts name the same place on this system (Windows
// compares without regard to case).
bool SamePlace(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace kvitor_send
