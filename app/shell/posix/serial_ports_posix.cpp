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

// The group of the device file, as the command needs it ("dialout" on Debian).
std::string GroupOf(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0)
        if (const group* gr = ::getgrgid(st.st_gid))
            return gr->gr_name;
    return "dialout";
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
        ::close(fd);
        return {};
    }
    switch (errno) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return {PortProblem::Missing, ""};
    case EBUSY: // held exclusively (TIOCEXCL) by another program
        return {PortProblem::Busy, ""};
    case EACCES:
    case EPERM:
        return {PortProblem::NoPermission, "sudo usermod -aG " + GroupOf(path) + " " + UserName()};
    default:
        return {};
    }
}

} // namespace kvitor::ui
