/*
 * Turns text rules into faults of a simulated printer and picks, request by request, which one
 * strikes. apply() stores a rule as a trigger, a count or a share, and next() counts the request
 * and checks the stored rules in a fixed order. next() has to run once per request, since a rule
 * such as "drop 3" counts from the requests seen when it arrived. Random choices share one
 * generator, so a seed repeats a run only if rules and requests come in the same order.
 */
#include "faults.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace fpsim {

const char* actionName(Faults::Action a) {
    switch (a) {
    case Faults::Action::None: return "";
    case Faults::Action::Silent: return "off";
    case Faults::Action::Nak: return "nak";
    case Faults::Action::Drop: return "drop";
    case Faults::Action::Damage: return "damage";
    case Faults::Action::PowerCut: return "power";
    case Faults::Action::Hold: return "hold";
    case Faults::Action::Babble: return "babble";
    }
    return "";
}

// A word with "%" sets share and leaves n at 0, a plain number does the reverse: "25%" gives share
// 0.25, "3" gives n 3. A plain number has to be at least 1, so n == 0 marks a percentage, "0%"
// included.
bool Faults::parseAmount(const std::string& word, long& n, double& share) {
    if (word.empty()) return false;
    char* end = nullptr;
    if (word.back() == '%') {
        double p = std::strtod(word.c_str(), &end);
        if (end != word.c_str() + word.size() - 1 || p < 0 || p > 100) return false;
        share = p / 100.0;
        n = 0;
        return true;
    }
    long v = std::strtol(word.c_str(), &end, 10);
    if (*end != '\0' || v < 1) return false;
    n = v;
    share = 0;
    return true;
}

bool Faults::parseTrigger(const std::vector<std::string>& w, size_t i, Trigger& t) const {
    t = Trigger{};
    if (w.size() == i + 2 && w[i] == "cmd") {
        char* end = nullptr;
        long c = std::strtol(w[i + 1].c_str(), &end, 10);
        if (*end != '\0' || w[i + 1].empty() || c < 0 || c > 255) return false;
        t.cmd = static_cast<int>(c);
        return true;
    }
    long n = 0;
    double share = 0;
    if (w.size() != i + 1 || !parseAmount(w[i], n, share) || share > 0) return false;
    // Counted from now: after 7 requests, "3" means request 10.
    t.at = requests_ + n;
    return true;
}

// Returns an empty string when the rule was taken or the line is blank or a comment, else a
// message. Triggers are parsed into a local first, so a rule that fails to parse leaves the
// earlier one in force.
std::string Faults::apply(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.empty() || w[0][0] == '#') return {};
    const std::string& verb = w[0];
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };

    if (verb == "damage" || verb == "drop" || verb == "nak") {
        Rule& r = verb == "damage" ? damage_ : verb == "drop" ? drop_ : nak_;
        long n = 0;
        double share = 0;
        // "nak" has no cmd form: "nak cmd 74" fails the word count below and is refused.
        if (verb != "nak" && arg(1) == "cmd") {
            Trigger t;
            if (!parseTrigger(w, 1, t)) return "expected '" + verb + " cmd C'";
            r = Rule{};
            r.when = t;
            return {};
        }
        if (w.size() != 2 || !parseAmount(w[1], n, share)) return "expected '" + verb + " N' or '" + verb + " P%'";
        r = Rule{};
        if (share > 0 || n == 0) {
            r.share = share;
        } else if (verb == "nak") {
            // A count is used up by the next N requests that get as far as the nak check in
            // next(), while "drop N" and "damage N" aim at one request number.
            r.count = n;
        } else {
            r.when.at = requests_ + n;
        }
        return {};
    }
    if (verb == "off") {
        Trigger t;
        if (w.size() == 1) t.at = requests_ + 1;
        else if (!parseTrigger(w, 1, t)) return "expected 'off', 'off N' or 'off cmd C'";
        off_ = t;
        return {};
    }
    if (verb == "on" && w.size() == 1) {
        off_ = powerCut_ = Trigger{};
        silent_ = false;
        // Only a power cut sets poweredOff_, so ending a plain "off" raises no power cycle.
        if (poweredOff_) powerCycle_ = true;
        poweredOff_ = false;
        return {};
    }
    if (verb == "hold" || (verb == "power" && w.size() > 1)) {
        Trigger t;
        if (!parseTrigger(w, 1, t)) return "expected '" + verb + " N' or '" + verb + " cmd C'";
        (verb == "hold" ? hold_ : powerCut_) = t;
        return {};
    }
    if (verb == "babble") {
        long n = 0;
        double share = 0;
        if (w.size() != 2 || !parseAmount(w[1], n, share) || share > 0) return "expected 'babble S'";
        babbleAt_ = requests_ + 1;
        babbleSeconds_ = n;
        return {};
    }
    if (verb == "release" && w.size() == 1) {
        holding_ = false;
        hold_ = Trigger{};
        return {};
    }
    if (verb == "paper" && (arg(1) == "out" || arg(1) == "in") && w.size() == 2) {
        paperOut_ = arg(1) == "out";
        if (!paperOut_) paperLow_ = false; // a new roll
        return {};
    }
    if (verb == "paper" && arg(1) == "low" && w.size() == 2) {
        paperLow_ = true;
        return {};
    }
    if (verb == "cover" && (arg(1) == "open" || arg(1) == "close" || arg(1) == "closed") && w.size() == 2) {
        coverOpen_ = arg(1) == "open";
        return {};
    }
    if (verb == "power" && w.size() == 1) {
        powerCycle_ = true;
        return {};
    }
    if (verb == "seed" && w.size() == 2) {
        char* end = nullptr;
        unsigned long long s = std::strtoull(w[1].c_str(), &end, 10);
        if (*end != '\0') return "expected 'seed N'";
        rng_.seed(s);
        return {};
    }
    if (verb == "clear" && w.size() == 1) {
        // The request count, the generator and a power cycle already raised stay as they are.
        damage_ = drop_ = nak_ = Rule{};
        off_ = powerCut_ = hold_ = Trigger{};
        babbleAt_ = 0;
        silent_ = holding_ = false;
        if (poweredOff_) powerCycle_ = true;
        poweredOff_ = false;
        paperOut_ = paperLow_ = coverOpen_ = false;
        return {};
    }
    return "unknown rule '" + line + "'";
}

bool Faults::draw(double share) {
    // No number is drawn for an unset share, so unused rules do not shift a seeded sequence.
    if (share <= 0) return false;
    std::uniform_real_distribution<double> d(0.0, 1.0);
    return d(rng_) < share;
}

Faults::Action Faults::next(int cmd) {
    ++requests_;
    // silent_ stays set until "on" or "clear". Meanwhile the rules below are not looked at, so a
    // nak count is not used up.
    if (off_.fire(requests_, cmd)) silent_ = true;
    if (silent_) return Action::Silent;
    if (powerCut_.fire(requests_, cmd)) {
        // Carried out, and the power fails before the reply goes out.
        silent_ = true;
        poweredOff_ = true;
        return Action::PowerCut;
    }
    if (babbleAt_ > 0 && requests_ == babbleAt_) {
        babbleAt_ = 0;
        return Action::Babble;
    }
    if (hold_.fire(requests_, cmd)) {
        holding_ = true;
        return Action::Hold;
    }
    if (nak_.count > 0) {
        --nak_.count;
        return Action::Nak;
    }
    if (draw(nak_.share)) return Action::Nak;
    if (drop_.when.fire(requests_, cmd) || draw(drop_.share)) return Action::Drop;
    if (damage_.when.fire(requests_, cmd) || draw(damage_.share)) return Action::Damage;
    return Action::None;
}

// Flips one of the four low bits of one byte, which moves the byte sum by 1, 2, 4 or 8: "5" (0x35)
// can become "4" (0x34).
void Faults::damage(Bytes& frame) {
    // Data, status and check characters lie between CMD (index 3) and the 03.
    std::vector<size_t> positions;
    for (size_t i = 4; i + 1 < frame.size(); ++i) {
        if (frame[i] != 0x04 && frame[i] != 0x05) positions.push_back(i);
    }
    if (positions.empty()) return;
    std::uniform_int_distribution<size_t> pick(0, positions.size() - 1);
    std::uniform_int_distribution<int> bit(0, 3);
    size_t at = positions[pick(rng_)];
    // This ends for every byte value: flipping bit 3 gives a barred code only from 09, 0B, 0C, 0D,
    // 1D or 1E, and flipping bit 0 of those gives an allowed one.
    for (;;) {
        uint8_t b = static_cast<uint8_t>(frame[at] ^ (1u << bit(rng_)));
        // Keep the frame's shape: the host must see a complete frame whose
        // check does not match, not a control byte.
        if (b == 0x01 || b == 0x03 || b == 0x04 || b == 0x05 || b == 0x15 || b == 0x16) continue;
        frame[at] = b;
        return;
    }
}

} // namespace fpsim
