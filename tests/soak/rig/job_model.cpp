/*
 * Builds receipt and service jobs from one seeded random engine and renders them in two forms: the
 * semicolon-separated data file, and the shorter data texts for comparing the printer's events.
 * next() and clean() fill a SoakJob with the help of article(); fileText(), saleDataText() and
 * subtotalDataText() then format the same fields, so a change of decimals or sign in one has to be
 * matched in the others. A draw added, removed or moved changes the jobs that follow for a given
 * seed. The generator also carries a cash balance from job to job, so the order of next() calls
 * matters too.
 */
#include "job_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace soak {
namespace {

// Rounds to the given decimals and pads with zeros: 1.25 with 3 decimals gives "1.250". The
// decimal sign follows the process's C locale.
std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Tax group letters А Б В Г in Windows code page 1251 (kvitor runs with "Код Windows" on).
const char kTaxLetters[4] = {'\xC0', '\xC1', '\xC2', '\xC3'};

// Article names in code page 1251: plain, Cyrillic, and longer than one printer line.
const char* const kNames[] = {
    "MILK 2.5%",
    "\xD5\xCB\xB2\xC1",                         // ХЛІБ
    "\xCC\xCE\xCB\xCE\xCA\xCE",                 // МОЛОКО
    "apple juice",
    "COFFEE BEANS 1KG PREMIUM ARABICA BLEND",   // cut into two printer lines
    "\xD1\xC8\xD0 \xF2\xE2\xE5\xF0\xE4\xE8\xE9", // СИР твердий
    "WATER 0.5",
    "\xAF\xC6\xC0 \xC4\xCB\xDF \xCA\xCE\xD2\xB2\xC2 \xD2\xC0 \xD1\xCE\xC1\xC0\xCA \xC2\xC5\xCB\xC8\xCA\xC0", // ЇЖА ДЛЯ КОТІВ ТА СОБАК ВЕЛИКА
};

const double kQuantities[] = {1, 1, 1, 2, 3, 0.5, 1.25, 0.333, 10, 1.5};

} // namespace

std::string priceText(double value) { return fixed(value, 2); }

// Article 17, quantity 2, at 5% off gives "17*2.000,-5.00"; with 5.00 off as an amount it gives
// "17*2.000;-5.00". The separator alone tells percentage from amount, and a zero discount adds no
// suffix.
std::string saleDataText(const JobArticle& a) {
    std::string text = std::to_string(a.number);
    if (a.quantity > 0) text += "*" + fixed(a.quantity, 3);
    if (a.discount != 0) text += (a.amountDiscount ? ";" : ",") + fixed(a.discount, 2);
    return text;
}

// Two flags, print then show, and after them a value if there is one: printed, not shown, 2.5% off
// gives "10,-2.50".
std::string subtotalDataText(const SoakJob& job) {
    if (!job.subtotal) return "00";
    std::string text = std::string(job.subtotalPrint ? "1" : "0") + (job.subtotalShow ? "1" : "0");
    if (job.subtotalValue != 0) text += (job.subtotalAmount ? ";" : ",") + fixed(job.subtotalValue, 2);
    return text;
}

// Two of article 4 at 12.50 without discount become "G;А;ХЛІБ;2.000;12.50;0;0.00;4". The order of
// the blocks is fixed here, whatever order the fields were filled in.
std::string SoakJob::fileText() const {
    std::string out;
    auto line = [&](const std::string& l) { out += l + "\r\n"; };
    for (const auto& d : displayTexts) line("D;" + d);
    for (const auto& a : articles) {
        // The tax group indexes a table of four letters unchecked, so it has to stay within 0..3;
        // article() ensures that with number % 4.
        line(std::string(refund ? "V" : "G") + ";" + kTaxLetters[a.taxGroup] + ";" + a.name + ";" +
             fixed(a.quantity, 3) + ";" + fixed(a.price, 2) + ";" + (a.amountDiscount ? "1" : "0") + ";" +
             fixed(a.discount, 2) + ";" + std::to_string(a.number));
    }
    if (subtotal) {
        line(std::string("S;") + (subtotalPrint ? "1" : "0") + ";" + (subtotalShow ? "1" : "0") + ";" +
             fixed(subtotalValue, 2) + ";" + (subtotalAmount ? "1" : "0"));
    }
    for (const auto& p : payments) {
        // A zero amount leaves the field empty instead of writing 0.00: "I;CASH;P;;" pays the
        // rest, "I;CASH;P;2.50;" a fixed part.
        line("I;" + p.text + ";" + std::string(1, p.kind) + ";" + (p.amount != 0 ? fixed(p.amount, 2) : "") + ";");
    }
    if (copies) line("C;" + std::to_string(copies) + ";");
    if (drawer) line("E");
    for (char s : service) {
        if (s == 'O') line("O;" + fixed(cashAmount, 2) + ";");
        else line(std::string(1, s));
    }
    return out;
}

std::string SoakJob::summary() const {
    std::string s = "job " + std::to_string(index) + ":";
    if (isReceipt()) {
        s += std::string(refund ? " refund" : " sale") + " of " + std::to_string(articles.size()) + " articles";
        if (subtotal) s += ", subtotal " + subtotalDataText(*this);
        s += ", " + std::to_string(payments.size()) + " payment lines";
    }
    if (copies) s += ", copy " + std::to_string(copies);
    if (drawer) s += ", drawer";
    if (!displayTexts.empty()) s += ", " + std::to_string(displayTexts.size()) + " display lines";
    for (char c : service) s += std::string(", ") + c + (c == 'O' ? " " + fixed(cashAmount, 2) : "");
    return s;
}

JobArticle JobGenerator::article(int number) {
    JobArticle a;
    a.number = number;
    // As a sales program's catalogue: a number stands for one product (its
    // name and tax group) until the Z report; the price may change.
    a.taxGroup = number % 4;
    // Four consecutive numbers share a name, one for each tax group, and the eight names repeat
    // after 32 numbers: 37 gives group 1 and 37 / 4 = 9, 9 % 8 = 1, the second name.
    a.name = kNames[static_cast<std::size_t>(number / 4) % std::size(kNames)];
    a.quantity = kQuantities[uniform(0, static_cast<int>(std::size(kQuantities)) - 1)];
    a.price = uniform(100, 99999) / 100.0;
    if (chance(0.3)) {
        a.amountDiscount = chance(0.4);
        if (a.amountDiscount) {
            // At most 30% of the line's value off, so that the article keeps a positive amount.
            const int limit = std::max(1, static_cast<int>(a.price * a.quantity * 30));
            // The limit is in cents: a price of 2.00 times 0.5 times 30 gives 30, which is 30% of
            // a line worth 1.00. Surcharges share the limit, and neither goes beyond 5.00.
            a.discount = (chance(0.7) ? -1 : 1) * uniform(1, std::min(limit, 500)) / 100.0;
        } else {
            a.discount = (chance(0.7) ? -1 : 1) * uniform(1, 30) / 2.0;
        }
    }
    return a;
}

SoakJob JobGenerator::next(int index) {
    SoakJob job;
    job.index = index;
    if (chance(0.2)) {
        const int pick = uniform(0, 99);
        if (pick < 30) job.service.push_back('X');
        else if (pick < 60) job.service.push_back('N');
        else if (pick < 75) job.service.push_back('F');
        else {
            job.service.push_back('O');
            // The chance is drawn only when the balance exceeds 20, so the balance also decides
            // how many random numbers a job uses up.
            const bool out = cashInDrawer_ > 20 && chance(0.3);
            // At most half the balance goes out: with 30.00 in the drawer the upper bound is 30 *
            // 50 = 1500 cents. The test for more than 20 keeps that bound above the lower one of
            // 100.
            const int cents = out ? -uniform(100, static_cast<int>(cashInDrawer_ * 50)) : uniform(1000, 50000);
            job.cashAmount = cents / 100.0;
            // O lines alone move this balance; cash from sales and refunds is not counted.
            cashInDrawer_ += job.cashAmount;
        }
        if (chance(0.2)) job.displayTexts.push_back("SERVICE " + std::to_string(index));
        return job;
    }

    job.refund = chance(0.15);
    // Mostly short receipts, now and then a long one.
    const int count = chance(0.8) ? uniform(1, 6) : uniform(7, 30);
    std::set<int> used;
    while (static_cast<int>(job.articles.size()) < count) {
        const int number = uniform(1, 400);
        // A repeated number is drawn again, which keeps numbers unique within the job. The range
        // must stay larger than the biggest count, or the loop would not end.
        if (used.insert(number).second) job.articles.push_back(article(number));
    }

    if (chance(0.5)) {
        job.subtotal = true;
        job.subtotalPrint = chance(0.6);
        job.subtotalShow = chance(0.4);
        if (chance(0.5)) {
            job.subtotalAmount = chance(0.4);
            job.subtotalValue = job.subtotalAmount ? -uniform(1, 100) / 100.0
                                                   : (chance(0.7) ? -1 : 1) * uniform(1, 10) / 2.0;
        }
    }

    if (chance(0.7)) {
        std::vector<char> kinds = {'D', 'C', 'N', 'P'};
        std::shuffle(kinds.begin(), kinds.end(), rng_);
        // Cutting the shuffled list leaves a random choice of one to four different kinds in
        // random file order.
        kinds.resize(static_cast<std::size_t>(uniform(1, 4)));
        // The kind paid last (order D, C, N, P) settles the rest; the others pay a little.
        const char last = *std::max_element(kinds.begin(), kinds.end(), [](char a, char b) {
            return std::string("DCNP").find(a) < std::string("DCNP").find(b);
        });
        const char* const texts[] = {"", "CASH", "CARD 1234", "CHEQUE", "CREDIT", "GIFT VOUCHER NUMBER 000123456789"};
        for (char k : kinds) {
            JobPayment p;
            p.kind = k;
            p.text = texts[uniform(0, static_cast<int>(std::size(texts)) - 1)];
            if (k != last) p.amount = uniform(50, 500) / 100.0;
            else if (k == 'P' && chance(0.15)) {
                // More than can be due (every article at 50% surcharge): change is given.
                double most = 10;
                // The 5 for each article covers the largest amount surcharge. One article of 2 at
                // 10.00 gives 10 + 30 + 5 = 45.
                for (const auto& a : job.articles) most += a.price * a.quantity * 1.5 + 5;
                p.amount = std::ceil(most);
            }
            job.payments.push_back(p);
        }
    }
    job.copies = chance(0.08) ? uniform(1, 2) : 0;
    job.drawer = chance(0.15);
    if (chance(0.15)) {
        job.displayTexts.push_back("THANK YOU " + std::to_string(index));
        if (chance(0.3)) job.displayTexts.push_back("total next");
    }
    return job;
}

SoakJob JobGenerator::clean(int index) {
    SoakJob job;
    job.index = index;
    const int count = uniform(1, 4);
    std::set<int> used;
    while (static_cast<int>(job.articles.size()) < count) {
        const int number = uniform(1, 50);
        if (!used.insert(number).second) continue;
        JobArticle a = article(number);
        // Only the value is cleared: amountDiscount may stay set, so field 6 can read 1 beside a
        // discount of 0.00.
        a.discount = 0;
        job.articles.push_back(a);
    }
    return job;
}

} // namespace soak
