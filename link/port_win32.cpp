// The link's platform layer on Windows: a COM port through the Win32
// communications calls, replies posted with PostMessageA.
#include "port.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace kasalink::port {
namespace {

// Port numbers that SetPortDevice can map; COM port numbers end at 255.
constexpr int kLowestMappedPort = 1;
constexpr int kHighestMappedPort = 255;
// A device name for CreateFileA, terminator included.
constexpr std::size_t kDeviceNameSize = MAX_PATH;

// An empty entry means "\\.\COMn". Static: the link allocates nothing.
char g_deviceNames[kHighestMappedPort + 1][kDeviceNameSize];

HANDLE toHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

} // namespace

OpenResult open(int portNumber) {
    char name[kDeviceNameSize];
    if (portNumber >= kLowestMappedPort && portNumber <= kHighestMappedPort && g_deviceNames[portNumber][0] != '\0') {
        std::memcpy(name, g_deviceNames[portNumber], sizeof name);
    } else {
        std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
    }

    // Synchronous (not overlapped) and unshared: a second open of the port fails.
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const OpenResult failed{reinterpret_cast<Handle>(h), false};

    // On a port that did not open these calls fail without effect; the
    // time-outs below decide the result, as the printer link always did.
    SetupComm(h, 1024, 1024);

    // Only the four line fields change; flow control and DTR/RTS stay as the
    // driver reports them. The driver's verdict on them is not checked.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = 19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(h, &dcb);

    // A read of one byte returns as soon as it is there, or after 100 ms;
    // writes have no time-out. The byte receiver depends on exactly this.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 100;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(h, &timeouts)) {
        return failed;
    }

    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return {reinterpret_cast<Handle>(h), true};
}

bool close(Handle h) {
    // INVALID_HANDLE_VALUE is also the pseudo-handle of the process itself,
    // which CloseHandle "closes" with success: a failed open never closes.
    if (h == kInvalid) {
        return false;
    }
    FlushFileBuffers(toHandle(h));
    PurgeComm(toHandle(h), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return CloseHandle(toHandle(h)) != FALSE;
}

ReadResult readByte(Handle h, std::uint8_t& byte) {
    std::uint8_t b = 0;
    DWORD count = 0;
    if (ReadFile(toHandle(h), &b, 1, &count, nullptr)) {
        if (count == 1) {
            byte = b;
            return ReadResult::Byte;
        }
        // The 100 ms passed without a byte. GetLastError is not asked here:
        // a successful read leaves whatever code an earlier call set.
        return ReadResult::Empty;
    }
    if (GetLastError() != 0) {
        // Line errors (framing, overrun, break) stop further reads until cleared.
        DWORD errors = 0;
        COMSTAT status{};
        ClearCommError(toHandle(h), &errors, &status);
        return ReadResult::Error;
    }
    return ReadResult::Empty;
}

void write(Handle h, const std::uint8_t* bytes, std::size_t count) {
    DWORD written = 0;
    WriteFile(toHandle(h), bytes, static_cast<DWORD>(count), &written, nullptr);
}

void flush(Handle h) { FlushFileBuffers(toHandle(h)); }

void purge(Handle h, unsigned flags) { PurgeComm(toHandle(h), flags); }

std::uint32_t milliseconds() { return GetTickCount(); }

void postMessage(void* window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    PostMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

void lockMemory(const void* start, std::size_t bytes) {
    // The pages stay locked for the life of the process.
    VirtualLock(const_cast<void*>(start), bytes);
}

bool setDevice(int portNumber, const char* path) {
    if (portNumber < kLowestMappedPort || portNumber > kHighestMappedPort) {
        return false;
    }
    char* entry = g_deviceNames[portNumber];
    if (path == nullptr || path[0] == '\0') {
        entry[0] = '\0';
        return true;
    }
    const std::size_t length = std::strlen(path);
    if (length >= kDeviceNameSize) {
        return false;
    }
    std::memcpy(entry, path, length + 1);
    return true;
}

} // namespace kasalink::port
