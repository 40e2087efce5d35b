#include "printer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "cp1251.h"

namespace fpsim {

// ---- Texts and numbers ----------------------------------------------------

std::string money(Money m) {
    char buf[32];
    Money a = m < 0 ? -m : m;
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", m < 0 ? "-" : "", static_cast<long long>(a / 100),
                  static_cast<long long>(a % 100));
    return buf;
}

std::string signedHundredths(Money m) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+lld", static_cast<long long>(m));
    return buf;
}

namespace {

std::string quantity(Qty q) {
    char buf[32];
    Qty a = q < 0 ? -q : q;
    std::snprintf(buf, sizeof buf, "%s%lld.%03lld", q < 0 ? "-" : "", static_cast<long long>(a / 1000),
                  static_cast<long long>(a % 1000));
    return buf;
}

std::string rateText(int hundredthsPercent) { return money(hundredthsPercent); }

std::string digits(int value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

std::vector<std::string> split(const std::string& s, char sep, size_t maxParts = 0) {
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
    __int128 q = (num * 2 + den) / (den * 2);
    return static_cast<Money>(neg ? -q : q);
}

Money lineAmount(Qty q, Money price) { return roundDiv(static_cast<__int128>(q) * price, 1000); }

std::string cut(const std::string& cp1251, size_t n) { return cp1251.size() > n ? cp1251.substr(0, n) : cp1251; }

const char* const kGroupLetters[kTaxGroups] = {"А", "Б", "В", "Г", "Д"};
const char kPayLetters[kPayKinds] = {'P', 'N', 'C', 'D'};
const char* const kPayNames[kPayKinds] = {"ГОТІВКА", "КРЕДИТ", "ЧЕК", "КАРТКА"};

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

constexpr Money kMaxAmount = 99999999999; // 999 999 999.99

std::string u(const std::string& cp1251) { return cp1251ToUtf8(cp1251); }

} // namespace

bool parseDecimal(const std::string& textIn, int decimals, int64_t& out) {
    std::string text = trim(textIn);
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    __int128 whole = 0;
    size_t intDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + (text[i++] - '0');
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
                roundUp = text[i] >= '5';
            }
            ++i;
        }
    }
    if (i != text.size() || intDigits == 0) return false;
    for (; fracDigits < decimals; ++fracDigits) frac *= 10;
    __int128 scale = 1;
    for (int k = 0; k < decimals; ++k) scale *= 10;
    __int128 v = whole * scale + frac + (roundUp ? 1 : 0);
    out = static_cast<int64_t>(neg ? -v : v);
    return true;
}

bool DaySums::empty() const {
    for (int g = 0; g < kTaxGroups; ++g)
        if (sales[g] || refunds[g]) return false;
    return saleReceipts == 0 && refundReceipts == 0 && cancelled == 0 && cashIn == 0 && cashOut == 0;
}

// ---- Tape -----------------------------------------------------------------

void Tape::open(const std::string& path) { path_ = path; }

void Tape::line(const std::string& utf8) {
    if (path_.empty()) return;
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    out << utf8 << '\n';
}

// ---- Dispatch -------------------------------------------------------------

Printer::Printer() {
    headerLines_[0] = utf8ToCp1251("ВІРТУАЛЬНИЙ ПРИНТЕР FP-3530T");
    headerLines_[6] = utf8ToCp1251("ДЯКУЄМО ЗА ПОКУПКУ");
}

Printer::Result Printer::execute(uint8_t cmd, const std::string& data) {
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
    auto it = table.find(cmd);
    if (it == table.end()) {
        f.invalid = true;
    } else {
        r.work = it->second.second;
        (this->*(it->second.first))(data, r, f);
    }
    if (f.syntax || f.invalid || f.notAllowed || f.overflow || f.refused) {
        // A refused command answers no data and takes no printing time.
        r.data.clear();
        r.work = Work::Quick;
    }
    r.status = statusBytes(f);
    return r;
}

StatusBytes Printer::statusBytes(const StatusFlags& f) const {
    StatusBytes s{0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    bool notAllowed = f.notAllowed || f.overflow;
    if (f.syntax) s[0] |= 0x01;
    if (f.invalid) s[0] |= 0x02;
    if (!clockSet_) s[0] |= 0x04;
    if (f.overflow) s[1] |= 0x01;
    if (notAllowed) s[1] |= 0x02;
    if (coverOpen_) s[1] |= 0x20;
    if (paperOut_) s[2] |= 0x01;
    if (receipt_.kind == Receipt::Sale || receipt_.kind == Receipt::Refund) s[2] |= 0x08;
    if (receipt_.kind == Receipt::NonFiscal) s[2] |= 0x20;
    if (f.syntax || f.invalid || notAllowed || paperOut_) s[0] |= 0x20;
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

bool Printer::printable(StatusFlags& f) const {
    // Without paper (S2.0) or with the cover open (S1.5) nothing is printed
    // and nothing changes; those bits tell the host why.
    if (paperOut_ || coverOpen_) {
        f.refused = true;
        return false;
    }
    return true;
}

#define REQUIRE_PAPER(f)                                                                                             \
    do {                                                                                                             \
        if (!printable(f)) return;                                                                                   \
    } while (0)

bool Printer::anyPassword(const std::string& pwd) const {
    return std::any_of(operators_.begin(), operators_.end(), [&](const OperatorData& o) { return o.password == pwd; });
}

std::tm Printer::clock() const {
    std::time_t t = std::time(nullptr) + clockOffset_;
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string Printer::nowText() const {
    std::tm tm = clock();
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void Printer::setDisplay(const std::string& upper, const std::string& lower) {
    std::array<std::string, 2> next = {cut(upper, 20), cut(lower, 20)};
    if (next != display_) {
        display_ = next;
        displayChanged_ = true;
    }
}

void Printer::print(const std::string& utf8) {
    if (receipt_.kind != Receipt::None) receipt_.lines.push_back(utf8);
    tape_.line(utf8);
}

void Printer::beginDocument(const std::string& kind, int doc) {
    tape_.line("=== BEGIN " + kind + " " + digits(doc, 7) + " " + nowText() + " ===");
    for (int i = 0; i < 6; ++i)
        if (!headerLines_[i].empty()) print(u(headerLines_[i]));
}

void Printer::endDocument(const std::string& kind, int doc) {
    for (int i = 6; i < 8; ++i)
        if (!headerLines_[i].empty()) print(u(headerLines_[i]));
    print("No " + digits(doc, 7) + "  " + nowText());
    tape_.line("=== END " + kind + " " + digits(doc, 7) + " ===");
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

// ---- Display --------------------------------------------------------------

void Printer::clearDisplay(const std::string&, Result&, StatusFlags&) { setDisplay("", ""); }
void Printer::displayLower(const std::string& d, Result&, StatusFlags&) { setDisplay(display_[0], d); }
void Printer::displayUpper(const std::string& d, Result&, StatusFlags&) { setDisplay(d, display_[1]); }
void Printer::displayFree(const std::string& d, Result&, StatusFlags&) {
    setDisplay(cut(d, 20), d.size() > 20 ? cut(d.substr(20), 20) : std::string());
}
void Printer::displayDateTime(const std::string&, Result&, StatusFlags&) {
    std::string t = nowText();
    setDisplay(t.substr(0, 8), t.substr(9));
}
void Printer::beep(const std::string&, Result&, StatusFlags&) {}
void Printer::openDrawer(const std::string&, Result&, StatusFlags&) {}

// ---- Non-fiscal receipts and paper ------------------------------------------

void Printer::openNonFiscal(const std::string&, Result& r, StatusFlags& f) {
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    receipt_ = Receipt{};
    receipt_.kind = Receipt::NonFiscal;
    receipt_.doc = ++docNumber_;
    ++day_.allReceipts;
    beginDocument("NONFISCAL", receipt_.doc);
    print("НЕФІСКАЛЬНИЙ ЧЕК");
    r.data = digits(day_.allReceipts, 4);
}

void Printer::closeNonFiscal(const std::string&, Result& r, StatusFlags& f) {
    if (receipt_.kind != Receipt::NonFiscal) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    endDocument("NONFISCAL", receipt_.doc);
    receipt_ = Receipt{};
    r.data = digits(day_.allReceipts, 4);
}

void Printer::nonFiscalText(const std::string& d, Result&, StatusFlags& f) {
    if (receipt_.kind != Receipt::NonFiscal) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    print(u(cut(d, 30)));
}

void Printer::fiscalText(const std::string& d, Result&, StatusFlags& f) {
    if (receipt_.kind != Receipt::Sale && receipt_.kind != Receipt::Refund) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    print(u(cut(d, 30)));
}

void Printer::setHeaderFooter(const std::string& d, Result&, StatusFlags& f) {
    if (d.empty()) {
        f.syntax = true;
        return;
    }
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    char sel = d[0];
    if (sel >= '0' && sel <= '7') headerLines_[static_cast<size_t>(sel - '0')] = cut(d.substr(1), 30);
    else if (sel == 'C' || sel == 'L' || sel == 'J' || sel == 'I') printOptions_[sel] = d.substr(1);
    else f.syntax = true;
}

void Printer::advancePaper(const std::string& d, Result&, StatusFlags& f) {
    int n = 0;
    if (!parseInt(trim(d), n, 1, 99)) {
        f.syntax = true;
        return;
    }
    REQUIRE_PAPER(f);
    for (int i = 0; i < n; ++i) print("");
}

void Printer::cutPaper(const std::string&, Result& r, StatusFlags& f) {
    REQUIRE_PAPER(f);
    tape_.line("-------- cut --------");
    r.data = "P";
}

// ---- Fiscal receipts --------------------------------------------------------

bool Printer::openFiscal(const std::string& d, Receipt::Kind kind, Result& r, StatusFlags& f) {
    // 00001,<password>,00001[,I]
    auto parts = split(d, ',');
    int op = 0, till = 0;
    if (parts.size() < 3 || parts.size() > 4 || !parseInt(parts[0], op, 1, kOperators) ||
        !parseInt(parts[2], till, 0, 99999) || (parts.size() == 4 && parts[3] != "I")) {
        f.syntax = true;
        return false;
    }
    if (receipt_.kind != Receipt::None || wrongPasswords_ >= 3 || !clockSet_) {
        f.notAllowed = true;
        return false;
    }
    if (operators_[static_cast<size_t>(op - 1)].password != parts[1]) {
        ++wrongPasswords_;
        f.notAllowed = true;
        return false;
    }
    if (!printable(f)) return false;
    wrongPasswords_ = 0;
    receipt_ = Receipt{};
    receipt_.kind = kind;
    receipt_.op = op;
    receipt_.doc = ++docNumber_;
    ++day_.allReceipts;
    if (kind == Receipt::Sale) ++day_.saleReceipts;
    else ++day_.refundReceipts;
    beginDocument(kindName(kind), receipt_.doc);
    print(kind == Receipt::Sale ? "ФІСКАЛЬНИЙ ЧЕК" : "ВИДАТКОВИЙ ЧЕК (ПОВЕРНЕННЯ)");
    std::string name = operators_[static_cast<size_t>(op - 1)].name;
    print("КАСИР " + std::to_string(op) + (name.empty() ? "" : " " + u(name)));
    r.data = digits(day_.saleReceipts + day_.refundReceipts, 4);
    return true;
}

void Printer::openSale(const std::string& d, Result& r, StatusFlags& f) { openFiscal(d, Receipt::Sale, r, f); }
void Printer::openRefund(const std::string& d, Result& r, StatusFlags& f) { openFiscal(d, Receipt::Refund, r, f); }

void Printer::sale(const std::string& d, Result& r, StatusFlags& f) { doSale(d, r, f, false); }
void Printer::saleAndDisplay(const std::string& d, Result& r, StatusFlags& f) { doSale(d, r, f, true); }

void Printer::doSale(const std::string& d, Result&, StatusFlags& f, bool show) {
    // [-]<article>[*<quantity>][,<percent> | ;<amount>]
    size_t i = 0;
    bool correction = false;
    if (i < d.size() && d[i] == '-') {
        correction = true;
        ++i;
    }
    size_t end = d.find_first_of("*,;", i);
    std::string numberText = d.substr(i, end == std::string::npos ? std::string::npos : end - i);
    int number = 0;
    Qty qty = 1000;
    bool hasPercent = false, hasAmount = false;
    int64_t percent = 0, adjustAmount = 0;
    if (!parseInt(numberText, number, 1, kMaxArticleNumber)) {
        f.syntax = true;
        return;
    }
    std::string rest = end == std::string::npos ? std::string() : d.substr(end);
    if (!rest.empty() && rest[0] == '*') {
        size_t e2 = rest.find_first_of(",;");
        if (!parseDecimal(rest.substr(1, e2 == std::string::npos ? std::string::npos : e2 - 1), 3, qty) || qty <= 0) {
            f.syntax = true;
            return;
        }
        rest = e2 == std::string::npos ? std::string() : rest.substr(e2);
    }
    if (!rest.empty()) {
        bool ok = rest[0] == ',' ? parseDecimal(rest.substr(1), 2, percent) : parseDecimal(rest.substr(1), 2, adjustAmount);
        hasPercent = rest[0] == ',';
        hasAmount = rest[0] == ';';
        if (!ok || (hasPercent && (percent < -9999 || percent > 9999))) {
            f.syntax = true;
            return;
        }
    }
    if (receipt_.kind != Receipt::Sale && receipt_.kind != Receipt::Refund) {
        f.notAllowed = true;
        return;
    }
    auto it = articles_.find(number);
    if (it == articles_.end() || receipt_.paying || receipt_.sales >= kMaxSalesPerReceipt) {
        f.notAllowed = true;
        return;
    }
    const Article& a = it->second;
    Money amount = lineAmount(qty, a.price);
    Money adjust = 0;
    if (correction) {
        // A correction takes back what was sold of this article on the receipt.
        auto sold = receipt_.soldQty.find(number);
        if (hasPercent || hasAmount || sold == receipt_.soldQty.end() || sold->second < qty) {
            f.notAllowed = true;
            return;
        }
        amount = -amount;
    } else {
        adjust = hasPercent ? roundDiv(static_cast<__int128>(amount) * percent, 10000) : adjustAmount;
        if (amount + adjust < 0) {
            f.notAllowed = true;
            return;
        }
    }
    if (receipt_.total + amount + adjust > kMaxAmount || amount > kMaxAmount) {
        f.overflow = true;
        return;
    }
    REQUIRE_PAPER(f);
    ++receipt_.sales;
    receipt_.soldQty[number] += correction ? -qty : qty;
    receipt_.soldAmount[number] += amount + adjust;
    receipt_.groups[static_cast<size_t>(a.taxGroup)] += amount + adjust;
    receipt_.total += amount + adjust;
    if (adjust < 0) receipt_.discounts += -adjust;
    if (adjust > 0) receipt_.surcharges += adjust;
    print(std::string(correction ? "СТОРНО " : "") + u(a.name) + " " + quantity(qty) + " x " + money(a.price) + " = " +
          money(amount) + " " + kGroupLetters[a.taxGroup]);
    if (adjust != 0) {
        std::string label = adjust < 0 ? "  ЗНИЖКА" : "  НАДБАВКА";
        if (hasPercent) label += " " + std::string(percent > 0 ? "+" : "") + money(percent) + "%";
        print(label + " = " + money(adjust));
    }
    if (show) setDisplay(a.name, quantity(qty) + " x " + money(a.price));
}

void Printer::subtotal(const std::string& d, Result& r, StatusFlags& f) {
    // <print flag><display flag>[,<percent> | ;<amount>]
    if (d.size() < 2 || (d[0] != '0' && d[0] != '1') || (d[1] != '0' && d[1] != '1')) {
        f.syntax = true;
        return;
    }
    bool printIt = d[0] == '1', show = d[1] == '1';
    int64_t percent = 0, amount = 0;
    bool hasPercent = false, hasAmount = false;
    if (d.size() > 2) {
        hasPercent = d[2] == ',';
        hasAmount = d[2] == ';';
        bool ok = hasPercent ? parseDecimal(d.substr(3), 2, percent) : hasAmount && parseDecimal(d.substr(3), 2, amount);
        if (!ok || (hasPercent && (percent < -9999 || percent > 9999))) {
            f.syntax = true;
            return;
        }
    }
    if (receipt_.kind != Receipt::Sale && receipt_.kind != Receipt::Refund) {
        f.notAllowed = true;
        return;
    }
    Money adjust = hasPercent ? roundDiv(static_cast<__int128>(receipt_.total) * percent, 10000) : amount;
    if (adjust != 0 && (receipt_.paying || receipt_.total + adjust < 0 || receipt_.total == 0)) {
        f.notAllowed = true;
        return;
    }
    if (printIt || adjust != 0) {
        REQUIRE_PAPER(f);
        r.work = Work::Print;
    }
    if (printIt) print("ПІДСУМОК = " + money(receipt_.total));
    if (adjust != 0) {
        // Spread over the tax groups in proportion; the rest goes to the largest.
        Money spread = 0;
        size_t largest = 0;
        for (size_t g = 0; g < kTaxGroups; ++g) {
            if (receipt_.groups[g] > receipt_.groups[largest]) largest = g;
        }
        std::array<Money, kTaxGroups> part{};
        for (size_t g = 0; g < kTaxGroups; ++g) {
            part[g] = roundDiv(static_cast<__int128>(adjust) * receipt_.groups[g], receipt_.total);
            spread += part[g];
        }
        part[largest] += adjust - spread;
        for (size_t g = 0; g < kTaxGroups; ++g) receipt_.groups[g] += part[g];
        receipt_.total += adjust;
        if (adjust < 0) receipt_.discounts += -adjust;
        else receipt_.surcharges += adjust;
        std::string label = adjust < 0 ? "  ЗНИЖКА" : "  НАДБАВКА";
        if (hasPercent) label += " " + std::string(percent > 0 ? "+" : "") + money(percent) + "%";
        print(label + " = " + money(adjust));
    }
    Money due = receipt_.total - receipt_.paid;
    if (due < 0) due = 0;
    if (show) setDisplay(utf8ToCp1251("ПІДСУМОК"), money(due));
    r.data = signedHundredths(due);
    for (size_t g = 0; g < kTaxGroups; ++g) r.data += "," + signedHundredths(receipt_.groups[g]);
}

void Printer::payment(const std::string& d, Result& r, StatusFlags& f) {
    // <text> TAB <kind letter><amount>
    size_t tab = d.find('\t');
    if (tab == std::string::npos || tab + 1 >= d.size()) {
        f.syntax = true;
        return;
    }
    std::string text = d.substr(0, tab);
    int kind = payIndex(d[tab + 1]);
    int64_t amount = 0;
    if (kind < 0 || !parseDecimal(d.substr(tab + 2), 2, amount) || amount < 0) {
        f.syntax = true;
        return;
    }
    if ((receipt_.kind != Receipt::Sale && receipt_.kind != Receipt::Refund) || receipt_.sales == 0 ||
        (receipt_.paying && receipt_.paid >= receipt_.total)) {
        f.notAllowed = true;
        return;
    }
    Money due = receipt_.total - receipt_.paid;
    if (amount == 0) amount = due; // no amount: the whole sum due
    if (receipt_.paid + amount > kMaxAmount) {
        f.overflow = true;
        return;
    }
    REQUIRE_PAPER(f);
    if (!receipt_.paying) print("СУМА = " + money(receipt_.total));
    receipt_.paying = true;
    if (!text.empty()) print(u(cut(text, 30)));
    print(std::string(kPayNames[kind]) + " " + kPayLetters[kind] + " = " + money(amount));
    receipt_.paid += amount;
    receipt_.payments[static_cast<size_t>(kind)] += amount;
    if (receipt_.paid >= receipt_.total) {
        Money change = receipt_.paid - receipt_.total;
        if (change > 0) print("РЕШТА = " + money(change));
        r.data = "R" + std::to_string(change);
    } else {
        r.data = "D" + std::to_string(receipt_.total - receipt_.paid);
    }
    if (receipt_.paid >= receipt_.total) setDisplay(utf8ToCp1251("РЕШТА"), money(receipt_.paid - receipt_.total));
    else setDisplay(utf8ToCp1251("ДО СПЛАТИ"), money(receipt_.total - receipt_.paid));
}

void Printer::closeFiscal(const std::string&, Result& r, StatusFlags& f) {
    if ((receipt_.kind != Receipt::Sale && receipt_.kind != Receipt::Refund) || receipt_.paid < receipt_.total) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    bool sale = receipt_.kind == Receipt::Sale;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        Money sum = receipt_.groups[g];
        if (sum == 0) continue;
        int rate = g < 4 ? rates_[g] : 0;
        Money tax = roundDiv(static_cast<__int128>(sum) * rate, 10000 + rate);
        print(std::string("ПДВ ") + kGroupLetters[g] + " " + rateText(rate) + "% = " + money(tax));
        (sale ? day_.sales : day_.refunds)[g] += sum;
    }
    Money change = receipt_.paid - receipt_.total;
    for (size_t k = 0; k < kPayKinds; ++k) (sale ? day_.salePayments : day_.refundPayments)[k] += receipt_.payments[k];
    Money cashMove = receipt_.payments[0] - change;
    day_.cash += sale ? cashMove : -cashMove;
    day_.discounts += receipt_.discounts;
    day_.surcharges += receipt_.surcharges;
    for (auto& [number, qty] : receipt_.soldQty) {
        auto it = articles_.find(number);
        if (it == articles_.end()) continue;
        it->second.used = true;
        if (sale) {
            it->second.soldQty += qty;
            it->second.soldAmount += receipt_.soldAmount[number];
        }
    }
    OperatorData& op = operators_[static_cast<size_t>(receipt_.op - 1)];
    ++op.receipts;
    if (sale) op.sales += receipt_.total;
    op.discounts += receipt_.discounts;
    op.surcharges += receipt_.surcharges;
    print("ФН " + fiscalNumber_ + "  ЗН " + serial_);
    print("ЧЕК No " + digits(receipt_.doc, 7));
    endDocument(kindName(receipt_.kind), receipt_.doc);
    lastReceiptLines_ = receipt_.lines;
    lastReceiptDoc_ = receipt_.doc;
    lastReceiptKind_ = receipt_.kind;
    r.data = digits(day_.saleReceipts + day_.refundReceipts, 4) + "," + digits(receipt_.doc, 7);
    receipt_ = Receipt{};
}

void Printer::cancelReceipt(const std::string&, Result&, StatusFlags& f) {
    // Once paid into, a receipt can only be closed.
    if ((receipt_.kind != Receipt::Sale && receipt_.kind != Receipt::Refund) || receipt_.paying) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    print("ЧЕК АНУЛЬОВАНО");
    endDocument(kindName(receipt_.kind), receipt_.doc);
    ++day_.cancelled;
    receipt_ = Receipt{};
}

void Printer::transactionStatus(const std::string&, Result& r, StatusFlags&) {
    bool open = receipt_.kind == Receipt::Sale || receipt_.kind == Receipt::Refund;
    Money due = open ? std::max<Money>(0, receipt_.total - receipt_.paid) : 0;
    r.data = std::string(open ? "1" : "0") + "," + std::to_string(open ? receipt_.sales : 0) + "," +
             signedHundredths(due) + "," + signedHundredths(open ? receipt_.paid : 0);
}

void Printer::receiptInfo(const std::string&, Result& r, StatusFlags&) {
    const char* kind = receipt_.kind == Receipt::Sale       ? "S"
                       : receipt_.kind == Receipt::Refund    ? "R"
                       : receipt_.kind == Receipt::NonFiscal ? "N"
                                                             : "0";
    r.data = std::string(kind) + "," + std::to_string(receipt_.sales) + "," + signedHundredths(receipt_.total) + "," +
             signedHundredths(receipt_.paid) + "," + digits(receipt_.doc, 7);
}

void Printer::lastReceipt(const std::string&, Result& r, StatusFlags&) { r.data = digits(lastReceiptDoc_, 7); }

void Printer::receiptCopy(const std::string& d, Result&, StatusFlags& f) {
    int copies = 1;
    if (!d.empty() && !parseInt(d, copies, 1, 9)) {
        f.syntax = true;
        return;
    }
    if (receipt_.kind != Receipt::None || lastReceiptDoc_ == 0) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    for (int c = 0; c < copies; ++c) {
        tape_.line("=== BEGIN COPY " + digits(lastReceiptDoc_, 7) + " " + nowText() + " ===");
        tape_.line("КОПІЯ");
        for (const auto& l : lastReceiptLines_) tape_.line(l);
        tape_.line("КОПІЯ");
        tape_.line("=== END COPY " + digits(lastReceiptDoc_, 7) + " ===");
    }
}

// ---- Cash, clock, settings ----------------------------------------------

void Printer::cashInOut(const std::string& d, Result& r, StatusFlags& f) {
    int64_t amount = 0;
    if (!d.empty() && !parseDecimal(d, 2, amount)) {
        f.syntax = true;
        return;
    }
    if (amount != 0) {
        if (receipt_.kind != Receipt::None || (amount < 0 && -amount > day_.cash)) {
            f.notAllowed = true;
            return;
        }
        REQUIRE_PAPER(f);
        const char* kind = amount > 0 ? "CASH-IN" : "CASH-OUT";
        int doc = ++docNumber_;
        beginDocument(kind, doc);
        print(std::string(amount > 0 ? "СЛУЖБОВЕ ВНЕСЕННЯ" : "СЛУЖБОВЕ ВИЛУЧЕННЯ") + " = " + money(amount < 0 ? -amount : amount));
        day_.cash += amount;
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

void Printer::setDateTime(const std::string& d, Result&, StatusFlags& f) {
    // DD-MM-YY HH:MM:SS
    int dd, mm, yy, h, mi, s;
    char tail;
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
    tm.tm_year = 100 + yy;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    std::time_t target = mktime(&tm);
    clockOffset_ = static_cast<long>(target - std::time(nullptr));
    clockSet_ = true;
}

void Printer::getDateTime(const std::string&, Result& r, StatusFlags&) { r.data = nowText(); }

void Printer::taxRates(const std::string&, Result& r, StatusFlags&) {
    r.data = rateText(rates_[0]) + "," + rateText(rates_[1]) + "," + rateText(rates_[2]) + "," + rateText(rates_[3]);
}

void Printer::multiplierDecimalsCurrencyRates(const std::string& d, Result& r, StatusFlags& f) {
    if (!d.empty()) {
        // <multiplier>,<decimals>,<currency> ,<rate1>,<rate2>,<rate3>,<rate4>
        auto p = split(d, ',');
        int dec = 0;
        std::array<int, 4> rates{};
        bool ok = p.size() == 7 && !trim(p[0]).empty() && parseInt(p[1], dec, 0, 3);
        for (size_t i = 0; ok && i < 4; ++i) {
            int64_t v = 0;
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
    if (p.size() >= 4) taxNumber_ = p[2];
}

void Printer::setCountrySerial(const std::string& d, Result&, StatusFlags& f) {
    auto p = split(d, ',');
    int country = 0;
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
    if (d != "0") r.data += "," + fiscalNumber_;
}

void Printer::printDiagnostic(const std::string&, Result&, StatusFlags& f) {
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    int doc = ++docNumber_;
    beginDocument("DIAGNOSTIC", doc);
    print("ДІАГНОСТИКА");
    print("ПРОГРАМА 3.00UA 01Dec26 1200");
    print("ЗН " + serial_ + "  ФН " + fiscalNumber_);
    print("ВІЛЬНИХ ЗАПИСІВ ФП " + std::to_string(kFiscalMemoryRecords - static_cast<int>(closures_.size())));
    endDocument("DIAGNOSTIC", doc);
}

void Printer::statusRequest(const std::string&, Result&, StatusFlags&) {}

// ---- Operators ------------------------------------------------------------

void Printer::setOperatorPassword(const std::string& d, Result&, StatusFlags& f) {
    // <operator>,<old password>,<new password>
    auto p = split(d, ',');
    int op = 0;
    if (p.size() != 3 || !parseInt(p[0], op, 1, kOperators) || !allDigits(p[2]) || p[2].size() > 8) {
        f.syntax = true;
        return;
    }
    OperatorData& o = operators_[static_cast<size_t>(op - 1)];
    if (o.password != p[1] || receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    o.password = p[2];
}

void Printer::setOperatorName(const std::string& d, Result&, StatusFlags& f) {
    // <operator>,<password>,<name>
    auto p = split(d, ',', 3);
    int op = 0;
    if (p.size() != 3 || !parseInt(p[0], op, 1, kOperators)) {
        f.syntax = true;
        return;
    }
    OperatorData& o = operators_[static_cast<size_t>(op - 1)];
    if (o.password != p[1] || receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    o.name = cut(p[2], 24);
}

void Printer::clearOperatorPassword(const std::string& d, Result&, StatusFlags& f) {
    // <operator>,<text>: the operator's password goes back to the factory value.
    auto p = split(d, ',', 2);
    int op = 0;
    if (p.size() != 2 || !parseInt(p[0], op, 1, kOperators)) {
        f.syntax = true;
        return;
    }
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    operators_[static_cast<size_t>(op - 1)].password = OperatorData{}.password;
}

void Printer::operatorDataNull(const std::string& d, Result&, StatusFlags& f) {
    auto p = split(d, ',', 2);
    int op = 0;
    if (p.size() != 2 || !parseInt(p[0], op, 1, kOperators)) {
        f.syntax = true;
        return;
    }
    OperatorData& o = operators_[static_cast<size_t>(op - 1)];
    if (o.password != p[1] || receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    o.receipts = 0;
    o.sales = o.discounts = o.surcharges = 0;
}

void Printer::operatorInfo(const std::string& d, Result& r, StatusFlags& f) {
    int op = 0;
    if (!parseInt(d, op, 1, kOperators)) {
        f.syntax = true;
        return;
    }
    const OperatorData& o = operators_[static_cast<size_t>(op - 1)];
    r.data = std::to_string(op) + "," + std::to_string(o.receipts) + "," + signedHundredths(o.sales) + "," +
             signedHundredths(o.discounts) + "," + signedHundredths(o.surcharges) + "," + o.name;
}

void Printer::operatorsReport(const std::string& d, Result&, StatusFlags& f) {
    if (!anyPassword(d) || receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    int doc = ++docNumber_;
    beginDocument("OPERATORS-REPORT", doc);
    print("ЗВІТ ПО КАСИРАХ");
    for (int i = 0; i < kOperators; ++i) {
        const OperatorData& o = operators_[static_cast<size_t>(i)];
        if (o.receipts == 0 && o.name.empty()) continue;
        print("КАСИР " + std::to_string(i + 1) + " " + u(o.name) + " ЧЕКІВ " + std::to_string(o.receipts) + " = " +
              money(o.sales));
    }
    endDocument("OPERATORS-REPORT", doc);
}

// ---- Articles -------------------------------------------------------------

void Printer::articles(const std::string& d, Result& r, StatusFlags& f) {
    if (d.empty()) {
        f.syntax = true;
        return;
    }
    char op = d[0];
    std::string rest = d.substr(1);
    auto hasSales = [&](const Article& a) { return a.used || receipt_.soldQty.count(a.number) > 0; };
    auto refuse = [&] { r.data = "F"; };
    switch (op) {
    case 'P': {
        // P<tax group><number>,<group>,<price>,<password>,<name>
        if (rest.empty()) {
            f.syntax = true;
            return;
        }
        int tax = taxGroupIndex(static_cast<unsigned char>(rest[0]));
        auto p = split(rest.substr(1), ',', 5);
        int number = 0, group = 0;
        int64_t price = 0;
        if (tax < 0 || p.size() != 5 || !parseInt(p[0], number, 1, kMaxArticleNumber) ||
            !parseInt(p[1], group, 0, 99) || !parseDecimal(p[2], 2, price) || price <= 0 || p[4].empty()) {
            f.syntax = true;
            return;
        }
        auto it = articles_.find(number);
        if (!anyPassword(p[3]) || (it != articles_.end() && hasSales(it->second)) ||
            (it == articles_.end() && static_cast<int>(articles_.size()) >= kArticleCapacity)) {
            refuse();
            return;
        }
        Article a;
        a.number = number;
        a.taxGroup = tax;
        a.group = group;
        a.price = price;
        a.name = cut(p[4], 24);
        articles_[number] = a;
        r.data = "P";
        return;
    }
    case 'C': {
        // C<number>,<price>,<password>
        auto p = split(rest, ',');
        int number = 0;
        int64_t price = 0;
        if (p.size() != 3 || !parseInt(p[0], number, 1, kMaxArticleNumber) || !parseDecimal(p[1], 2, price) ||
            price <= 0) {
            f.syntax = true;
            return;
        }
        auto it = articles_.find(number);
        if (it == articles_.end() || !anyPassword(p[2]) || receipt_.soldQty.count(number) > 0) {
            refuse();
            return;
        }
        it->second.price = price;
        r.data = "P";
        return;
    }
    case 'D': {
        // DA,<password> or D<number>,<password>
        auto p = split(rest, ',', 2);
        if (p.size() != 2) {
            f.syntax = true;
            return;
        }
        if (p[0] == "A") {
            bool anySold = std::any_of(articles_.begin(), articles_.end(), [&](auto& kv) { return hasSales(kv.second); });
            if (!anyPassword(p[1]) || anySold) return refuse();
            articles_.clear();
            walk_ = 0;
            r.data = "P";
            return;
        }
        int number = 0;
        if (!parseInt(p[0], number, 1, kMaxArticleNumber)) {
            f.syntax = true;
            return;
        }
        auto it = articles_.find(number);
        if (it == articles_.end() || !anyPassword(p[1]) || hasSales(it->second)) return refuse();
        articles_.erase(it);
        r.data = "P";
        return;
    }
    case 'R': {
        int number = 0;
        if (!parseInt(rest, number, 0, kMaxArticleNumber)) {
            f.syntax = true;
            return;
        }
        auto it = articles_.find(number);
        if (it == articles_.end()) return refuse();
        const Article& a = it->second;
        r.data = "P," + std::to_string(a.number) + "," + utf8ToCp1251(kGroupLetters[a.taxGroup]) + "," +
                 std::to_string(a.group) + "," + money(a.price) + "," + quantity(a.soldQty) + "," +
                 money(a.soldAmount) + "," + a.name;
        return;
    }
    case 'F':
    case 'N': {
        auto it = op == 'F' ? articles_.begin() : articles_.upper_bound(walk_);
        if (it == articles_.end()) return refuse();
        walk_ = it->first;
        r.data = "P," + std::to_string(it->first);
        return;
    }
    case 'X': {
        for (int n = 1; n <= kMaxArticleNumber; ++n) {
            if (!articles_.count(n)) {
                if (static_cast<int>(articles_.size()) >= kArticleCapacity) break;
                r.data = "P," + std::to_string(n);
                return;
            }
        }
        return refuse();
    }
    case 'I':
        r.data = "P," + std::to_string(kArticleCapacity) + "," + std::to_string(articles_.size()) + ",24";
        return;
    default:
        f.syntax = true;
    }
}

void Printer::articlesReport(const std::string& d, Result&, StatusFlags& f) {
    auto p = split(d, ',');
    if (p.size() != 2 || (p[1] != "S" && p[1] != "P" && p[1] != "G")) {
        f.syntax = true;
        return;
    }
    if (!anyPassword(p[0]) || receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    int doc = ++docNumber_;
    beginDocument("ARTICLES-REPORT", doc);
    char kind = p[1][0];
    if (kind == 'G') {
        print("ЗВІТ ТОВАРНИХ ГРУП");
        std::map<int, std::pair<Qty, Money>> groups;
        for (auto& [n, a] : articles_) {
            groups[a.group].first += a.soldQty;
            groups[a.group].second += a.soldAmount;
        }
        for (auto& [g, s] : groups) print("ГРУПА " + std::to_string(g) + " " + quantity(s.first) + " = " + money(s.second));
    } else {
        print(kind == 'S' ? "ЗВІТ ПРОДАНИХ ТОВАРІВ" : "ЗВІТ ЗАПРОГРАМОВАНИХ ТОВАРІВ");
        for (auto& [n, a] : articles_) {
            if (kind == 'S' && a.soldQty == 0) continue;
            if (kind == 'S')
                print(std::to_string(n) + " " + u(a.name) + " " + quantity(a.soldQty) + " = " + money(a.soldAmount));
            else
                print(std::to_string(n) + " " + u(a.name) + " " + money(a.price) + " " + kGroupLetters[a.taxGroup] +
                      " ГР " + std::to_string(a.group));
        }
    }
    endDocument("ARTICLES-REPORT", doc);
}

// ---- Day sums and reports -------------------------------------------------

void Printer::currentTaxes(const std::string& d, Result& r, StatusFlags& f) {
    if (d.size() != 1 || d[0] < '0' || d[0] > '3') {
        f.syntax = true;
        return;
    }
    int kind = d[0] - '0';
    const auto& sums = kind % 2 == 0 ? day_.sales : day_.refunds;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        Money v = sums[g];
        if (kind >= 2) {
            int rate = g < 4 ? rates_[g] : 0;
            v = roundDiv(static_cast<__int128>(v) * rate, 10000 + rate);
        }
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
        r.data = "0000";
        return;
    }
    const Closure& c = closures_.back();
    Money total = 0;
    for (Money s : c.sales) total += s;
    r.data = digits(c.number, 4) + "," + c.date + "," + signedHundredths(total);
    const auto& sums = d == "0" ? c.sales : c.refunds;
    for (Money s : sums) r.data += "," + signedHundredths(s);
}

void Printer::memoryLookup(const std::string& d, Result& r, StatusFlags& f) {
    int number = 0;
    if (!parseInt(d, number, 0, 9999)) {
        f.syntax = true;
        return;
    }
    if (number < 1 || number > static_cast<int>(closures_.size())) {
        r.data = "F";
        return;
    }
    const Closure& c = closures_[static_cast<size_t>(number - 1)];
    Money sales = 0, refunds = 0;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        sales += c.sales[g];
        refunds += c.refunds[g];
    }
    r.data = "P," + digits(c.number, 4) + "," + c.date + "," + signedHundredths(sales) + "," + signedHundredths(refunds);
}

void Printer::printReportDay(bool z, int number) {
    print(z ? "Z-ЗВІТ No " + digits(number, 4) : "X-ЗВІТ");
    Money total = 0;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        int rate = g < 4 ? rates_[g] : 0;
        total += day_.sales[g];
        print(std::string("ПРОДАЖ ") + kGroupLetters[g] + " " + rateText(rate) + "% = " + money(day_.sales[g]));
        print(std::string("  ПДВ ") + kGroupLetters[g] + " = " +
              money(roundDiv(static_cast<__int128>(day_.sales[g]) * rate, 10000 + rate)));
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
    if (!anyPassword(p[0]) || receipt_.kind != Receipt::None ||
        (z && static_cast<int>(closures_.size()) >= kFiscalMemoryRecords)) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    int number = static_cast<int>(closures_.size()) + 1;
    int doc = ++docNumber_;
    const char* kind = z ? "Z-REPORT" : "X-REPORT";
    beginDocument(kind, doc);
    printReportDay(z, number);
    Money total = 0;
    for (Money s : day_.sales) total += s;
    r.data = digits(z ? number : number - 1, 4) + "," + signedHundredths(total);
    for (Money s : day_.sales) r.data += "," + signedHundredths(s);
    if (z) {
        std::tm tm = clock();
        char date[48], time[48];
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
        day_ = DaySums{};
        for (auto& [n, a] : articles_) {
            a.soldQty = 0;
            a.soldAmount = 0;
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
    int dd = std::stoi(t.substr(0, 2)), mm = std::stoi(t.substr(2, 2)), yy = std::stoi(t.substr(4, 2));
    if (dd < 1 || dd > 31 || mm < 1 || mm > 12) return false;
    key = yy * 10000L + mm * 100L + dd;
    return true;
}

} // namespace

void Printer::printPeriod(const std::string& kind, const std::vector<const Closure*>& records, bool full) {
    int doc = ++docNumber_;
    beginDocument(kind, doc);
    print(full ? "ПОВНИЙ ПЕРІОДИЧНИЙ ЗВІТ" : "СКОРОЧЕНИЙ ПЕРІОДИЧНИЙ ЗВІТ");
    std::array<Money, kTaxGroups> sales{}, refunds{};
    for (const Closure* c : records) {
        Money total = 0;
        for (size_t g = 0; g < kTaxGroups; ++g) {
            sales[g] += c->sales[g];
            refunds[g] += c->refunds[g];
            total += c->sales[g];
        }
        if (full) print("Z " + digits(c->number, 4) + " " + c->date + " = " + money(total));
    }
    if (records.empty()) print("НЕМАЄ ЗАПИСІВ");
    else print("Z " + digits(records.front()->number, 4) + " - " + digits(records.back()->number, 4));
    Money total = 0;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        total += sales[g];
        print(std::string("ПРОДАЖ ") + kGroupLetters[g] + " = " + money(sales[g]));
    }
    print("СУМА ПРОДАЖУ = " + money(total));
    Money ref = 0;
    for (Money v : refunds) ref += v;
    print("СУМА ПОВЕРНЕНЬ = " + money(ref));
    endDocument(kind, doc);
}

void Printer::shortReportByDate(const std::string& d, Result& r, StatusFlags& f) {
    (void)r;
    auto p = split(d, ',');
    long from = 0, to = 0;
    if (p.size() != 3 || !dateKey(p[1], from) || !dateKey(p[2], to)) {
        f.syntax = true;
        return;
    }
    if (!anyPassword(p[0]) || receipt_.kind != Receipt::None || from > to) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    std::vector<const Closure*> sel;
    for (const auto& c : closures_) {
        long k = 0;
        if (dateKey(c.date, k) && k >= from && k <= to) sel.push_back(&c);
    }
    printPeriod("PERIODICAL-REPORT", sel, false);
}

void Printer::fullReportByDate(const std::string& d, Result& r, StatusFlags& f) {
    auto p = split(d, ',');
    long from = 0, to = 0;
    if (p.size() != 3 || !dateKey(p[1], from) || !dateKey(p[2], to)) {
        f.syntax = true;
        return;
    }
    if (!anyPassword(p[0]) || receipt_.kind != Receipt::None || from > to) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    std::vector<const Closure*> sel;
    for (const auto& c : closures_) {
        long k = 0;
        if (dateKey(c.date, k) && k >= from && k <= to) sel.push_back(&c);
    }
    (void)r;
    printPeriod("PERIODICAL-REPORT", sel, true);
}

void Printer::shortReportByNumber(const std::string& d, Result& r, StatusFlags& f) {
    auto p = split(d, ',');
    int from = 0, to = 0;
    if (p.size() != 3 || !parseInt(p[1], from, 0, 9999) || !parseInt(p[2], to, 0, 9999)) {
        f.syntax = true;
        return;
    }
    if (!anyPassword(p[0]) || receipt_.kind != Receipt::None || from > to) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    std::vector<const Closure*> sel;
    for (const auto& c : closures_)
        if (c.number >= from && c.number <= to) sel.push_back(&c);
    (void)r;
    printPeriod("PERIODICAL-REPORT", sel, false);
}

void Printer::fullReportByNumber(const std::string& d, Result& r, StatusFlags& f) {
    auto p = split(d, ',');
    int from = 0, to = 0;
    if (p.size() != 3 || !parseInt(p[1], from, 0, 9999) || !parseInt(p[2], to, 0, 9999)) {
        f.syntax = true;
        return;
    }
    if (!anyPassword(p[0]) || receipt_.kind != Receipt::None || from > to) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    std::vector<const Closure*> sel;
    for (const auto& c : closures_)
        if (c.number >= from && c.number <= to) sel.push_back(&c);
    (void)r;
    printPeriod("PERIODICAL-REPORT", sel, true);
}

void Printer::taxRatesReport(const std::string&, Result& r, StatusFlags& f) {
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    REQUIRE_PAPER(f);
    int doc = ++docNumber_;
    beginDocument("TAX-RATES-REPORT", doc);
    print("ПОДАТКОВІ СТАВКИ");
    for (size_t g = 0; g < 4; ++g) print(std::string(kGroupLetters[g]) + " = " + rateText(rates_[g]) + "%");
    endDocument("TAX-RATES-REPORT", doc);
    r.data = "P" + rateText(rates_[0]);
    for (size_t g = 1; g < 4; ++g) r.data += "," + rateText(rates_[g]);
}

} // namespace fpsim
