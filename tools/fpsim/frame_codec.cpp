/*
 * Builds and reads the frames between host and printer. Both encoders fill a byte vector and leave
 * the ending to closeFrame, which sums what is there and adds the check digits and the 03.
 * RequestReader works the other way, one byte a call: each state accepts its part of the frame and
 * adds it to a running sum, which is compared with the received digits at the closing 03. A
 * finished request stays readable until the next 01.
 */
#include "frame_codec.h"

namespace fpsim {

std::array<uint8_t, 4> checkCharacters(uint32_t sum) {
    // Only the low 16 bits count; a sum of 0x01A5 goes out as 30 31 3A 35.
    sum &= 0xFFFF;
    return {static_cast<uint8_t>(0x30 + ((sum >> 12) & 0xF)), static_cast<uint8_t>(0x30 + ((sum >> 8) & 0xF)),
            static_cast<uint8_t>(0x30 + ((sum >> 4) & 0xF)), static_cast<uint8_t>(0x30 + (sum & 0xF))};
}

namespace {

void closeFrame(Bytes& f) {
    uint32_t sum = 0;
    // Starts after the 01, which is not part of the sum; the 05 must already be in place, because
    // it is.
    for (size_t i = 1; i < f.size(); ++i) sum += f[i];
    for (uint8_t c : checkCharacters(sum)) f.push_back(c);
    f.push_back(0x03);
}

} // namespace

Bytes encodeRequest(uint8_t seq, uint8_t cmd, const std::string& data) {
    Bytes f;
    f.push_back(0x01);
    f.push_back(static_cast<uint8_t>(data.size() + 4 + 0x20));
    f.push_back(seq);
    f.push_back(cmd);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0x05);
    closeFrame(f);
    return f;
}

Bytes encodeReply(uint8_t seq, uint8_t cmd, const std::string& data, const StatusBytes& status) {
    Bytes body;
    for (unsigned char c : data) {
        size_t need = c < 0x20 ? 2 : 1;
        // Tested before adding, so an escaped pair is never split: with 83 bytes in the body, a
        // tab (10 49) no longer fits and ends the data.
        if (body.size() + need > kMaxReplyData) break;
        if (c < 0x20) {
            body.push_back(0x10);
            body.push_back(static_cast<uint8_t>(c + 0x40));
        } else {
            body.push_back(c);
        }
    }
    Bytes f;
    f.push_back(0x01);
    // The length counts the escaped body; the full 84 bytes give 84 + 11 + 0x20 = 0x7F.
    f.push_back(static_cast<uint8_t>(body.size() + 11 + 0x20));
    f.push_back(seq);
    f.push_back(cmd);
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(0x04);
    f.insert(f.end(), status.begin(), status.end());
    f.push_back(0x05);
    closeFrame(f);
    return f;
}

RequestReader::Result RequestReader::bad(const char* why) {
    // The request and the seen SEQ and CMD stay as they were, for the caller's log.
    badReason_ = why;
    state_ = State::WaitStart;
    return Result::Bad;
}

RequestReader::Result RequestReader::feed(uint8_t b) {
    if (b == 0x01) {
        state_ = State::Length;
        sum_ = 0;
        seenSeq_ = seenCmd_ = -1;
        request_ = Request{};
        return Result::None;
    }
    switch (state_) {
    case State::WaitStart:
        return Result::None;
    case State::Length:
        if (b < 0x24 || static_cast<size_t>(b - 0x24) > kMaxRequestData) return bad("length out of range");
        expected_ = static_cast<size_t>(b - 0x24);
        sum_ += b;
        state_ = State::Sequence;
        return Result::None;
    case State::Sequence:
        if (b < 0x20) return bad("sequence number below 0x20");
        seenSeq_ = b;
        request_.seq = b;
        sum_ += b;
        state_ = State::Command;
        return Result::None;
    case State::Command:
        if (b < 0x20 || b > 0x7F) return bad("command code out of range");
        seenCmd_ = b;
        request_.cmd = b;
        sum_ += b;
        // Empty data skips the Data state, which compares the size only after adding a byte.
        state_ = expected_ > 0 ? State::Data : State::DataEnd;
        return Result::None;
    case State::Data:
        if (b < 0x20 && b != 0x09 && b != 0x0A) return bad("control byte inside the data");
        request_.data.push_back(static_cast<char>(b));
        sum_ += b;
        if (request_.data.size() == expected_) state_ = State::DataEnd;
        return Result::None;
    case State::DataEnd:
        if (b != 0x05) return bad("no 05 after the data");
        sum_ += b;
        check_ = 0;
        checkIndex_ = 0;
        state_ = State::Check;
        return Result::None;
    case State::Check:
        if (b < 0x30 || b > 0x3F) return bad("check character out of range");
        check_ = check_ * 16 + (b - 0x30);
        if (++checkIndex_ == 4) state_ = State::End;
        return Result::None;
    case State::End:
        if (b != 0x03) return bad("no 03 at the end");
        // Left before the comparison, so either result ends outside a frame.
        state_ = State::WaitStart;
        if (check_ != (sum_ & 0xFFFF)) {
            badReason_ = "wrong check characters";
            return Result::Bad;
        }
        return Result::Frame;
    }
    return Result::None;
}

std::string toHex(const uint8_t* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 0xF];
    }
    return s;
}

std::string toHex(const std::string& bytes) {
    // Read as unsigned bytes: a negative char would give a negative index into the digits.
    return toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace fpsim
