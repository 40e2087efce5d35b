// The library's one static link state: port, sequence counter, receiver,
// exchange settings, the reply record and every buffer it points to.
#pragma once

#include <cstdint>

#include "frame.h"
#include "kasalink.h"
#include "port.h"
#include "reply_receiver.h"
#include "reply_wait.h"

namespace kasalink {

inline constexpr std::size_t kSavedDataSize = 192;
inline constexpr std::size_t kCmdDataBufferSize = 96;

struct LinkState {
    port::Handle handle = 0; // 0 at load, the open's result afterwards, never cleared
    bool portOpen = false;   // InitFPport opened `handle` and no CloseFPport since
    bool linkReady = false;
    std::uint8_t seqCounter = 0;
    std::uint8_t savedSeqCounter = 0;
    ReplyReceiver receiver;
    bool checkMismatch = false; // with receiver.nak, the exchange's LinkError
    bool foreignReply = false;  // the only reply was not this request's: delivered as none
    ReplyWait wait;

    std::uint8_t winDosPage = 1;
    std::int32_t messageNum = KASALINK_REPLY_MESSAGE;
    ReplyCallback storedCallback = nullptr;
    KasaWindow savedWindow = nullptr;
    std::int32_t lastCommand = 0;
    bool anyCommandAccepted = false;
    char savedData[kSavedDataSize] = {};
    char replyText[kMaxReplyData + 2] = {};
    std::uint8_t frame[kFrameBufferSize] = {};
    CmdReply reply = {};

    char cmdDataBuffer[kCmdDataBufferSize] = {};
    std::int32_t decimals = 2;
    std::int32_t showAmount = 1;
};

LinkState& linkState();

} // namespace kasalink
