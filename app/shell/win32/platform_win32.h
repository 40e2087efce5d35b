// The Windows side of kvitor's platform services: the executable's folder,
// the local clock, "kvitor.ini" through the system's profile functions, the
// operator password under DPAPI, one instance per port by a named mutex.
#pragma once

#include "controls/platform.h"

#include <string>
#include <vector>

namespace kvitor::win32 {

// GetPrivateProfileStringW / WritePrivateProfileStringW on one file.
class ProfileFileWin32 final : public ui::ProfileFile {
public:
    explicit ProfileFileWin32(std::string path);
    const std::string& path() const override { return path_; }
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& fallback) override;
    bool writeString(const std::string& section, const std::string& key, const std::string& value) override;

private:
    std::string path_;
};

// The operator password, protected by CryptProtectData under the user's
// account, kept as hex text in the file "kvitor.secret" beside
// "kvitor.ini" (the same file name as on Linux; "kvitor.ini" itself never
// holds it). Only that account on that computer can read it back; the clear
// text is never written, logged or shown. Four digits found in the file in
// the clear (put there by hand to set the password) are taken once and
// replaced by the protected form.
class DpapiSecretStore final : public ui::SecretStore {
public:
    explicit DpapiSecretStore(std::string path);
    std::string operatorPassword(const std::string& fallback) override;
    bool setOperatorPassword(const std::string& password) override;
    std::string problem() const override { return problem_; }

    static constexpr const char* kFileName = "kvitor.secret";

private:
    std::string path_;
    std::string problem_;
};

// Four decimal digits: the only form the printer's commands take.
bool IsOperatorPassword(const std::string& text);

class PlatformWin32 final : public ui::Platform {
public:
    std::string executableFolder() override;
    ui::LocalTime now() override;
    std::unique_ptr<ui::ProfileFile> openProfile(const std::string& path) override;
    std::unique_ptr<ui::SecretStore> openSecretStore(const std::string& folder) override;
    std::unique_ptr<ui::InstanceLock> lockInstance(int portNumber, const std::string& device) override;
    std::unique_ptr<ui::InstanceLock> lockDataFile(const std::string& path) override;
    std::vector<ui::SerialPort> serialPorts() override; // serial_ports_win32.cpp
    ui::PortCheck checkPort(const std::string& portName) override;
    bool isDevicePath(const std::string&) override { return false; }
};

// The name of the mutex that guards one COM port (1 or 2).
std::string InstanceMutexName(int portNumber);
// The name of the mutex that guards one data file: "Global\\kvitor.data."
// and a hash of its full path in capitals, so that every spelling of the
// path (relative, other case, slash or backslash) names one file.
std::string DataFileMutexName(const std::string& path);

} // namespace kvitor::win32
