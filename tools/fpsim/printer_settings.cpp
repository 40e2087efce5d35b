/*
 * Carries out the printer's set-up and information commands, each given its data as one text. A
 * handler checks the form of that text first and raises the syntax flag, then checks the printer's
 * state and raises notAllowed, and changes members only after both. An open receipt, a day with
 * sums in it, the fiscalised flag or a serial number already set can each lock a setting. Answers
 * go into the result's data, and a refused command leaves that data alone.
 */
#include <cstdio>

#include "cp1251.h"
#include "printer.h"
#include "printer_texts.h"

namespace fpsim {

void Printer::setDateTime(const std::string& d, Result&, StatusFlags& f) {
    // DD-MM-YY HH:MM:SS
    int dd, mm, yy, h, mi, s;
    // Any character after the seconds fills tail and makes the count 7, so only exactly six
    // conversions pass.
    char tail;
    // The count is tested before the ranges, so no variable is read unless sscanf has filled it.
    // The separators are tested by position because %2d also takes a single digit, which would
    // shift the rest.
    if (d.size() != 17 || std::sscanf(d.c_str(), "%2d-%2d-%2d %2d:%2d:%2d%c", &dd, &mm, &yy, &h, &mi, &s, &tail) != 6 ||
        dd < 1 || dd > 31 || mm < 1 || mm > 12 || h > 23 || mi > 59 || s > 59 || d[2] != '-' || d[5] != '-' ||
        d[8] != ' ' || d[11] != ':' || d[14] != ':') {
        f.syntax = true;
        return;
    }
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    std::tm tm{};
    tm.tm_mday = dd;
    tm.tm_mon = mm - 1;
    // tm_year counts from 1900: yy 26 gives 126, the year 2026.
    tm.tm_year = 100 + yy;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime find out whether summer time applies on that date.
    tm.tm_isdst = -1;
    std::time_t target = mktime(&tm);
    // The clock is kept as a distance in seconds from the host's clock, not as a fixed moment: set
    // one hour ahead, it holds 3600.
    clockOffset_ = static_cast<long>(target - std::time(nullptr));
    clockSet_ = true;
}

void Printer::getDateTime(const std::string&, Result& r, StatusFlags&) { r.data = nowText(); }

void Printer::taxRates(const std::string&, Result& r, StatusFlags&) {
    r.data = rateText(rates_[0]) + "," + rateText(rates_[1]) + "," + rateText(rates_[2]) + "," + rateText(rates_[3]);
}

// Empty data only reads the settings; otherwise the new ones are stored first and the answer shows
// them.
void Printer::multiplierDecimalsCurrencyRates(const std::string& d, Result& r, StatusFlags& f) {
    if (!d.empty()) {
        // <multiplier>,<decimals>,<currency> ,<rate1>,<rate2>,<rate3>,<rate4>
        auto p = split(d, ',');
        int dec = 0;
        std::array<int, 4> rates{};
        // The values are parsed into locals, so a bad fourth rate leaves the multiplier, decimals
        // and currency as they were.
        bool ok = p.size() == 7 && !trim(p[0]).empty() && parseInt(p[1], dec, 0, 3);
        for (size_t i = 0; ok && i < 4; ++i) {
            int64_t v = 0;
            // Rates are held in hundredths of a percent: "20" becomes 2000, and the limit 9999 is
            // 99.99 %.
            ok = parseDecimal(p[3 + i], 2, v) && v >= 0 && v <= 9999;
            rates[i] = static_cast<int>(v);
        }
        if (!ok) {
            f.syntax = true;
            return;
        }
        // The printer takes new rates only at the start of a day.
        if (receipt_.kind != Receipt::None || !day_.empty()) {
            f.notAllowed = true;
            return;
        }
        multiplier_ = trim(p[0]);
        decimals_ = dec;
        // The currency is kept in UTF-8 and turned back to code page 1251 for the answer.
        currency_ = u(trim(p[2]));
        rates_ = rates;
    }
    r.data = multiplier_ + "," + std::to_string(decimals_) + "," + utf8ToCp1251(currency_);
    for (int rate : rates_) r.data += "," + rateText(rate);
}

void Printer::setTaxType(const std::string& d, Result&, StatusFlags& f) {
    if (d != "0" && d != "1") {
        f.syntax = true;
        return;
    }
    if (!day_.empty() || receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    taxType_ = d[0] - '0';
}

void Printer::setTaxNumber(const std::string& d, Result&, StatusFlags& f) {
    auto p = split(d, ',');
    // The second field must be exactly one character, 0 or 1, which lets the digit subtraction
    // below stand without a further check.
    if (p.size() != 2 || p[0].empty() || (p[1] != "0" && p[1] != "1")) {
        f.syntax = true;
        return;
    }
    if (fiscalised_) { // fixed at the fiscalisation
        f.notAllowed = true;
        return;
    }
    taxNumber_ = p[0];
    taxNumberType_ = p[1][0] - '0';
}

void Printer::getTaxNumber(const std::string&, Result& r, StatusFlags&) {
    r.data = taxNumber_ + "," + std::to_string(taxNumberType_);
}

void Printer::fiscalise(const std::string& d, Result&, StatusFlags& f) {
    auto p = split(d, ',');
    if (p.size() < 2 || p[0].empty()) {
        f.syntax = true;
        return;
    }
    if (fiscalised_) {
        f.notAllowed = true;
        return;
    }
    fiscalised_ = true;
    // The tax number is replaced only when at least four fields came; with two or three, the one
    // set earlier stays.
    if (p.size() >= 4) taxNumber_ = p[2];
}

void Printer::setCountrySerial(const std::string& d, Result&, StatusFlags& f) {
    auto p = split(d, ',');
    int country = 0;
    // An empty serial number is refused because a non-empty one is what locks this command
    // afterwards.
    if (p.size() != 2 || !parseInt(p[0], country, 0, 99) || p[1].empty()) {
        f.syntax = true;
        return;
    }
    if (!serial_.empty()) { // set once, at the factory
        f.notAllowed = true;
        return;
    }
    country_ = country;
    serial_ = p[1];
}

void Printer::setFiscalNumber(const std::string& d, Result&, StatusFlags& f) {
    if (d.empty()) {
        f.syntax = true;
        return;
    }
    // Until the fiscalisation the number may be set again, and the last one counts.
    if (fiscalised_) {
        f.notAllowed = true;
        return;
    }
    fiscalNumber_ = d;
}

void Printer::testArea(const std::string& d, Result& r, StatusFlags& f) {
    if (d != "T" && d != " ") {
        f.syntax = true;
        return;
    }
    r.data = "P";
}

void Printer::diagnosticInfo(const std::string& d, Result& r, StatusFlags&) {
    r.data = "3.00UA 01Dec26 1200,A5C3,0000," + std::to_string(country_) + "," + serial_;
    // Only the exact text "0" leaves the fiscal number out; empty data includes it.
    if (d != "0") r.data += "," + fiscalNumber_;
}

void Printer::printDiagnostic(const std::string&, Result&, StatusFlags& f) {
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    // This test stands before the counter moves, so a printer that cannot print uses up no
    // document number.
    if (!printable(f)) return;
    int doc = ++docNumber_;
    beginDocument("DIAGNOSTIC", doc);
    print("ДІАГНОСТИКА");
    print("ПРОГРАМА 3.00UA 01Dec26 1200");
    print("ЗН " + serial_ + "  ФН " + fiscalNumber_);
    // Each closure takes one record of the fiscal memory, so the free ones are the capacity less
    // the closures held.
    print("ВІЛЬНИХ ЗАПИСІВ ФП " + std::to_string(kFiscalMemoryRecords - static_cast<int>(closures_.size())));
    endDocument("DIAGNOSTIC", doc);
}

} // namespace fpsim
