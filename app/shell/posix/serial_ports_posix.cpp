// The serial ports of a Linux system for the port list, with what sysfs
// says of them, and why a port cannot be opened.
#include "posix/posix_platform.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvitor::ui {
namespace {

namespace fs = std::filesystem;

// /dev/ttyS* exist for every possible legacy port; only those with hardware
// behind them belong to a subsystem other than "platform".
bool LegacyPortPresent(const std::string& name)
{
    std::error_code ec;
    const fs::path sys = "/sys/class/tty/" + name + "/device";
    const auto subsystem = fs::read_symlink(sys / "subsystem", ec);
    if (ec)
        return false;
    return subsystem.filename() != "platform";
}

std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A USB adapter's maker and product, read from the USB device above the
// tty's interface; a legacy port is a "serial port".
std::string Describe(const std::string& name)
{
    if (name.rfind("ttyS", 0) == 0)
        return "послідовний порт";
    std::error_code ec;
    fs::path dir = fs::canonical("/sys/class/tty/" + name + "/device", ec);
    if (ec)
        return "";
    for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
        const std::string product = FirstLine(dir / "product");
        if (!product.empty()) {
            const std::string maker = FirstLine(dir / "manufacturer");
            return maker.empty() || product.find(maker) != std::string::npos ? product : maker + " " + product;
        }
    }
    return "";
}

// The name of the user, for the command that gives her the right to a port.
std::string UserName()
{
    if (const passwd* pw = ::getpwuid(::getuid()))
        return pw->pw_name;
    return "$USER";
}

// True when the user belongs to the group by the system's group list (her
// primary group or a member), whether or not this login has it yet.
bool MemberOf(gid_t gid)
{
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw)
        return false;
    if (pw->pw_gid == gid)
        return true;
    const group* gr = ::getgrgid(gid);
    for (char** m = gr ? gr->gr_mem : nullptr; m && *m; ++m)
        if (std::string(*m) == pw->pw_name)
            return true;
    return false;
}

// What would give the user the right to a device she may not open: joining
// its group helps only when the group may read and write it and is not
// root's (whose members may do anything); otherwise only the administrator
// can (a rule of her own for the device).
PortCheck PermissionAdvice(const std::string& path)
{
    PortCheck check;
    check.problem = PortProblem::NoPermission;
    check.user = UserName();
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return check;
    const group* gr = ::getgrgid(st.st_gid);
    check.group = gr ? gr->gr_name : std::to_string(st.st_gid);
    const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (st.st_gid == 0 || !groupMayUse || !gr)
        return check;
    if (MemberOf(st.st_gid))
        check.relogin = true;
    else
        check.fix = "sudo usermod -aG " + check.group + " " + check.user;
    return check;
}

} // namespace

std::vector<SerialPort> PosixPlatform::serialPorts()
{
    // COM1 and COM2 are the link library's /dev/ttyS0 and /dev/ttyS1.
    std::vector<SerialPort> ports = {{"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS1"}};
    std::vector<SerialPort> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 ||
            (name.rfind("ttyS", 0) == 0 && LegacyPortPresent(name)))
            found.push_back({entry.path().string(), Describe(name)});
    }
    // The stable names of USB adapters: the same adapter whatever number it
    // got at this plug-in. Their description is the device they name.
    std::vector<SerialPort> byId;
    for (const auto& entry : fs::directory_iterator("/dev/serial/by-id", ec)) {
        std::error_code linkEc;
        const fs::path target = fs::canonical(entry.path(), linkEc);
        byId.push_back({entry.path().string(), linkEc ? std::string() : target.string()});
    }
    auto byName = [](const SerialPort& a, const SerialPort& b) { return a.name < b.name; };
    std::sort(found.begin(), found.end(), byName);
    std::sort(byId.begin(), byId.end(), byName);
    ports.insert(ports.end(), found.begin(), found.end());
    ports.insert(ports.end(), byId.begin(), byId.end());
    return ports;
}

PortCheck PosixPlatform::checkPort(const std::string& portName)
{
    std::string path = portName;
    if (portName.rfind("COM", 0) == 0)
        path = "/dev/ttyS" + std::to_string(std::max(0, std::atoi(portName.c_str() + 3) - 1));
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        // It opens, but the link library also takes the port's flock: a
        // program that holds it (another serial tool) keeps kvitor out.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (locked) {
            PortCheck busy;
            busy.problem = PortProblem::Busy;
            busy.locked = true;
            return busy;
        }
        return {};
    }
    switch (errno) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return PortCheck::of(PortProblem::Missing);
    case EBUSY: // held exclusively (TIOCEXCL) by another program
        return PortCheck::of(PortProblem::Busy);
    case EACCES:
    case EPERM:
        return PermissionAdvice(path);
    default:
        return {};
    }
}

} // namespace kvitor::ui
