// Faults on demand: what the line and the printer do wrong, and when.
//
// One rule a line (the grammar is in docs/fpsim.md):
//   damage N | damage P%    damage one byte of the N-th reply from now, or of a share P of them
//   drop N   | drop P%      execute, but lose the reply (N-th from now, or a share)
//   nak N    | nak P%       answer NAK, without executing, to the next N requests (or a share)
//   off [N]                 fall silent from the N-th request from now on (1: at once)
//   on                      answer again (switched on again after "power N")
//   power                   switch off and on: clears the password lock and the SEQ memory
//   power N                 carry out the N-th request from now, then lose power before
//                           its reply: silent until "on", which switches on as "power"
//   hold N                  carry out the N-th request from now, then keep its reply
//                           back (SYN while held) until "release"
//   release                 send the held reply
//   babble S                at the next request, another device takes the line for
//                           S seconds: its text lines go out, nothing is answered
//   paper out | paper in    out of paper (S2.0): printing refused
//   paper low               paper nearly finished (S2.1): printing goes on; "paper in" ends it
//   cover open | cover close  cover open (S1.5): printing refused
//   seed N                  restart the random draws with seed N
//   clear                   remove every rule, paper in, cover closed, answering
// "N-th from now" counts the well-formed requests that arrive after the rule,
// repeats with the same SEQ and requests met with silence included. In the
// rules that strike one request (damage, drop, off, power, hold) "cmd C" may
// stand for N: the next request with command code C.
// Shares are drawn from a generator seeded with --seed, so a run repeats.
#ifndef FPSIM_FAULTS_H
#define FPSIM_FAULTS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frame_codec.h"

namespace fpsim {

class Faults {
public:
    enum class Action { None, Silent, Nak, Drop, Damage, PowerCut, Hold, Babble };

    explicit Faults(uint64_t seed = 1) : rng_(seed) {}

    // Applies one rule; returns an error text, empty when it was understood.
    std::string apply(const std::string& line);
    // Called once per well-formed request, with its command code: what to do with it.
    Action next(int cmd);
    // Damages one byte of a reply frame (data, status or check characters),
    // so that the host sees wrong check characters.
    void damage(Bytes& frame);

    // Whether the printer is switched off for the next request.
    bool silentNow() const { return silent_ || off_.at == requests_ + 1; }
    // Whether a held reply is still to be kept back.
    bool holding() const { return holding_; }
    // How long the line babbles after a request met with Action::Babble.
    long babbleSeconds() const { return babbleSeconds_; }
    bool paperOut() const { return paperOut_; }
    bool paperLow() const { return paperLow_; }
    bool coverOpen() const { return coverOpen_; }
    // Set by "power"; the line clears it when it has acted on it.
    bool takePowerCycle() {
        bool p = powerCycle_;
        powerCycle_ = false;
        return p;
    }

private:
    // Which one request a rule strikes: the at-th request counted, or the
    // next one with command code cmd.
    struct Trigger {
        long at = 0;  // 0: not by count
        int cmd = -1; // -1: not by command
        bool armed() const { return at > 0 || cmd >= 0; }
        // True once, for the request it strikes.
        bool fire(long request, int code) {
            if ((at > 0 && request == at) || (cmd >= 0 && code == cmd)) {
                *this = Trigger{};
                return true;
            }
            return false;
        }
    };
    struct Rule {
        Trigger when;
        double share = 0.0; // or with this probability
        long count = 0;     // for nak: how many more
    };
    bool draw(double share);
    static bool parseAmount(const std::string& word, long& n, double& share);
    // "N" or "cmd C" from word i on; false when it is neither.
    bool parseTrigger(const std::vector<std::string>& w, size_t i, Trigger& t) const;

    std::mt19937_64 rng_;
    long requests_ = 0;
    Rule damage_, drop_, nak_;
    Trigger off_, powerCut_, hold_;
    bool silent_ = false;     // switched off ("off" struck)
    long babbleAt_ = 0;
    long babbleSeconds_ = 0;
    bool poweredOff_ = false; // silent since a power cut: "on" switches on
    bool holding_ = false;
    bool paperOut_ = false;
    bool paperLow_ = false;
    bool coverOpen_ = false;
    bool powerCycle_ = false;
};

const char* actionName(Faults::Action a);

} // namespace fpsim

#endif
