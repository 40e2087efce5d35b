// The printer's side of the frames: requests in, replies out.
//
// Request: 01 LEN SEQ CMD DATA 05 C1 C2 C3 C4 03, LEN = n + 4 + 0x20.
// Reply:   01 LEN SEQ CMD DATA 04 S0..S5 05 C1 C2 C3 C4 03, LEN = m + 11 + 0x20.
// C1..C4 are the four hex digits of the 16-bit sum of LEN through the 05,
// most significant first, each sent as digit value + 0x30.
//
// This is the virtual printer's own codec, written apart from the link
// library's, so that a mistake in one shows up as a failure against the other.
#ifndef FPSIM_FRAME_CODEC_H
#define FPSIM_FRAME_CODEC_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fpsim {

using Bytes = std::vector<uint8_t>;
using StatusBytes = std::array<uint8_t, 6>;

constexpr uint8_t kNak = 0x15;
constexpr uint8_t kSyn = 0x16;
constexpr size_t kMaxRequestData = 91; // the printer reads at most this much
constexpr size_t kMaxReplyData = 84;

// The four check characters of a sum.
std::array<uint8_t, 4> checkCharacters(uint32_t sum);

// A request frame as a host would send it (the tests use it).
Bytes encodeRequest(uint8_t seq, uint8_t cmd, const std::string& data);

// A reply frame. Data bytes below 0x20 go out as 0x10 followed by the byte
// + 0x40; data longer than kMaxReplyData is cut.
Bytes encodeReply(uint8_t seq, uint8_t cmd, const std::string& data, const StatusBytes& status);

struct Request {
    uint8_t seq = 0;
    uint8_t cmd = 0;
    std::string data;
};

// Byte-at-a-time reader of request frames. A 01 always starts a new frame
// (a partial one is dropped without answer); bytes outside a frame are
// ignored. A frame that breaks the format or carries a wrong check ends as
// Result::Bad, which the printer answers with NAK; the rest of such a frame
// is then ignored up to the next 01.
class RequestReader {
public:
    enum class Result { None, Frame, Bad };

    Result feed(uint8_t b);
    const Request& request() const { return request_; }
    // SEQ and CMD of the frame being read, or -1 where not yet seen.
    int seenSeq() const { return seenSeq_; }
    int seenCmd() const { return seenCmd_; }
    // Why the last Bad result came.
    const char* badReason() const { return badReason_; }
    bool inFrame() const { return state_ != State::WaitStart; }

private:
    enum class State { WaitStart, Length, Sequence, Command, Data, DataEnd, Check, End };
    Result bad(const char* why);

    State state_ = State::WaitStart;
    size_t expected_ = 0;
    uint32_t sum_ = 0;
    uint32_t check_ = 0;
    int checkIndex_ = 0;
    int seenSeq_ = -1;
    int seenCmd_ = -1;
    const char* badReason_ = "";
    Request request_;
};

std::string toHex(const std::string& bytes);
std::string toHex(const uint8_t* bytes, size_t n);

} // namespace fpsim

#endif
