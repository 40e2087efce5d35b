#include "reply_wait.h"

namespace kasalink {

void beginWait(ReplyWait& w, std::uint32_t nowMs) {
    w = ReplyWait{};
    w.startMs = nowMs;
    w.lastSignMs = nowMs;
    w.lastByteMs = nowMs;
}

void noteRead(ReplyWait& w, ReadSign sign, std::uint32_t nowMs) {
    if (sign == ReadSign::Silence) {
        ++w.quietRounds;
        return;
    }
    const std::uint32_t gap = nowMs - w.lastByteMs;
    w.lastByteMs = nowMs;
    switch (sign) {
    case ReadSign::Silence:
        return;
    case ReadSign::Syn:
        // The printer at work sends SYN on a line that is otherwise quiet; a
        // SYN among noise bytes is part of the noise.
        if (!w.noiseSinceSyn && gap >= kSynGapMs) {
            w.quietRounds = 0;
            w.lastSignMs = nowMs;
        }
        w.noiseSinceSyn = false;
        return;
    case ReadSign::ReplyByte:
        w.quietRounds = 0;
        w.lastSignMs = nowMs;
        return;
    case ReadSign::Noise:
        w.noiseSinceSyn = true;
        return;
    }
}

bool waitOver(const ReplyWait& w, std::uint32_t nowMs) {
    // Unsigned differences: a clock that wraps around does not matter.
    return w.quietRounds >= kQuietRounds || nowMs - w.lastSignMs >= kQuietMs ||
           nowMs - w.startMs >= kLongestWaitMs;
}

} // namespace kasalink
