// The link library's narrow platform interface: everything that touches the
// operating system. port_posix.cpp and port_win32.cpp implement it; the
// portable core (framing, receiver, exchange, commands) calls nothing else.
// None of these functions allocates memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kasalink::port {

// The stored handle as the library hands it out through GetRSId: a Win32
// HANDLE or a POSIX file descriptor. kInvalid is the value of a failed open.
using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

struct OpenResult {
    Handle handle;   // stored whatever it is, as the printer link expects
    bool configured; // false when the port could not be opened or configured
};

// Opens port `portNumber` without sharing (a second open fails), sets 19200
// baud 8N1, read time-out 100 ms constant, queues 1024/1024, then purges both
// directions. Win32: exactly CreateFileA "\\.\COM%d", SetupComm,
// Get/SetCommState, SetCommTimeouts (its failure gives configured=false),
// PurgeComm(0x0F). POSIX: /dev/ttyS(n-1) unless setDevice() mapped it.
OpenResult open(int portNumber);

// Flush, purge everything, close. True when the handle was closed.
bool close(Handle h);

enum class ReadResult { Byte, Empty, Error };
// Reads at most one byte: Byte as soon as one is there, Empty after 100 ms of
// silence, Error after a failed read (the port's error state is then cleared).
ReadResult readByte(Handle h, std::uint8_t& byte);

// Writes the whole buffer in one call; the result is not reported.
void write(Handle h, const std::uint8_t* bytes, std::size_t count);

// Waits until everything written has left the driver.
void flush(Handle h);

enum PurgeFlags : unsigned { PurgeTxAbort = 0x1, PurgeRxAbort = 0x2, PurgeTxClear = 0x4, PurgeRxClear = 0x8 };
void purge(Handle h, unsigned flags);

// A monotonic clock in milliseconds (it may wrap around: compare differences).
std::uint32_t milliseconds();

// Posts a reply as a window message (window 0: the calling thread's queue).
// POSIX has no window messages: the reply is dropped.
void postMessage(void* window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

// Keeps `bytes` of code from `start` resident (VirtualLock); result ignored.
void lockMemory(const void* start, std::size_t bytes);

// Maps a port number to another device path; empty or null removes it.
// False for a port number out of range or a path that does not fit.
bool setDevice(int portNumber, const char* path);

} // namespace kasalink::port
