// kvitor's platform services on Linux: "kvitor.ini" through our own profile
// file, the operator password in a file only its owner can read, the
// system's serial-port lock per device and a lock per data file, and the
// serial devices that exist.
#pragma once

#include "controls/platform.h"

namespace kvitor::ui {

// The operator password in "kvitor.secret" in the folder of "kvitor.ini":
// four digits and a line end, mode 0600, owned by the user. A missing file
// is created with the default. A file that others may read or write, that
// belongs to another user, is not a regular file, or does not hold four
// digits is not used: the default applies and problem() says why.
class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(std::string folder);
    std::string operatorPassword(const std::string& fallback) override;
    bool setOperatorPassword(const std::string& password) override;
    std::string problem() const override { return problem_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string problem_;
};

// True for exactly four ASCII digits.
bool IsOperatorPassword(const std::string& text);

class PosixPlatform : public Platform {
public:
    // lockFolder: where the lock files live; empty for the system's lock
    // folder (/run/lock, else /var/lock, else $XDG_RUNTIME_DIR or /tmp).
    explicit PosixPlatform(std::string lockFolder = "");
    std::string executableFolder() override;
    // The executable's folder when "kvitor.ini" lies there or kvitor runs
    // from a folder of its own (a copy, the build tree); for an installed
    // kvitor (under /usr or /opt, or a folder the user cannot write) the
    // user's "$XDG_CONFIG_HOME/kvitor/" (~/.config/kvitor/), made mode 0700
    // when missing.
    std::string settingsFolder() override;
    // The same folder, without making anything.
    std::string settingsFolderPath();
    // The service's options: the settings file instead of "kvitor.ini" in
    // the settings folder (an absolute path), and the folder of kvitor's
    // own files (kvitor.secret, kvitor.token; with its trailing separator).
    // Without a data folder those files lie beside the settings file.
    void useSettings(std::string settingsFile, std::string dataFolder);
    std::string settingsFile() override;
    LocalTime now() override;
    std::unique_ptr<ProfileFile> openProfile(const std::string& path) override;
    std::unique_ptr<SecretStore> openSecretStore(const std::string& folder) override;
    std::unique_ptr<InstanceLock> lockInstance(int portNumber, const std::string& device) override;
    std::unique_ptr<InstanceLock> lockDataFile(const std::string& path) override;
    std::vector<SerialPort> serialPorts() override; // serial_ports_posix.cpp
    PortCheck checkPort(const std::string& portName) override;
    bool isDevicePath(const std::string& portText) override;

    // The serial-port lock's path for a port: LCK..name with the device's
    // name below /dev (slashes as "_"), symbolic links resolved.
    std::string lockPath(int portNumber, const std::string& device) const;
    // The data file's lock: kvitor-data-<hash of the resolved path>.lock.
    std::string dataFileLockPath(const std::string& path) const;
    std::string lockFolder() const;

private:
    std::string lockFolder_;
    std::string settingsFile_, dataFolder_;
};

} // namespace kvitor::ui
