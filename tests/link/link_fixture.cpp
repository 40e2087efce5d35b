/*
 * Each test's SetUp points port 1 at a new pseudo-terminal and opens it; replies to send() reach
 * the test through the global gDelivered, filled by recordReply.
 */
#include "link_fixture.h"

#include <cstdio>

namespace linktest {

Delivered gDelivered;

void KASALINK_CALL recordReply(CmdReply* reply) {
    ++gDelivered.count;
    gDelivered.record = reply;
}

std::vector<std::string> fieldsOf(const CmdReply& reply) {
    std::vector<std::string> fields;
    for (int i = 0; i < reply.FieldCount; ++i) {
        const char* field = reply.Fields[i]; // by value: the record is packed
        fields.emplace_back(field);
    }
    return fields;
}

std::string bytesText(const ptytest::Bytes& bytes) {
    std::string s;
    // Two digits, a space and the closing NUL fill this exactly: 0x01 gives "01 ".
    char hex[4];
    for (auto b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", b);
        s += hex;
    }
    return s;
}

void LinkOnPty::SetUp() {
    pty = std::make_unique<ptytest::PtyPair>();
    printer = std::make_unique<ptytest::ScriptedResponder>(pty->master());
    ASSERT_EQ(SetPortDevice(1, pty->slavePath().c_str()), 0);
    handle = InitFPport(1, 19200);
    ASSERT_GE(handle, 0);
    SetWinDosPage(1);
    // The global outlives each fixture, so an earlier test's count and pointer are cleared.
    gDelivered = {};
}

void LinkOnPty::TearDown() {
    CloseFPport();
    SetPortDevice(1, nullptr);
    // Built on the pty's master, so it goes before the pty.
    printer.reset();
    pty.reset();
}

int32_t LinkOnPty::send(int32_t code, const char* data) {
    return SendCmdAll(nullptr, recordReply, 0, code, data);
}

} // namespace linktest
