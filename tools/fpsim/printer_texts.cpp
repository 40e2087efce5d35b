/*
 * Turns the printer's integer amounts, quantities and codes into texts and back. Money is counted
 * in hundredths and quantities in thousandths, so no floating point enters a sum. The parsers
 * return false on bad input and leave their output untouched, which lets callers keep a default.
 * Products and divisions go through 128-bit integers before they are rounded to an amount.
 */
#include "printer_texts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cp1251.h"

namespace fpsim {

namespace {

// An integer count of 10^-decimals units as a decimal text: "-3.00".
std::string fixedPoint(int64_t v, int decimals) {
    // With two decimals, -305 splits into 3 and 5 and prints as "-3.05". The sign is written apart
    // because -5 / 100 is 0 and would lose it.
    int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    char buf[32];
    int64_t a = v < 0 ? -v : v;
    std::snprintf(buf, sizeof buf, "%s%lld.%0*lld", v < 0 ? "-" : "", static_cast<long long>(a / scale), decimals,
                  static_cast<long long>(a % scale));
    return buf;
}

} // namespace

std::string money(Money m) { return fixedPoint(m, 2); }

std::string signedHundredths(Money m) {
    char buf[32];
    // The plus sign is written too, and no point: 500 gives "+500" and 0 gives "+0".
    std::snprintf(buf, sizeof buf, "%+lld", static_cast<long long>(m));
    return buf;
}

std::string quantity(Qty q) { return fixedPoint(q, 3); }

std::string digits(int value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

// Empty parts are kept, so "a,,b" gives three and an empty text gives one. With maxParts 2,
// "a,b,c" gives "a" and "b,c"; 0 means no limit.
std::vector<std::string> split(const std::string& s, char sep, size_t maxParts) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        if (maxParts && parts.size() + 1 == maxParts) {
            parts.push_back(s.substr(pos));
            return parts;
        }
        size_t at = s.find(sep, pos);
        if (at == std::string::npos) {
            parts.push_back(s.substr(pos));
            return parts;
        }
        parts.push_back(s.substr(pos, at - pos));
        pos = at + 1;
    }
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parseInt(const std::string& s, int& out, int lo, int hi) {
    // Signs and spaces are refused here, and nine digits at most keep the value within a 32-bit
    // int.
    if (!allDigits(s) || s.size() > 9) return false;
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// Half away from zero, as the printer rounds amounts.
Money roundDiv(__int128 num, __int128 den) {
    bool neg = (num < 0) != (den < 0);
    if (num < 0) num = -num;
    if (den < 0) den = -den;
    // Adding half the divisor before dividing rounds halves up on the absolute values: 5 / 2
    // becomes (10 + 2) / 4 = 3, and -5 / 2 gives -3. The divisor must not be 0.
    __int128 q = (num * 2 + den) / (den * 2);
    return static_cast<Money>(neg ? -q : q);
}

// The quantity is in thousandths: 1.500 at 3.33 is 1500 * 333 / 1000 = 499.5, rounded to 500, that
// is 5.00.
Money lineAmount(Qty q, Money price) { return roundDiv(static_cast<__int128>(q) * price, 1000); }

// Counts bytes, which are characters in code page 1251; a UTF-8 text could be cut inside a letter.
std::string cut(const std::string& cp1251, size_t n) { return cp1251.size() > n ? cp1251.substr(0, n) : cp1251; }

int payIndex(char c) {
    for (int i = 0; i < kPayKinds; ++i)
        if (kPayLetters[i] == c) return i;
    return -1;
}

// Tax groups arrive as the letters А to Д of code page 1251, or in the
// printer's own code (0x80..) when the host converts its texts.
int taxGroupIndex(unsigned char c) {
    if (c >= 0xC0 && c <= 0xC4) return c - 0xC0;
    if (c >= 0x80 && c <= 0x84) return c - 0x80;
    return -1;
}

std::string u(const std::string& cp1251) { return cp1251ToUtf8(cp1251); }

bool parseDecimal(const std::string& textIn, int decimals, int64_t& out) {
    std::string text = trim(textIn);
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    __int128 whole = 0;
    size_t intDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + (text[i++] - '0');
        // The limit of 15 digits before the point leaves room in int64_t for the scaling by two
        // decimals.
        if (++intDigits > 15) return false;
    }
    __int128 frac = 0;
    int fracDigits = 0;
    bool roundUp = false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        size_t extra = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (fracDigits < decimals) {
                frac = frac * 10 + (text[i] - '0');
                ++fracDigits;
            } else if (extra++ == 0) {
                // Only the first digit beyond the wanted decimals decides the rounding; later ones
                // are read but ignored.
                roundUp = text[i] >= '5';
            }
            ++i;
        }
    }
    // The whole text must be used up and a digit must stand before the point: "5." passes, ".5"
    // and "5,0" do not.
    if (i != text.size() || intDigits == 0) return false;
    for (; fracDigits < decimals; ++fracDigits) frac *= 10;
    __int128 scale = 1;
    for (int k = 0; k < decimals; ++k) scale *= 10;
    // With two decimals "2.345" gives 200 + 34 + 1 = 235. Adding the 1 to the joined value lets it
    // carry, so "0.999" becomes 100.
    __int128 v = whole * scale + frac + (roundUp ? 1 : 0);
    out = static_cast<int64_t>(neg ? -v : v);
    return true;
}

} // namespace fpsim
