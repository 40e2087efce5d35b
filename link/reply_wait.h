// How long the exchange waits for a reply: a pure rule, fed with what each
// read brought and the time, so that it is tested without a port.
//
// The printer answers within about 60 ms, or sends SYN every 60 ms while it
// works, then its reply frame. So only two things keep a command waiting:
//   - a SYN on an otherwise quiet line: at least kSynGapMs after the byte
//     before it, and no other byte since the last SYN (a babbling line
//     sends its bytes back to back, SYN among them by chance),
//   - a byte of a frame whose SEQ is the request's (a reply being received).
// Everything else that arrives (another device on the port, a wrong speed, a
// babbling adapter) is noise: it is read and dropped, and it does not stop
// the count towards the end of the wait. The wait ends
//   - after kQuietRounds empty reads in a row (about 5 s of silence), or
//     after kQuietMs without a sign of the printer at work, noise or not;
//   - in every case after kLongestWaitMs from the request: a line that keeps
//     sending SYN (or frames of our SEQ that never end) is not a printer.
#pragma once

#include <cstdint>

namespace kasalink {

inline constexpr int kQuietRounds = 50;                          // empty reads of 100 ms
inline constexpr std::uint32_t kQuietMs = 5000;                  // the same time, babble or silence
inline constexpr std::uint32_t kLongestWaitMs = 30u * 60u * 1000u; // 30 minutes: the longest report
inline constexpr std::uint32_t kSynGapMs = 20; // the printer's SYNs come 60 ms apart

// What one read brought, as the wait judges it.
enum class ReadSign : std::uint8_t {
    Silence,    // no byte within the read's 100 ms
    Syn,        // SYN outside a frame
    ReplyByte,  // a byte of a frame that carries the request's SEQ
    Noise,      // any other byte
};

struct ReplyWait {
    std::uint32_t startMs = 0;
    std::uint32_t lastSignMs = 0;
    std::uint32_t lastByteMs = 0;
    int quietRounds = 0;
    bool noiseSinceSyn = false;
};

// Starts the wait at the moment the request has been written.
void beginWait(ReplyWait& w, std::uint32_t nowMs);
// Takes one read's outcome into account.
void noteRead(ReplyWait& w, ReadSign sign, std::uint32_t nowMs);
// True when the wait is over without a complete reply.
bool waitOver(const ReplyWait& w, std::uint32_t nowMs);

} // namespace kasalink
