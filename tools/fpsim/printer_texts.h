// Texts and numbers shared by the printer's commands.
#ifndef FPSIM_PRINTER_TEXTS_H
#define FPSIM_PRINTER_TEXTS_H

#include <array>
#include <string>
#include <vector>

#include "printer.h"

namespace fpsim {

inline const char* const kGroupLetters[kTaxGroups] = {"А", "Б", "В", "Г", "Д"};
inline const char kPayLetters[kPayKinds] = {'P', 'N', 'C', 'D'};
inline const char* const kPayNames[kPayKinds] = {"ГОТІВКА", "КРЕДИТ", "ЧЕК", "КАРТКА"};

constexpr Money kMaxAmount = 99999999999; // 999 999 999.99

std::string quantity(Qty q);
inline std::string rateText(int hundredthsPercent) { return money(hundredthsPercent); }
std::string digits(int value, int width);

std::vector<std::string> split(const std::string& s, char sep, size_t maxParts = 0);
std::string trim(const std::string& s);
bool allDigits(const std::string& s);
bool parseInt(const std::string& s, int& out, int lo, int hi);

Money roundDiv(__int128 num, __int128 den);
Money lineAmount(Qty q, Money price);
inline Money sumOf(const std::array<Money, kTaxGroups>& groups) {
    Money total = 0;
    for (Money m : groups) total += m;
    return total;
}
// The tax inside an amount that includes it; the rate in hundredths of a percent.
inline Money includedTax(Money gross, int rate) { return roundDiv(static_cast<__int128>(gross) * rate, 10000 + rate); }

std::string cut(const std::string& cp1251, size_t n);
// cp1251ToUtf8, short, for the many texts sent to the tape.
std::string u(const std::string& cp1251);

int payIndex(char c);
int taxGroupIndex(unsigned char c);

} // namespace fpsim

#endif
