// What kvitor's forms need of the operating system besides windows: the
// executable's folder, the local clock, the profile file "kvitor.ini", the
// protected store of the operator password, the one-instance-per-port lock
// and the list of serial ports. One implementation per platform (Win32;
// POSIX for Linux); tests use their own with a clock they set.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kvitor::ui {

struct LocalTime {
    int year = 2000, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// A profile file (INI format) read and written the way the Windows profile
// functions do: sections "[NAME]", lines "key=value"; names compared without
// regard to ASCII case; a value is the text after the first "=" with blanks
// trimmed at both ends and one pair of enclosing quotes removed; backslashes
// and every other byte are kept as they are. Each write reaches the file at
// once; other lines, sections and comments are kept.
class ProfileFile {
public:
    virtual ~ProfileFile() = default;
    virtual const std::string& path() const = 0;
    // The value, or fallback when the file, the section or the key is absent.
    virtual std::string readString(const std::string& section, const std::string& key,
                                   const std::string& fallback) = 0;
    // Writes key=value into the section, creating the file and the section
    // when needed. False when the file cannot be written.
    virtual bool writeString(const std::string& section, const std::string& key, const std::string& value) = 0;
};

// The protected store of the operator password. On Windows it is DPAPI
// under the user's account; on Linux a file only its owner can read. The
// password is never written anywhere else, never logged and never shown.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored operator password; creates the store with the default when
    // it is missing. A store that cannot be trusted (on Linux: readable by
    // others) or read yields the default, and problem() says why.
    virtual std::string operatorPassword(const std::string& fallback) = 0;
    virtual bool setOperatorPassword(const std::string& password) = 0;
    // Empty, or a short description of why the store was not used. Never
    // holds the password.
    virtual std::string problem() const = 0;
};

// Held for the program's lifetime; released when destroyed.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

// A serial port the system has: the name for the port field ("COM3",
// "/dev/ttyUSB0") and what the system says of it ("USB Serial Port",
// "FT232R USB UART"), or empty.
struct SerialPort {
    std::string name;
    std::string description;
    bool operator==(const SerialPort&) const = default;
};

// Why a port cannot be opened, as far as the system tells.
enum class PortProblem {
    None,         // it can be opened (or the system does not say why not)
    Missing,      // no such port
    Busy,         // another program holds it
    NoPermission, // this user may not open it
};
struct PortCheck {
    PortProblem problem = PortProblem::None;
    // For NoPermission: the command that gives the user the right ("sudo
    // usermod -aG dialout kasyr"); empty when joining the port's group
    // would not help (a port of root's group, or one its group may not use).
    std::string fix;
    std::string user;     // for NoPermission: the user's name
    std::string group;    // for NoPermission: the port's group
    bool relogin = false; // for NoPermission: the user is in that group already; a new login brings it
    bool locked = false;  // for Busy: another program holds the port's flock

    static PortCheck of(PortProblem problem)
    {
        PortCheck check;
        check.problem = problem;
        return check;
    }
};

class Platform {
public:
    virtual ~Platform() = default;
    // The folder of the running executable, with its trailing separator.
    virtual std::string executableFolder() = 0;
    // The folder of "kvitor.ini" and the password store, with its trailing
    // separator: the executable's folder, except where a platform installs
    // programs into a folder its users cannot write (Linux packages).
    virtual std::string settingsFolder() { return executableFolder(); }
    // The settings file: "kvitor.ini" in the settings folder, unless the
    // Linux service names another (--config).
    virtual std::string settingsFile() { return settingsFolder() + "kvitor.ini"; }
    virtual LocalTime now() = 0;
    virtual std::unique_ptr<ProfileFile> openProfile(const std::string& path) = 0;
    // The store kept beside "kvitor.ini" in folder (with trailing separator).
    virtual std::unique_ptr<SecretStore> openSecretStore(const std::string& folder) = 0;
    // One instance per port, for every process of the machine: null when
    // another running program holds the port. portNumber is 1 or 2; device
    // is the device path that the port text names (SetPortDevice), or empty
    // for the port's own device. Windows: a mutex per COM port in the
    // Global namespace (every session). Linux: the system's serial-port lock, a
    // UUCP-style LCK..name file with the holder's process id in /run/lock
    // (or /var/lock), symbolic links resolved, so /dev/serial/by-id/... and
    // /dev/ttyUSB0 are one port; a lock whose process is gone is stale and
    // taken over.
    virtual std::unique_ptr<InstanceLock> lockInstance(int portNumber, const std::string& device) = 0;
    // One instance per data file, for every process of the machine: null
    // when another kvitor serves the same file (whatever port it uses).
    // Windows: a Global mutex named for the full path (case-blind); Linux:
    // an flock on a file in the lock folder named for the resolved path.
    virtual std::unique_ptr<InstanceLock> lockDataFile(const std::string& path) = 0;
    // The port list of the main window: "COM1", "COM2", then the serial
    // ports that exist, with their descriptions (Linux: /dev/ttyS*,
    // /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*; Windows: the COM
    // ports of the system, in number order).
    virtual std::vector<SerialPort> serialPorts() = 0;
    // Opens the port for a moment to see why the link library could not:
    // portName is "COMn" or a device path.
    virtual PortCheck checkPort(const std::string& portName) = 0;
    // True when a port text names a device path rather than COM1 or COM2
    // (Linux: it starts with "/").
    virtual bool isDevicePath(const std::string& portText) = 0;
};

} // namespace kvitor::ui
