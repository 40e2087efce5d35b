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

std::string Faults::apply(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.empty() || w[0][0] == '#') return {};
    const std::string& verb = w[0];
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };

    if (verb == "damage" || verb == "drop" || verb == "nak") {
        long n = 0;
        double share = 0;
        if (w.size() != 2 || !parseAmount(w[1], n, share)) return "expected '" + verb + " N' or '" + verb + " P%'";
        Rule& r = verb == "damage" ? damage_ : verb == "drop" ? drop_ : nak_;
        r = Rule{};
        if (share > 0 || n == 0) {
            r.share = share;
        } else if (verb == "nak") {
            r.count = n;
        } else {
            r.at = requests_ + n;
        }
        return {};
    }
    if (verb == "off") {
        long n = 1;
        double share = 0;
        if (w.size() > 2 || (w.size() == 2 && (!parseAmount(w[1], n, share) || share > 0)))
            return "expected 'off' or 'off N'";
        offAt_ = requests_ + n;
        return {};
    }
    if (verb == "on" && w.size() == 1) {
        offAt_ = 0;
        powerCutAt_ = 0;
        if (poweredOff_) powerCycle_ = true;
        poweredOff_ = false;
        return {};
    }
    if (verb == "hold" || (verb == "power" && w.size() == 2)) {
        long n = 0;
        double share = 0;
        if (w.size() != 2 || !parseAmount(w[1], n, share) || share > 0) return "expected '" + verb + " N'";
        (verb == "hold" ? holdAt_ : powerCutAt_) = requests_ + n;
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
        holdAt_ = 0;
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
        damage_ = drop_ = nak_ = Rule{};
        offAt_ = powerCutAt_ = holdAt_ = babbleAt_ = 0;
        holding_ = false;
        if (poweredOff_) powerCycle_ = true;
        poweredOff_ = false;
        paperOut_ = paperLow_ = coverOpen_ = false;
        return {};
    }
    return "unknown rule '" + line + "'";
}

bool Faults::draw(double share) {
    if (share <= 0) return false;
    std::uniform_real_distribution<double> d(0.0, 1.0);
    return d(rng_) < share;
}

Faults::Action Faults::next() {
    ++requests_;
    if (offAt_ > 0 && requests_ >= offAt_) return Action::Silent;
    if (powerCutAt_ > 0 && requests_ == powerCutAt_) {
        // Carried out, and the power fails before the reply goes out.
        powerCutAt_ = 0;
        offAt_ = requests_ + 1;
        poweredOff_ = true;
        return Action::PowerCut;
    }
    if (babbleAt_ > 0 && requests_ == babbleAt_) {
        babbleAt_ = 0;
        return Action::Babble;
    }
    if (holdAt_ > 0 && requests_ == holdAt_) {
        holdAt_ = 0;
        holding_ = true;
        return Action::Hold;
    }
    if (nak_.count > 0) {
        --nak_.count;
        return Action::Nak;
    }
    if (draw(nak_.share)) return Action::Nak;
    if ((drop_.at > 0 && requests_ == drop_.at) || draw(drop_.share)) return Action::Drop;
    if ((damage_.at > 0 && requests_ == damage_.at) || draw(damage_.share)) return Action::Damage;
    return Action::None;
}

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
