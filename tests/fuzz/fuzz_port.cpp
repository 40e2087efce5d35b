#include "fuzz_port.h"

#include "port.h"

namespace {

std::vector<std::uint8_t> pendingReply;
std::vector<std::uint8_t> line; // what the port delivers now
std::size_t readPos = 0;
std::vector<std::uint8_t> written;
constexpr kasalink::port::Handle kFuzzHandle = 7;
// Time passes only as the line's bytes and silences do: 1 ms a byte (about
// two bytes at 19200 baud), 100 ms an empty read.
std::uint32_t clockMs = 0;

} // namespace

namespace fuzzport {

void setReply(const std::uint8_t* bytes, std::size_t count) {
    pendingReply.assign(bytes, bytes + count);
}

const std::vector<std::uint8_t>& lastWrite() { return written; }

std::size_t bytesRead() { return readPos; }

} // namespace fuzzport

namespace kasalink::port {

OpenResult open(int) { return {kFuzzHandle, true}; }

bool close(Handle) { return true; }

ReadResult readByte(Handle h, std::uint8_t& byte) {
    if (h != kFuzzHandle || readPos >= line.size()) {
        clockMs += 100;
        return ReadResult::Empty;
    }
    clockMs += 1;
    byte = line[readPos++];
    return ReadResult::Byte;
}

void write(Handle, const std::uint8_t* bytes, std::size_t count) {
    written.assign(bytes, bytes + count);
    line = pendingReply; // the printer answers what it was told to
    readPos = 0;
}

void flush(Handle) {}

void purge(Handle, unsigned flags) {
    if (flags & PurgeRxClear) {
        line.clear();
        readPos = 0;
    }
}

std::uint32_t milliseconds() { return clockMs; }

void postMessage(void*, unsigned, std::uintptr_t, std::intptr_t) {}

void lockMemory(const void*, std::size_t) {}

bool setDevice(int, const char*) { return true; }

} // namespace kasalink::port
