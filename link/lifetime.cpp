// Link lifetime: opening and closing the one serial port.
#include <cstdint>

#include "exchange.h"
#include "frame.h"
#include "link_state.h"
#include "port.h"

using namespace kasalink;

int32_t KASALINK_CALL InitFPport(int32_t portNumber, int32_t speed) {
    (void)speed; // the printer's line always runs at 19200 baud
    LinkState& s = linkState();
    // Keeps the byte reader resident while it waits on the line.
    port::lockMemory(reinterpret_cast<const void*>(&readReplyByte), 8192);
    s.linkReady = true;
    if (s.portOpen) {
        // Opened again without CloseFPport: the exclusive open would fail and
        // the earlier handle would hold the port until the process ends.
        port::close(s.handle);
        s.portOpen = false;
    }
    const port::OpenResult opened = port::open(portNumber);
    s.handle = opened.handle;
    s.portOpen = opened.handle != port::kInvalid;
    if (!opened.configured) {
        return -1;
    }
    return static_cast<int32_t>(opened.handle);
}

int32_t KASALINK_CALL CloseFPport(void) {
    LinkState& s = linkState();
    if (!s.portOpen) {
        return 0; // never opened, or closed already: nothing of ours to close
    }
    s.portOpen = false;
    return port::close(s.handle) ? 1 : 0;
}

int32_t KASALINK_CALL GetRSId(void) {
    return static_cast<int32_t>(linkState().handle);
}

int32_t KASALINK_CALL GetLastSeq(void) {
    const LinkState& s = linkState();
    return s.anyCommandAccepted ? sequenceByte(s.seqCounter) : 0;
}

int32_t KASALINK_CALL SetPortDevice(int32_t portNumber, const char* path) {
    return port::setDevice(portNumber, path) ? 0 : -1;
}
