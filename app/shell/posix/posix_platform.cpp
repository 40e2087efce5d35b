#include "posix/posix_platform.h"

#include "common/ini_profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

class FileLock : public InstanceLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { ::close(fd_); } // closing releases the flock
private:
    int fd_;
};

std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return runtime;
    return "/tmp";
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

std::string PosixPlatform::settingsFolder()
{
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

std::string PosixPlatform::lockPath(int portNumber, const std::string& device) const
{
    // The same device the link opens: the mapping, or /dev/ttyS(n-1).
    std::string target = device.empty() ? "/dev/ttyS" + std::to_string(portNumber - 1) : device;
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(target, ec);
    if (!ec)
        target = resolved.string();
    std::string name = "kvitor";
    for (char c : target)
        name += (c == '/') ? '_' : c;
    const std::string folder = lockFolder_.empty() ? RuntimeFolder() : lockFolder_;
    return folder + "/" + name + ".lock";
}

std::unique_ptr<InstanceLock> PosixPlatform::lockInstance(int portNumber, const std::string& device)
{
    const std::string path = lockPath(portNumber, device);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::make_unique<InstanceLock>(); // no place for a lock: do not stop the program for it
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileLock>(fd);
}

namespace {

// /dev/ttyS* exist for every possible legacy port; only those with hardware
// behind them belong to a subsystem other than "platform".
bool LegacyPortPresent(const std::string& name)
{
    std::error_code ec;
    const std::filesystem::path sys = "/sys/class/tty/" + name + "/device";
    const auto subsystem = std::filesystem::read_symlink(sys / "subsystem", ec);
    if (ec)
        return false;
    return subsystem.filename() != "platform";
}

} // namespace

std::vector<std::string> PosixPlatform::serialPorts()
{
    std::vector<std::string> ports = {"COM1", "COM2"};
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 ||
            (name.rfind("ttyS", 0) == 0 && LegacyPortPresent(name)))
            found.push_back(entry.path().string());
    }
    std::vector<std::string> byId;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/serial/by-id", ec))
        byId.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    std::sort(byId.begin(), byId.end());
    ports.insert(ports.end(), found.begin(), found.end());
    ports.insert(ports.end(), byId.begin(), byId.end());
    return ports;
}

bool PosixPlatform::isDevicePath(const std::string& portText)
{
    return !portText.empty() && portText.front() == '/';
}

} // namespace kvitor::ui
