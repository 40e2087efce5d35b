// A link opened on a pseudo-terminal with a scripted printer on the far end,
// and a reply callback that keeps what it was handed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kasalink.h"
#include "pty_responder.h"

namespace linktest {

// What the reply callback saw; it copies nothing, so it allocates nothing.
struct Delivered {
    int count = 0;
    CmdReply* record = nullptr;
};
extern Delivered gDelivered;
void KASALINK_CALL recordReply(CmdReply* reply);

std::vector<std::string> fieldsOf(const CmdReply& reply);

// CmdReply is packed: its fields are read by value, since a reference to a
// packed member may be misaligned.
inline uint32_t statusWord(const CmdReply& r) { return r.StatusWord; }
inline int32_t commandOf(const CmdReply& r) { return r.Command; }
inline int32_t userValue(const CmdReply& r) { return r.UserValue; }
inline int32_t fieldCount(const CmdReply& r) { return r.FieldCount; }
std::string bytesText(const ptytest::Bytes& bytes); // "01 24 21 ..." for messages

class LinkOnPty : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sends `code` with `data` by callback; returns SendCmdAll's result.
    int32_t send(int32_t code, const char* data);
    const CmdReply& reply() const { return *gDelivered.record; }
    ptytest::Request lastRequest() const { return printer->requests().back(); }

    std::unique_ptr<ptytest::PtyPair> pty;
    std::unique_ptr<ptytest::ScriptedResponder> printer;
    int32_t handle = -1;
};

} // namespace linktest
