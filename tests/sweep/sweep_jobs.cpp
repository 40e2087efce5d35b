#include "sweep_jobs.h"

namespace sweep {
namespace {

// Names in code page 1251 (kvitor runs with "Код Windows" on) and as the tape
// prints them.
const char* const kApples = "\xDF\xC1\xCB\xD3\xCA\xC0"; // ЯБЛУКА
const char* const kBread = "\xD5\xCB\xB2\xC1";          // ХЛІБ
const char* const kMilk = "\xCC\xCE\xCB\xCE\xCA\xCE";    // МОЛОКО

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
    job.payments = {{'D', "CARD", 10.00}, {'P', "CASH", 0}};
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
    if (sells(document, "ЯБЛУКА") || sells(document, "ХЛІБ")) return Owner::Receipt;
    if (sells(document, "МОЛОКО")) return Owner::Next;
    return Owner::None;
}

} // namespace sweep
