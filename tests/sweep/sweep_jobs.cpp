/*
 * Builds the jobs that a sweep case sends and reads back what became of them. Articles go out
 * under code page 1251 names, while the tape is searched for the same names in UTF-8, so both
 * spellings must change together. The struck receipt and the next job share no article, which is
 * what lets ownerOf tell their receipts apart.
 */
#include "sweep_jobs.h"

#include "job_check.h"

#include <cstdlib>
#include <sstream>

namespace sweep {
namespace {

// Names in code page 1251 (kvitor runs with "Код Windows" on) and as the tape
// prints them.
const char* const kApples = "\xDF\xC1\xCB\xD3\xCA\xC0"; // ЯБЛУКА
const char* const kBread = "\xD5\xCB\xB2\xC1";          // ХЛІБ
const char* const kMilk = "\xCC\xCE\xCB\xCE\xCA\xCE";    // МОЛОКО

// The space is compared too, so a longer name that merely begins with this one does not match.
bool sells(const fpsim::TapeDocument& d, const std::string& name) {
    for (const auto& l : d.lines)
        if (l.compare(0, name.size() + 1, name + " ") == 0) return true;
    return false;
}

soak::JobArticle article(int number, int taxGroup, const char* name, double quantity, double price,
                         double discount = 0) {
    soak::JobArticle a;
    a.number = number;
    a.taxGroup = taxGroup;
    a.name = name;
    a.quantity = quantity;
    a.price = price;
    a.discount = discount;
    return a;
}

} // namespace

soak::SoakJob receiptJob() {
    soak::SoakJob job;
    job.index = 1;
    job.articles = {article(11, 0, kApples, 2, 12.50, -10), article(12, 1, kBread, 1, 4.20)};
    job.subtotal = true;
    job.subtotalPrint = true;
    // The cash amount of 0 stands for whatever the card's 10.00 leaves to pay.
    job.payments = {{'D', "CARD", 10.00}, {'P', "CASH", 0}};
    return job;
}

soak::SoakJob warmUpJob() {
    soak::SoakJob job;
    job.index = 3;
    // Numbers and names match the other two jobs, but each price must differ (13.50 against
    // 12.50), or nothing would be repriced.
    job.articles = {article(11, 0, kApples, 1, 13.50), article(12, 1, kBread, 1, 5.20), article(21, 0, kMilk, 1, 31.00)};
    job.payments = {{'P', "CASH", 0}};
    return job;
}

soak::SoakJob nextJob() {
    soak::SoakJob job;
    job.index = 2;
    job.articles = {article(21, 0, kMilk, 1, 30.00)};
    job.payments = {{'P', "CASH", 0}};
    return job;
}

Owner ownerOf(const fpsim::TapeDocument& document) {
    // Either article is enough, and this test comes first: a warm-up receipt, which sells all
    // three, counts as Receipt.
    if (sells(document, "ЯБЛУКА") || sells(document, "ХЛІБ")) return Owner::Receipt;
    if (sells(document, "МОЛОКО")) return Owner::Next;
    return Owner::None;
}

Told readTold(const std::string& errorLog) {
    Told t;
    bool notThrough = false;
    std::istringstream in(errorLog);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Without a '=' the whole line is the key.
        const std::string key = line.substr(0, line.find('='));
        if (key == "PRINTED") {
            t.printedClaimed = true;
            t.printedNumber = std::atol(line.c_str() + key.size() + 1);
        }
        if (key == "NOTPRINTED" || key == "BADNUMBER" || key == "BADTEXT" || key == "BADLINE" || key == "TOOMANYLINES" ||
            key == "NOJOB" || key == "LEFTOVER")
            notThrough = true;
        if (key == "WAITING") t.waiting = true;
    }
    // PRINTED outranks the failure keys whatever their order: PRINTED=12 beside LEFTOVER gives no
    // failure. WAITING alone still leaves the decision to the older lines.
    if (t.printedClaimed) t.failure = false;
    else if (notThrough) t.failure = true;
    else t.failure = soak::errorLogTellsFailure(errorLog);
    return t;
}

} // namespace sweep
