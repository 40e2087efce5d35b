// The COM ports of a Windows system for the port list, with the names the
// Device Manager gives them, and why a port cannot be opened.
#include "platform_win32.h"

#include "wide_text.h"

#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

namespace kvitor::win32 {
namespace {

// "COM12" -> 12; 0 for anything else.
int ComNumber(const std::wstring& name)
{
    if (name.size() < 4 || _wcsnicmp(name.c_str(), L"COM", 3) != 0)
        return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9' || n > 255)
            return 0;
        n = n * 10 + (name[i] - L'0');
    }
    return n <= 255 ? n : 0;
}

// The serial ports that drivers announce: HKLM\HARDWARE\DEVICEMAP\SERIALCOMM
// holds one value per port, its data the port's name.
void FromSerialComm(std::map<int, std::string>& ports)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t value[256];
        wchar_t data[64];
        DWORD valueLength = 256, dataBytes = sizeof data - sizeof(wchar_t), type = 0;
        const LONG r = RegEnumValueW(key, i, value, &valueLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                     &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        if (const int n = ComNumber(data))
            ports.emplace(n, "");
    }
    RegCloseKey(key);
}

// The DOS device names the system knows (wine's dosdevices links among them).
void FromDosDevices(std::map<int, std::string>& ports)
{
    std::vector<wchar_t> names(65536);
    const DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    for (DWORD i = 0; i < length && names[i];) {
        const std::wstring name(&names[i]);
        if (const int n = ComNumber(name))
            ports.emplace(n, "");
        i += static_cast<DWORD>(name.size()) + 1;
    }
}

// The Device Manager's names of the ports ("USB-SERIAL CH340 (COM3)"), by
// the PortName of each device of the class Ports.
void Descriptions(std::map<int, std::string>& ports)
{
    // GUID_DEVCLASS_PORTS, the setup class "Ports (COM & LPT)".
    static const GUID kPorts = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    HDEVINFO set = SetupDiGetClassDevsW(&kPorts, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t portName[64];
        DWORD bytes = sizeof portName - sizeof(wchar_t), type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName),
                                            &bytes) == ERROR_SUCCESS && type == REG_SZ;
        RegCloseKey(key);
        if (!named)
            continue;
        portName[bytes / sizeof(wchar_t)] = L'\0';
        const int n = ComNumber(portName);
        if (!n)
            continue;
        wchar_t friendly[256];
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(friendly), sizeof friendly, nullptr)) {
            // The name ends in " (COM3)", which the list shows already.
            std::wstring text = friendly;
            const std::wstring suffix = L" (" + std::wstring(portName) + L")";
            if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
                text.resize(text.size() - suffix.size());
            ports[n] = Narrow(text);
        } else {
            ports.emplace(n, "");
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

} // namespace

std::vector<ui::SerialPort> PlatformWin32::serialPorts()
{
    std::map<int, std::string> found;
    FromSerialComm(found);
    FromDosDevices(found);
    Descriptions(found);
    // COM1 and COM2 come first, whether the system has them or not.
    std::vector<ui::SerialPort> ports;
    for (int n : {1, 2}) {
        auto it = found.find(n);
        ports.push_back({"COM" + std::to_string(n), it == found.end() ? "немає в системі" : it->second});
    }
    for (const auto& [n, description] : found)
        if (n > 2)
            ports.push_back({"COM" + std::to_string(n), description});
    return ports;
}

ui::PortCheck PlatformWin32::checkPort(const std::string& portName)
{
    const std::wstring device = L"\\\\.\\" + Widen(portName);
    HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return {};
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
        return ui::PortCheck::of(ui::PortProblem::Missing);
    case ERROR_ACCESS_DENIED: // a COM port is opened by one program at a time
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return ui::PortCheck::of(ui::PortProblem::Busy);
    default:
        return {};
    }
}

} // namespace kvitor::win32
