// Linux: a job file that a process still has open for writing (the sales
// program writing it in place) is not taken. /proc/<pid>/fd shows every
// process's open files we may see (those of our own user, or all as root);
// /proc/<pid>/fdinfo/<fd> tells how each was opened. Before that walk, which
// costs a look at every open file of the machine, the kernel is asked once:
// it grants a read lease only while no process has the file open for writing.
#include "job_file_access.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kvitor {
namespace {

bool IsNumber(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// The access mode of an open file, from the "flags:" line (octal) of fdinfo.
bool OpenedForWriting(const std::string& fdinfo) {
    FILE* f = std::fopen(fdinfo.c_str(), "re");
    if (!f) return false;
    char line[128];
    bool writing = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "flags:", 6) == 0) {
            const unsigned long flags = std::strtoul(line + 6, nullptr, 8);
            writing = (flags & O_ACCMODE) != O_RDONLY;
            break;
        }
    }
    std::fclose(f);
    return writing;
}

enum class LeaseAnswer { NoWriter, Writer, Unknown };

// The lease needs the file to be ours (or CAP_LEASE) on a local file system;
// elsewhere (another user's file, a network share) the answer is unknown.
LeaseAnswer AskForReadLease(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return LeaseAnswer::Unknown;
    LeaseAnswer answer = LeaseAnswer::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        answer = LeaseAnswer::NoWriter;
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN) {
        answer = LeaseAnswer::Writer;
    }
    ::close(fd);
    return answer;
}

} // namespace

bool OpenForWritingElsewhere(const std::filesystem::path& path) {
    switch (AskForReadLease(path)) {
    case LeaseAnswer::NoWriter: return false;
    case LeaseAnswer::Writer: return true;
    case LeaseAnswer::Unknown: break;
    }
    struct stat job {};
    if (::stat(path.c_str(), &job) != 0) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    const std::string self = std::to_string(::getpid());
    bool found = false;
    while (!found) {
        const dirent* p = ::readdir(proc);
        if (!p) break;
        if (!IsNumber(p->d_name) || self == p->d_name) continue;
        const std::string base = std::string("/proc/") + p->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) continue; // another user's process, or gone
        while (const dirent* f = ::readdir(fds)) {
            if (!IsNumber(f->d_name)) continue;
            struct stat open {};
            if (::stat((base + "/fd/" + f->d_name).c_str(), &open) != 0) continue;
            if (open.st_dev == job.st_dev && open.st_ino == job.st_ino &&
                OpenedForWriting(base + "/fdinfo/" + f->d_name)) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace kvitor
