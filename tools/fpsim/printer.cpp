/*
 * Turns one command code and its data into a reply. A fixed table picks the handler, the handler
 * fills in the reply data and raises flags, and the flags are then combined with the stored state
 * to give six status bytes. Handlers report errors only through those flags, so what a failed
 * command answers is decided in one place. The small helpers for paper, passwords, the clock and
 * receipt names are shared by the other command groups.
 */
#include "printer.h"

#include <algorithm>
#include <cstdio>

#include "cp1251.h"
#include "printer_texts.h"

namespace fpsim {

// The literals are UTF-8 while the stored lines are in code page 1251, hence the conversion. The
// other six of the eight lines start empty.
Printer::Printer() {
    headerLines_[0] = utf8ToCp1251("ВІРТУАЛЬНИЙ ПРИНТЕР FP-3530T");
    headerLines_[6] = utf8ToCp1251("ДЯКУЄМО ЗА ПОКУПКУ");
}

Printer::Result Printer::execute(uint8_t cmd, const std::string& data) {
    // Built once, on the first call. A new command needs a row here, and its Work value is what
    // the caller gets as the kind of job when the command succeeds.
    static const std::map<int, std::pair<Handler, Work>> table = {
        {33, {&Printer::clearDisplay, Work::Quick}},
        {35, {&Printer::displayLower, Work::Quick}},
        {38, {&Printer::openNonFiscal, Work::Print}},
        {39, {&Printer::closeNonFiscal, Work::Print}},
        {42, {&Printer::nonFiscalText, Work::Print}},
        {43, {&Printer::setHeaderFooter, Work::Quick}},
        {44, {&Printer::advancePaper, Work::Print}},
        {45, {&Printer::cutPaper, Work::Print}},
        {47, {&Printer::displayUpper, Work::Quick}},
        {48, {&Printer::openSale, Work::Print}},
        {50, {&Printer::taxRatesReport, Work::Report}},
        {51, {&Printer::subtotal, Work::Quick}},
        {52, {&Printer::saleAndDisplay, Work::Print}},
        {53, {&Printer::payment, Work::Print}},
        {54, {&Printer::fiscalText, Work::Print}},
        {56, {&Printer::closeFiscal, Work::Print}},
        {57, {&Printer::cancelReceipt, Work::Print}},
        {58, {&Printer::sale, Work::Print}},
        {61, {&Printer::setDateTime, Work::Quick}},
        {62, {&Printer::getDateTime, Work::Quick}},
        {63, {&Printer::displayDateTime, Work::Quick}},
        {64, {&Printer::lastClosure, Work::Quick}},
        {65, {&Printer::currentTaxes, Work::Quick}},
        {66, {&Printer::memoryLookup, Work::Quick}},
        {67, {&Printer::currentSums, Work::Quick}},
        {68, {&Printer::freeClosures, Work::Quick}},
        {69, {&Printer::dailyReport, Work::Report}},
        {70, {&Printer::cashInOut, Work::Print}},
        {71, {&Printer::printDiagnostic, Work::Report}},
        {72, {&Printer::fiscalise, Work::Report}},
        {73, {&Printer::fullReportByNumber, Work::Report}},
        {74, {&Printer::statusRequest, Work::Quick}},
        {76, {&Printer::transactionStatus, Work::Quick}},
        {79, {&Printer::shortReportByDate, Work::Report}},
        {80, {&Printer::beep, Work::Quick}},
        {83, {&Printer::multiplierDecimalsCurrencyRates, Work::Quick}},
        {84, {&Printer::setTaxType, Work::Quick}},
        {85, {&Printer::openRefund, Work::Print}},
        {89, {&Printer::testArea, Work::Quick}},
        {90, {&Printer::diagnosticInfo, Work::Quick}},
        {91, {&Printer::setCountrySerial, Work::Quick}},
        {92, {&Printer::setFiscalNumber, Work::Quick}},
        {94, {&Printer::fullReportByDate, Work::Report}},
        {95, {&Printer::shortReportByNumber, Work::Report}},
        {97, {&Printer::taxRates, Work::Quick}},
        {98, {&Printer::setTaxNumber, Work::Quick}},
        {99, {&Printer::getTaxNumber, Work::Quick}},
        {100, {&Printer::displayFree, Work::Quick}},
        {101, {&Printer::setOperatorPassword, Work::Quick}},
        {102, {&Printer::setOperatorName, Work::Quick}},
        {103, {&Printer::receiptInfo, Work::Quick}},
        {104, {&Printer::operatorDataNull, Work::Quick}},
        {105, {&Printer::operatorsReport, Work::Report}},
        {106, {&Printer::openDrawer, Work::Quick}},
        {107, {&Printer::articles, Work::Quick}},
        {109, {&Printer::receiptCopy, Work::Print}},
        {110, {&Printer::dayInfo, Work::Quick}},
        {111, {&Printer::articlesReport, Work::Report}},
        {112, {&Printer::operatorInfo, Work::Quick}},
        {113, {&Printer::lastReceipt, Work::Quick}},
        {119, {&Printer::clearOperatorPassword, Work::Quick}},
    };
    Result r;
    StatusFlags f;
    // The count belongs to a single command. Without this reset, lines and cuts from the previous
    // command would be added to this one.
    paper_ = PaperWork{};
    auto it = table.find(cmd);
    if (it == table.end()) {
        f.invalid = true;
    } else {
        r.work = it->second.second;
        (this->*(it->second.first))(data, r, f);
    }
    r.paper = paper_;
    // Only the reply is wiped; changes a handler has already made to the state stay. A handler
    // must therefore finish its checks before it changes anything.
    if (f.syntax || f.invalid || f.notAllowed || f.overflow || f.refused) {
        // A refused command answers no data and takes no printing time.
        r.data.clear();
        r.work = Work::Quick;
        r.paper = PaperWork{};
    }
    // Taken after the handler has run, so the bytes show the new state: a command that opens a
    // fiscal receipt already answers with the receipt bit set.
    r.status = statusBytes(f);
    return r;
}

// Each byte starts as 0x80, so its top bit is set whatever else happens. With the clock set and
// paper present, an unknown command gives a first byte of 0x80 | 0x02 | 0x20 = 0xA2.
StatusBytes Printer::statusBytes(const StatusFlags& f) const {
    StatusBytes s{0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    // An overflow also counts as not allowed, so it sets both low bits of the second byte, giving
    // 0x83 with the cover closed.
    bool notAllowed = f.notAllowed || f.overflow;
    if (f.syntax) s[0] |= 0x01;
    if (f.invalid) s[0] |= 0x02;
    if (!clockSet_) s[0] |= 0x04;
    if (f.overflow) s[1] |= 0x01;
    if (notAllowed) s[1] |= 0x02;
    if (coverOpen_) s[1] |= 0x20;
    if (paperOut_) s[2] |= 0x01;
    if (paperLow_) s[2] |= 0x02;
    if (receipt_.fiscal()) s[2] |= 0x08;
    if (receipt_.kind == Receipt::NonFiscal) s[2] |= 0x20;
    // Summary bit for the first byte. The refused flag has no bit of its own; the paper and cover
    // bits stand for it.
    if (f.syntax || f.invalid || notAllowed || paperOut_) s[0] |= 0x20;
    // With 1800 records in all, the low-space bit appears from 1750 closures (50 left) and the two
    // full bits from 1800.
    int freeRecords = kFiscalMemoryRecords - static_cast<int>(closures_.size());
    if (!taxNumber_.empty()) s[4] |= 0x02;
    if (!serial_.empty()) s[4] |= 0x04;
    if (freeRecords <= 50) s[4] |= 0x08;
    if (freeRecords <= 0) s[4] |= 0x10 | 0x20;
    s[5] |= 0x02; // formatted
    if (fiscalised_) s[5] |= 0x08;
    s[5] |= 0x10; // tax rates entered
    return s;
}

// Call this before taking a document number or changing sums, because a refusal does not undo
// earlier changes.
bool Printer::printable(StatusFlags& f) const {
    // Without paper (S2.0) or with the cover open (S1.5) nothing is printed
    // and nothing changes; those bits tell the host why.
    if (paperOut_ || coverOpen_) {
        f.refused = true;
        return false;
    }
    return true;
}

// Accepts the password of whichever operator has it, for commands that do not name an operator.
bool Printer::anyPassword(const std::string& pwd) const {
    return std::any_of(operators_.begin(), operators_.end(), [&](const OperatorData& o) { return o.password == pwd; });
}

// The computer's clock is never altered; only the offset is added. localtime_r fills the local tm,
// so no shared static buffer is involved.
std::tm Printer::clock() const {
    std::time_t t = std::time(nullptr) + clockOffset_;
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string Printer::nowText() const {
    std::tm tm = clock();
    char buf[96];
    // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 125 prints as 25.
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

const char* Printer::kindName(Receipt::Kind k) {
    switch (k) {
    case Receipt::Sale: return "SALE";
    case Receipt::Refund: return "REFUND";
    case Receipt::NonFiscal: return "NONFISCAL";
    case Receipt::None: break;
    }
    return "";
}

// Nothing to do here, since execute adds the status bytes to the reply of each command anyway.
void Printer::statusRequest(const std::string&, Result&, StatusFlags&) {}

} // namespace fpsim
