/*
 * Answers queries on the running day and the stored closures, and prints the cash, daily,
 * periodical and tax rate reports. The day builds up in day_; a Z report copies it into closures_
 * and starts a new one, while an X report only prints it. Periodical reports and lookups read
 * closures_ alone. Closure number n sits at index n - 1, so records must stay in order and none
 * may be removed.
 */
#include <algorithm>
#include <cstdio>

#include "printer.h"
#include "printer_texts.h"

namespace fpsim {

// Cash in the drawer and non-fiscal receipts do not count, so a day with nothing else is still
// empty.
bool DaySums::empty() const {
    for (int g = 0; g < kTaxGroups; ++g)
        if (sales[g] || refunds[g]) return false;
    return saleReceipts == 0 && refundReceipts == 0 && cancelled == 0 && cashIn == 0 && cashOut == 0;
}

// With no text or a zero amount this only reports the cash sums and prints nothing. Otherwise a
// positive amount is put in and a negative one taken out.
void Printer::cashInOut(const std::string& d, Result& r, StatusFlags& f) {
    int64_t amount = 0;
    if (!d.empty() && !parseDecimal(d, 2, amount)) {
        f.syntax = true;
        return;
    }
    if (amount != 0) {
        // Cash can be taken out down to zero but not below: with 50.00 in the drawer, -50.00
        // passes and -50.01 is refused.
        if (receipt_.kind != Receipt::None || (amount < 0 && -amount > day_.cash)) {
            f.notAllowed = true;
            return;
        }
        if (!printable(f)) return;
        const char* kind = amount > 0 ? "CASH-IN" : "CASH-OUT";
        int doc = ++docNumber_;
        beginDocument(kind, doc);
        print(std::string(amount > 0 ? "СЛУЖБОВЕ ВНЕСЕННЯ" : "СЛУЖБОВЕ ВИЛУЧЕННЯ") + " = " + money(amount < 0 ? -amount : amount));
        day_.cash += amount;
        // Both sums are kept positive; the sign matters only for day_.cash.
        if (amount > 0) day_.cashIn += amount;
        else day_.cashOut += -amount;
        print("ГОТІВКА В КАСІ = " + money(day_.cash));
        endDocument(kind, doc);
    } else {
        r.work = Work::Quick;
    }
    r.data = "P," + signedHundredths(day_.cash) + "," + signedHundredths(day_.cashIn) + "," +
             signedHundredths(day_.cashOut);
}

void Printer::currentTaxes(const std::string& d, Result& r, StatusFlags& f) {
    if (d.size() != 1 || d[0] < '0' || d[0] > '3') {
        f.syntax = true;
        return;
    }
    int kind = d[0] - '0';
    // Even kinds read sales and odd ones refunds, and from 2 up the tax is given instead of the
    // turnover. So 3 is the tax included in refunds.
    const auto& sums = kind % 2 == 0 ? day_.sales : day_.refunds;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        Money v = sums[g];
        if (kind >= 2) v = includedTax(v, groupRate(g));
        r.data += (g ? "," : "") + signedHundredths(v);
    }
}

void Printer::currentSums(const std::string&, Result& r, StatusFlags&) {
    for (size_t k = 0; k < kPayKinds; ++k) r.data += (k ? "," : "") + signedHundredths(day_.salePayments[k]);
}

void Printer::freeClosures(const std::string&, Result& r, StatusFlags&) {
    r.data = digits(std::max(0, kFiscalMemoryRecords - static_cast<int>(closures_.size())), 4);
}

void Printer::dayInfo(const std::string&, Result& r, StatusFlags&) {
    r.data = signedHundredths(day_.cash) + "," + signedHundredths(day_.cashIn) + "," + signedHundredths(day_.cashOut) +
             "," + std::to_string(day_.saleReceipts) + "," + std::to_string(day_.refundReceipts) + "," +
             std::to_string(day_.cancelled) + "," + std::to_string(day_.allReceipts) + "," +
             digits(static_cast<int>(closures_.size()), 4);
}

void Printer::lastClosure(const std::string& d, Result& r, StatusFlags& f) {
    if (d != "0" && d != "1") {
        f.syntax = true;
        return;
    }
    if (closures_.empty()) {
        // Having no closure yet is a normal answer, not an error.
        r.data = "0000";
        return;
    }
    const Closure& c = closures_.back();
    // The total here is that of sales, even when "1" asks for the refunds by group.
    r.data = digits(c.number, 4) + "," + c.date + "," + signedHundredths(sumOf(c.sales));
    const auto& sums = d == "0" ? c.sales : c.refunds;
    for (Money s : sums) r.data += "," + signedHundredths(s);
}

void Printer::memoryLookup(const std::string& d, Result& r, StatusFlags& f) {
    int number = 0;
    if (!parseInt(d, number, 0, 9999)) {
        f.syntax = true;
        return;
    }
    // A number without a record is answered with "F"; only text that is not a number from 0 to
    // 9999 is a syntax error.
    if (number < 1 || number > static_cast<int>(closures_.size())) {
        r.data = "F";
        return;
    }
    const Closure& c = closures_[static_cast<size_t>(number - 1)];
    r.data = "P," + digits(c.number, 4) + "," + c.date + "," + signedHundredths(sumOf(c.sales)) + "," +
             signedHundredths(sumOf(c.refunds));
}

// Only reads day_, so a Z report must call it before the day is reset. The number is used for Z
// alone.
void Printer::printReportDay(bool z, int number) {
    print(z ? "Z-ЗВІТ No " + digits(number, 4) : "X-ЗВІТ");
    Money total = 0;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        int rate = groupRate(g);
        total += day_.sales[g];
        print(std::string("ПРОДАЖ ") + kGroupLetters[g] + " " + rateText(rate) + "% = " + money(day_.sales[g]));
        print(std::string("  ПДВ ") + kGroupLetters[g] + " = " + money(includedTax(day_.sales[g], rate)));
    }
    print("СУМА ПРОДАЖУ = " + money(total));
    Money refunds = 0;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        refunds += day_.refunds[g];
        if (day_.refunds[g]) print(std::string("ПОВЕРНЕННЯ ") + kGroupLetters[g] + " = " + money(day_.refunds[g]));
    }
    print("СУМА ПОВЕРНЕНЬ = " + money(refunds));
    for (size_t k = 0; k < kPayKinds; ++k)
        print(std::string("ОПЛАТА ") + kPayNames[k] + " " + kPayLetters[k] + " = " + money(day_.salePayments[k]));
    print("ЗНИЖКИ = " + money(day_.discounts));
    print("НАДБАВКИ = " + money(day_.surcharges));
    print("СЛУЖБОВЕ ВНЕСЕННЯ = " + money(day_.cashIn));
    print("СЛУЖБОВЕ ВИЛУЧЕННЯ = " + money(day_.cashOut));
    print("ГОТІВКА В КАСІ = " + money(day_.cash));
    print("ЧЕКІВ ПРОДАЖУ " + std::to_string(day_.saleReceipts));
    print("ЧЕКІВ ПОВЕРНЕННЯ " + std::to_string(day_.refundReceipts));
    print("АНУЛЬОВАНО " + std::to_string(day_.cancelled));
}

void Printer::dailyReport(const std::string& d, Result& r, StatusFlags& f) {
    auto p = split(d, ',');
    if (p.size() != 2 || (p[1] != "0" && p[1] != "2")) {
        f.syntax = true;
        return;
    }
    bool z = p[1] == "0";
    // A full fiscal memory stops only the Z report; an X report stores nothing and still prints.
    if (!anyPassword(p[0]) || receipt_.kind != Receipt::None ||
        (z && static_cast<int>(closures_.size()) >= kFiscalMemoryRecords)) {
        f.notAllowed = true;
        return;
    }
    if (!printable(f)) return;
    int number = static_cast<int>(closures_.size()) + 1;
    int doc = ++docNumber_;
    const char* kind = z ? "Z-REPORT" : "X-REPORT";
    beginDocument(kind, doc);
    printReportDay(z, number);
    // The reply must be built before day_ is reset. A Z report gives its own new number, an X
    // report that of the last closure: with 12 stored, Z replies 0013 and X 0012.
    r.data = digits(z ? number : number - 1, 4) + "," + signedHundredths(sumOf(day_.sales));
    for (Money s : day_.sales) r.data += "," + signedHundredths(s);
    if (z) {
        std::tm tm = clock();
        char date[48], time[48];
        // DDMMYY is the form dateKey reads back when a period is chosen by date.
        std::snprintf(date, sizeof date, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
        std::snprintf(time, sizeof time, "%02d:%02d", tm.tm_hour, tm.tm_min);
        Closure c;
        c.number = number;
        c.date = date;
        c.time = time;
        c.sales = day_.sales;
        c.refunds = day_.refunds;
        c.receipts = day_.saleReceipts + day_.refundReceipts;
        closures_.push_back(c);
        print("ЗАПИС ФП " + digits(number, 4) + " ЗБЕРЕЖЕНО");
        // Comes after the closure is stored, as this clears the sums it copies. The drawer cash
        // starts over too, since it is part of the day.
        day_ = DaySums{};
        for (auto& [n, a] : articles_) {
            a.soldQty = 0;
            a.soldAmount = 0;
            // The articles' sold sums and used marks cover one day, so they end together with it.
            a.used = false;
        }
    }
    endDocument(kind, doc);
}

namespace {

// DDMMYY as a number that sorts by date.
bool dateKey(const std::string& text, long& key) {
    std::string t = trim(text);
    if (t.size() != 6 || !allDigits(t)) return false;
    // stoi cannot fail here, because the length and the digits were checked just above.
    int dd = std::stoi(t.substr(0, 2)), mm = std::stoi(t.substr(2, 2)), yy = std::stoi(t.substr(4, 2));
    if (dd < 1 || dd > 31 || mm < 1 || mm > 12) return false;
    // 311224 becomes 24 * 10000 + 12 * 100 + 31 = 241231, so a plain comparison puts dates in
    // order.
    key = yy * 10000L + mm * 100L + dd;
    return true;
}

// Has the same signature as dateKey, so periodicalReport can pick either one through a single
// function pointer.
bool closureNumberKey(const std::string& text, long& key) {
    int number = 0;
    if (!parseInt(text, number, 0, 9999)) return false;
    key = number;
    return true;
}

} // namespace

// The pointers refer into closures_, so no closure may be added while this runs. The full form
// adds one line for each closure; the totals are the same in both.
void Printer::printPeriod(const std::vector<const Closure*>& records, bool full) {
    const char* kind = "PERIODICAL-REPORT";
    int doc = ++docNumber_;
    beginDocument(kind, doc);
    print(full ? "ПОВНИЙ ПЕРІОДИЧНИЙ ЗВІТ" : "СКОРОЧЕНИЙ ПЕРІОДИЧНИЙ ЗВІТ");
    std::array<Money, kTaxGroups> sales{}, refunds{};
    for (const Closure* c : records) {
        for (size_t g = 0; g < kTaxGroups; ++g) {
            sales[g] += c->sales[g];
            refunds[g] += c->refunds[g];
        }
        if (full) print("Z " + digits(c->number, 4) + " " + c->date + " = " + money(sumOf(c->sales)));
    }
    if (records.empty()) print("НЕМАЄ ЗАПИСІВ");
    else print("Z " + digits(records.front()->number, 4) + " - " + digits(records.back()->number, 4));
    Money total = 0;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        total += sales[g];
        print(std::string("ПРОДАЖ ") + kGroupLetters[g] + " = " + money(sales[g]));
    }
    print("СУМА ПРОДАЖУ = " + money(total));
    print("СУМА ПОВЕРНЕНЬ = " + money(sumOf(refunds)));
    endDocument(kind, doc);
}

void Printer::periodicalReport(const std::string& d, StatusFlags& f, PeriodBy by, bool full) {
    // <password>,<from>,<to>: two dates DDMMYY or two Z report numbers
    auto key = by == PeriodBy::Date ? dateKey : closureNumberKey;
    auto p = split(d, ',');
    long from = 0, to = 0;
    if (p.size() != 3 || !key(p[1], from) || !key(p[2], to)) {
        f.syntax = true;
        return;
    }
    // Bounds in the wrong order are well formed but refused, so they set notAllowed and not
    // syntax.
    if (!anyPassword(p[0]) || receipt_.kind != Receipt::None || from > to) {
        f.notAllowed = true;
        return;
    }
    if (!printable(f)) return;
    std::vector<const Closure*> selected;
    for (const auto& c : closures_) {
        long k = c.number;
        // For a date report the number in k is replaced by the date key, and a record whose date
        // cannot be read is left out.
        if (by == PeriodBy::Date && !dateKey(c.date, k)) continue;
        // Records are taken in stored order, so the first and last selected also have the lowest
        // and highest numbers. An empty selection still prints a report.
        if (k >= from && k <= to) selected.push_back(&c);
    }
    printPeriod(selected, full);
}

void Printer::shortReportByDate(const std::string& d, Result&, StatusFlags& f) {
    periodicalReport(d, f, PeriodBy::Date, false);
}

void Printer::fullReportByDate(const std::string& d, Result&, StatusFlags& f) {
    periodicalReport(d, f, PeriodBy::Date, true);
}

void Printer::shortReportByNumber(const std::string& d, Result&, StatusFlags& f) {
    periodicalReport(d, f, PeriodBy::Number, false);
}

void Printer::fullReportByNumber(const std::string& d, Result&, StatusFlags& f) {
    periodicalReport(d, f, PeriodBy::Number, true);
}

void Printer::taxRatesReport(const std::string&, Result& r, StatusFlags& f) {
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    if (!printable(f)) return;
    int doc = ++docNumber_;
    beginDocument("TAX-RATES-REPORT", doc);
    print("ПОДАТКОВІ СТАВКИ");
    for (size_t g = 0; g < 4; ++g) print(std::string(kGroupLetters[g]) + " = " + rateText(rates_[g]) + "%");
    endDocument("TAX-RATES-REPORT", doc);
    // The reply repeats the four printed rates, with "P" directly before the first and no comma
    // between them.
    r.data = "P" + rateText(rates_[0]);
    for (size_t g = 1; g < 4; ++g) r.data += "," + rateText(rates_[g]);
}

} // namespace fpsim
