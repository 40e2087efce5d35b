#include "posix/posix_platform.h"

#include "common/ini_profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kvitor::ui {

bool IsOperatorPassword(const std::string& text)
{
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

FileSecretStore::FileSecretStore(std::string folder) : path_(std::move(folder) + "kvitor.secret") {}

std::string FileSecretStore::operatorPassword(const std::string& fallback)
{
    problem_.clear();
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!setOperatorPassword(fallback))
            problem_ = path_ + " could not be created";
        return fallback;
    }
    if (fd < 0) {
        problem_ = path_ + " cannot be opened (a symbolic link, or no permission): not used";
        return fallback;
    }
    struct stat st{};
    std::string result = fallback;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem_ = path_ + " is not a regular file: not used";
    } else if (st.st_uid != ::geteuid()) {
        problem_ = path_ + " belongs to another user: not used";
    } else if ((st.st_mode & 077) != 0) {
        problem_ = path_ + " can be read or written by others (chmod 600 it): not used";
    } else {
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (IsOperatorPassword(text))
            result = text;
        else
            problem_ = path_ + " does not hold four digits: not used";
    }
    ::close(fd);
    return result;
}

bool FileSecretStore::setOperatorPassword(const std::string& password)
{
    if (!IsOperatorPassword(password))
        return false;
    // Written beside the final name and renamed, so the file is never seen
    // half-written or with a wider mode.
    const std::string temp = path_ + ".new";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string line = password + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

namespace {

// The data file's lock: removed, then closed, when released.
class DataFileLock : public InstanceLock {
public:
    DataFileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~DataFileLock() override
    {
        ::unlink(path_.c_str());
        ::close(fd_);
    }

private:
    int fd_;
    std::string path_;
};

// A UUCP-style serial-port lock: removed again when released, if still ours.
class PortLockFile : public InstanceLock {
public:
    explicit PortLockFile(std::string path) : path_(std::move(path)) {}
    ~PortLockFile() override;

private:
    std::string path_;
};

std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return runtime;
    return "/tmp";
}

bool WritableFolder(const std::string& folder)
{
    struct stat st{};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The system's lock folder for serial ports, shared by every login and
// service of the machine; the login's runtime folder only where neither
// exists or can be written (then only this login is covered).
std::string SystemLockFolder()
{
    for (const char* folder : {"/run/lock", "/var/lock"})
        if (WritableFolder(folder))
            return folder;
    return RuntimeFolder();
}

// The process id a UUCP lock file holds: ten ASCII digits and a line end,
// or (old style) a binary int. 0 when it holds neither.
pid_t LockHolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char buf[32] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, buf, sizeof binary);
        if (binary > 0)
            return binary;
    }
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(buf, &end, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool ProcessAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

enum class LockTry { Taken, Held, Failed };

// Creates the lock file atomically: written under a name of its own, then
// linked to the lock's name (which fails when the lock exists).
LockTry CreateLockFile(const std::string& path)
{
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return LockTry::Failed;
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, line, static_cast<std::size_t>(n)) == n;
    ::fchmod(fd, 0644); // readable by every program that checks the lock
    ::close(fd);
    LockTry result = LockTry::Failed;
    if (written)
        result = ::link(temp.c_str(), path.c_str()) == 0 ? LockTry::Taken : errno == EEXIST ? LockTry::Held : LockTry::Failed;
    ::unlink(temp.c_str());
    return result;
}

PortLockFile::~PortLockFile()
{
    if (LockHolder(path_) == ::getpid())
        ::unlink(path_.c_str());
}

std::uint64_t Fnv1a(const std::string& text)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

PosixPlatform::PosixPlatform(std::string lockFolder) : lockFolder_(std::move(lockFolder)) {}

std::string PosixPlatform::executableFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "./";
    std::string folder = exe.parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string PosixPlatform::settingsFolderPath()
{
    const std::string exe = executableFolder();
    std::error_code ec;
    if (std::filesystem::exists(exe + "kvitor.ini", ec))
        return exe;
    const bool installed = exe.rfind("/usr/", 0) == 0 || exe.rfind("/opt/", 0) == 0 || ::access(exe.c_str(), W_OK) != 0;
    if (!installed)
        return exe;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/kvitor/";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config/kvitor/";
}

void PosixPlatform::useSettings(std::string settingsFile, std::string dataFolder)
{
    settingsFile_ = std::move(settingsFile);
    dataFolder_ = std::move(dataFolder);
    if (!dataFolder_.empty() && dataFolder_.back() != '/')
        dataFolder_ += '/';
}

std::string PosixPlatform::settingsFile()
{
    return settingsFile_.empty() ? settingsFolder() + "kvitor.ini" : settingsFile_;
}

std::string PosixPlatform::settingsFolder()
{
    // The service's folders are the administrator's: used as they are.
    if (!dataFolder_.empty())
        return dataFolder_;
    if (!settingsFile_.empty())
        return settingsFile_.substr(0, settingsFile_.rfind('/') + 1);
    const std::string folder = settingsFolderPath();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        // Only the folder itself may be new; its parent (~/.config) as well.
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path().parent_path(), ec);
        ::mkdir(folder.c_str(), 0700);
    }
    return folder;
}

LocalTime PosixPlatform::now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::unique_ptr<ProfileFile> PosixPlatform::openProfile(const std::string& path)
{
    return std::make_unique<IniProfileFile>(path);
}

std::unique_ptr<SecretStore> PosixPlatform::openSecretStore(const std::string& folder)
{
    return std::make_unique<FileSecretStore>(folder);
}

std::string PosixPlatform::lockFolder() const
{
    return lockFolder_.empty() ? SystemLockFolder() : lockFolder_;
}

std::string PosixPlatform::lockPath(int portNumber, const std::string& device) const
{
    // The same device the link opens: the mapping, or /dev/ttyS(n-1).
    std::string target = device.empty() ? "/dev/ttyS" + std::to_string(portNumber - 1) : device;
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(target, ec);
    if (!ec)
        target = resolved.string();
    // LCK..ttyS0 for /dev/ttyS0, LCK..pts_3 for /dev/pts/3; a device
    // outside /dev is named by its whole path.
    if (target.rfind("/dev/", 0) == 0)
        target.erase(0, 5);
    std::string name;
    for (char c : target)
        name += (c == '/') ? '_' : c;
    while (!name.empty() && name.front() == '_')
        name.erase(0, 1);
    return lockFolder() + "/LCK.." + name;
}

std::string PosixPlatform::dataFileLockPath(const std::string& path) const
{
    // The folder resolved (the file itself may not exist yet), the name as it is.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    const auto folder = std::filesystem::weakly_canonical(p.parent_path(), ec);
    if (!ec)
        p = folder / p.filename();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(p.string())));
    return lockFolder() + "/kvitor-data-" + hex + ".lock";
}

std::unique_ptr<InstanceLock> PosixPlatform::lockInstance(int portNumber, const std::string& device)
{
    const std::string path = lockPath(portNumber, device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (CreateLockFile(path)) {
        case LockTry::Taken:
            return std::make_unique<PortLockFile>(path);
        case LockTry::Failed:
            // No place for a lock: the port's exclusive open still keeps two
            // programs off the line, one command at a time.
            return std::make_unique<InstanceLock>();
        case LockTry::Held:
            break;
        }
        const pid_t holder = LockHolder(path);
        if (holder == ::getpid() || ProcessAlive(holder))
            return nullptr;
        // Stale: its process is gone (a crash, a power cut). Taken over once.
        ::unlink(path.c_str());
    }
    return nullptr;
}

std::unique_ptr<InstanceLock> PosixPlatform::lockDataFile(const std::string& path)
{
    const std::string lock = dataFileLockPath(path);
    // The holder removes the file when it ends; a file removed between our
    // open and our flock is no lock any more, so the flock must be taken on
    // the file that has the name.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EACCES)
            fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); // another user's file: flock works all the same
        if (fd < 0)
            return std::make_unique<InstanceLock>(); // no place for a lock: do not stop the program for it
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return nullptr;
        }
        struct stat opened{}, named{};
        if (::fstat(fd, &opened) != 0 || ::stat(lock.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        ::fchmod(fd, 0644);
        // For a person who looks: who holds it, for which file.
        if (::ftruncate(fd, 0) == 0) {
            const std::string text = std::to_string(::getpid()) + " " + path + "\n";
            [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
        }
        return std::make_unique<DataFileLock>(fd, lock);
    }
    return nullptr;
}

bool PosixPlatform::isDevicePath(const std::string& portText)
{
    return !portText.empty() && portText.front() == '/';
}

} // namespace kvitor::ui
