/*
 * Runs a receipt from opening through sales, subtotals and payments to closing or cancelling, all
 * on the shared receipt_. Sales, subtotal and payment commands check syntax, state and the printer
 * before they change any sums. The first payment ends the selling phase; after that the receipt
 * can only be paid up and closed. Sums reach the day, the articles and the operator only in
 * closeFiscal, which also keeps the printed lines for receiptCopy.
 */
#include <algorithm>

#include "cp1251.h"
#include "printer.h"
#include "printer_texts.h"

namespace fpsim {

namespace {

// A discount (below zero) or a surcharge asked for after a sale or at the
// subtotal, as ,<percent> or ;<amount>.
struct Adjustment {
    bool byPercent = false, byAmount = false;
    // A percent is in hundredths as well, so 10% is 1000.
    int64_t percent = 0, amount = 0; // hundredths
    bool given() const { return byPercent || byAmount; }
    // A 5% discount on 200.00 is 20000 * -500 / 10000 = -1000, that is -10.00. The product is
    // taken in 128 bits so that a large base cannot overflow it. With nothing asked for, the
    // result is 0.
    Money on(Money base) const { return byPercent ? roundDiv(static_cast<__int128>(base) * percent, 10000) : amount; }
};

// The text starts with the ',' or the ';'. A percent is at most 99.99 either way.
bool parseAdjustment(const std::string& text, Adjustment& a) {
    a.byPercent = text[0] == ',';
    a.byAmount = text[0] == ';';
    if (a.byPercent) return parseDecimal(text.substr(1), 2, a.percent) && a.percent >= -9999 && a.percent <= 9999;
    return a.byAmount && parseDecimal(text.substr(1), 2, a.amount);
}

std::string adjustmentLine(Money adjust, const Adjustment& asked) {
    // The label follows the sign of the computed sum, so callers print this line only when that
    // sum is not zero.
    std::string label = adjust < 0 ? "  ЗНИЖКА" : "  НАДБАВКА";
    if (asked.byPercent) label += " " + std::string(asked.percent > 0 ? "+" : "") + money(asked.percent) + "%";
    return label + " = " + money(adjust);
}

// Both sums are kept positive, so discounts and surcharges do not cancel each other out.
void countAdjustment(Receipt& receipt, Money adjust) {
    if (adjust < 0) receipt.discounts += -adjust;
    if (adjust > 0) receipt.surcharges += adjust;
}

} // namespace

void Printer::fiscalText(const std::string& d, Result&, StatusFlags& f) { printFreeText(d, receipt_.fiscal(), f); }

// Returns true only when the receipt is open. The day's counters and the document number move
// after all the checks, so a refused opening uses up no number.
bool Printer::openFiscal(const std::string& d, Receipt::Kind kind, Result& r, StatusFlags& f) {
    // 00001,<password>,00001[,I]
    auto parts = split(d, ',');
    int op = 0, till = 0;
    if (parts.size() < 3 || parts.size() > 4 || !parseInt(parts[0], op, 1, kOperators) ||
        !parseInt(parts[2], till, 0, 99999) || (parts.size() == 4 && parts[3] != "I")) {
        f.syntax = true;
        return false;
    }
    // From the third wrong password on, openings are refused before the password is even compared.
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
    // Reached only with a right password and a ready printer; a right password with no paper
    // leaves the count as it was.
    wrongPasswords_ = 0;
    // The reset and the new kind must come before beginDocument, because print stores lines only
    // for an open receipt and a copy needs the header as well.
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
    // The reply counts sales and refunds only, while allReceipts also includes non-fiscal
    // receipts.
    r.data = digits(day_.saleReceipts + day_.refundReceipts, 4);
    return true;
}

void Printer::openSale(const std::string& d, Result& r, StatusFlags& f) { openFiscal(d, Receipt::Sale, r, f); }
void Printer::openRefund(const std::string& d, Result& r, StatusFlags& f) { openFiscal(d, Receipt::Refund, r, f); }

void Printer::sale(const std::string& d, Result& r, StatusFlags& f) { doSale(d, r, f, false); }
void Printer::saleAndDisplay(const std::string& d, Result& r, StatusFlags& f) { doSale(d, r, f, true); }

// Parses the whole text first, then checks the receipt, then the sums, and only then changes
// anything. "-5*2.5" takes back 2.5 of article 5, and "5*2,-10" sells two of it with 10% off.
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
    // Quantities are in thousandths: 1000 is one piece, the default when no '*' is given, and 2.5
    // is 2500.
    Qty qty = 1000;
    Adjustment asked;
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
        // What is left starts with ',' or ';', as parseAdjustment needs, or is empty.
        rest = e2 == std::string::npos ? std::string() : rest.substr(e2);
    }
    if (!rest.empty() && !parseAdjustment(rest, asked)) {
        f.syntax = true;
        return;
    }
    if (!receipt_.fiscal()) {
        f.notAllowed = true;
        return;
    }
    auto it = articles_.find(number);
    // Corrections raise receipt_.sales as well, so they use up the same limit as sales.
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
        // With 3000 sold, a correction of 2000 passes and leaves 1000, so a second one of 2000 is
        // refused. A correction takes no discount or surcharge of its own.
        if (asked.given() || sold == receipt_.soldQty.end() || sold->second < qty) {
            f.notAllowed = true;
            return;
        }
        amount = -amount;
    } else {
        adjust = asked.on(amount);
        // A discount may bring the line down to zero but not below: 60.00 off a line of 50.00 is
        // refused.
        if (amount + adjust < 0) {
            f.notAllowed = true;
            return;
        }
    }
    // The line is also checked by itself, before its adjustment, because a large discount could
    // keep the total within the limit while the line is over it.
    if (receipt_.total + amount + adjust > kMaxAmount || amount > kMaxAmount) {
        f.overflow = true;
        return;
    }
    // This is the last check, so a sale refused for the printer leaves the receipt untouched.
    if (!printable(f)) return;
    ++receipt_.sales;
    // After a full correction the entry stays with quantity 0, and closeFiscal still marks the
    // article as used.
    receipt_.soldQty[number] += correction ? -qty : qty;
    receipt_.soldAmount[number] += amount + adjust;
    // The groups and the total always move by the same sum. subtotal relies on the groups adding
    // up to the total when it spreads an adjustment.
    receipt_.groups[static_cast<size_t>(a.taxGroup)] += amount + adjust;
    receipt_.total += amount + adjust;
    countAdjustment(receipt_, adjust);
    print(std::string(correction ? "СТОРНО " : "") + u(a.name) + " " + quantity(qty) + " x " + money(a.price) + " = " +
          money(amount) + " " + kGroupLetters[a.taxGroup]);
    if (adjust != 0) print(adjustmentLine(adjust, asked));
    if (show) setDisplay(a.name, quantity(qty) + " x " + money(a.price));
}

void Printer::subtotal(const std::string& d, Result& r, StatusFlags& f) {
    // <print flag><display flag>[,<percent> | ;<amount>]
    if (d.size() < 2 || (d[0] != '0' && d[0] != '1') || (d[1] != '0' && d[1] != '1')) {
        f.syntax = true;
        return;
    }
    bool printIt = d[0] == '1', show = d[1] == '1';
    Adjustment asked;
    if (d.size() > 2 && !parseAdjustment(d.substr(2), asked)) {
        f.syntax = true;
        return;
    }
    if (!receipt_.fiscal()) {
        f.notAllowed = true;
        return;
    }
    Money adjust = asked.on(receipt_.total);
    // A total of 0 is refused because the spreading below divides by it. Once payment has begun
    // the total must stay fixed, but a subtotal without an adjustment is still allowed.
    if (adjust != 0 && (receipt_.paying || receipt_.total + adjust < 0 || receipt_.total == 0)) {
        f.notAllowed = true;
        return;
    }
    if (printIt || adjust != 0) {
        if (!printable(f)) return;
        r.work = Work::Print;
    }
    if (printIt) print("ПІДСУМОК = " + money(receipt_.total));
    if (adjust != 0) {
        // Spread over the tax groups in proportion; the rest goes to the largest.
        Money spread = 0;
        size_t largest = 0;
        for (size_t g = 0; g < kTaxGroups; ++g) {
            // On a tie the group with the lower index stays the largest.
            if (receipt_.groups[g] > receipt_.groups[largest]) largest = g;
        }
        std::array<Money, kTaxGroups> part{};
        for (size_t g = 0; g < kTaxGroups; ++g) {
            part[g] = roundDiv(static_cast<__int128>(adjust) * receipt_.groups[g], receipt_.total);
            spread += part[g];
        }
        // Rounding can leave the parts short of the whole. For -1.00 over three groups of 10.00,
        // each part is -33, the spread is -99, and the missing -1 makes the first group's part
        // -34. Without this step the groups would no longer add up to the total.
        part[largest] += adjust - spread;
        for (size_t g = 0; g < kTaxGroups; ++g) receipt_.groups[g] += part[g];
        // The articles' soldAmount is not touched, so article sums do not reflect a subtotal
        // discount or surcharge.
        receipt_.total += adjust;
        countAdjustment(receipt_, adjust);
        print(adjustmentLine(adjust, asked));
    }
    Money due = receipt_.total - receipt_.paid;
    // An overpaid receipt has nothing due, so the reply never shows a negative sum.
    if (due < 0) due = 0;
    if (show) setDisplay(utf8ToCp1251("ПІДСУМОК"), money(due));
    r.data = signedHundredths(due);
    for (size_t g = 0; g < kTaxGroups; ++g) r.data += "," + signedHundredths(receipt_.groups[g]);
}

// Replies "D" and the sum still due, or "R" and the change, both in hundredths. On a total of
// 80.00, paying 50.00 gives D3000 and another 50.00 gives R2000.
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
    // The paid-up test applies only once paying has begun, so a receipt discounted to zero still
    // accepts one payment.
    if (!receipt_.fiscal() || receipt_.sales == 0 ||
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
    if (!printable(f)) return;
    // The sum line is printed only before the first payment, so the flag must be set after this
    // test.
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
        setDisplay(utf8ToCp1251("РЕШТА"), money(change));
    } else {
        r.data = "D" + std::to_string(receipt_.total - receipt_.paid);
        setDisplay(utf8ToCp1251("ДО СПЛАТИ"), money(receipt_.total - receipt_.paid));
    }
}

// The only place where a receipt's sums enter the day, article and operator totals. They are added
// before receipt_ is reset at the end.
void Printer::closeFiscal(const std::string&, Result& r, StatusFlags& f) {
    // A receipt with total 0 passes without any payment, because 0 is not less than 0.
    if (!receipt_.fiscal() || receipt_.paid < receipt_.total) {
        f.notAllowed = true;
        return;
    }
    if (!printable(f)) return;
    bool sale = receipt_.kind == Receipt::Sale;
    for (size_t g = 0; g < kTaxGroups; ++g) {
        Money sum = receipt_.groups[g];
        if (sum == 0) continue;
        int rate = groupRate(g);
        print(std::string("ПДВ ") + kGroupLetters[g] + " " + rateText(rate) + "% = " + money(includedTax(sum, rate)));
        (sale ? day_.sales : day_.refunds)[g] += sum;
    }
    Money change = receipt_.paid - receipt_.total;
    for (size_t k = 0; k < kPayKinds; ++k) (sale ? day_.salePayments : day_.refundPayments)[k] += receipt_.payments[k];
    // Change leaves the drawer as cash whatever the kind of payment. For a total of 80.00 paid
    // with 100.00 in cash, the drawer gains 10000 - 2000 = 8000. A refund moves the cash the other
    // way.
    Money cashMove = receipt_.payments[0] - change;
    day_.cash += sale ? cashMove : -cashMove;
    day_.discounts += receipt_.discounts;
    day_.surcharges += receipt_.surcharges;
    for (auto& [number, qty] : receipt_.soldQty) {
        auto it = articles_.find(number);
        if (it == articles_.end()) continue;
        // Refunds mark the article as used too, but only sales add to its sold quantity and
        // amount.
        it->second.used = true;
        if (sale) {
            it->second.soldQty += qty;
            it->second.soldAmount += receipt_.soldAmount[number];
        }
    }
    OperatorData& op = operators_[static_cast<size_t>(receipt_.op - 1)];
    ++op.receipts;
    // Receipts, discounts and surcharges count refunds as well; the sales sum does not.
    if (sale) op.sales += receipt_.total;
    op.discounts += receipt_.discounts;
    op.surcharges += receipt_.surcharges;
    print("ФН " + fiscalNumber_ + "  ЗН " + serial_);
    print("ЧЕК No " + digits(receipt_.doc, 7));
    endDocument(kindName(receipt_.kind), receipt_.doc);
    // Taken after endDocument so that the copy has the footer, and before the reset that empties
    // the lines. Cancelled and non-fiscal receipts do not come here, so they never replace the
    // last receipt.
    lastReceiptLines_ = receipt_.lines;
    lastReceiptDoc_ = receipt_.doc;
    lastReceiptKind_ = receipt_.kind;
    r.data = digits(day_.saleReceipts + day_.refundReceipts, 4) + "," + digits(receipt_.doc, 7);
    receipt_ = Receipt{};
}

void Printer::cancelReceipt(const std::string&, Result&, StatusFlags& f) {
    // Once paid into, a receipt can only be closed.
    if (!receipt_.fiscal() || receipt_.paying) {
        f.notAllowed = true;
        return;
    }
    if (!printable(f)) return;
    print("ЧЕК АНУЛЬОВАНО");
    endDocument(kindName(receipt_.kind), receipt_.doc);
    // The document number and the receipt counts taken at opening are not given back. No sums need
    // undoing, since they reach the day only on closing.
    ++day_.cancelled;
    receipt_ = Receipt{};
}

void Printer::transactionStatus(const std::string&, Result& r, StatusFlags&) {
    // A non-fiscal receipt counts as not open here, while receiptInfo reports it as "N".
    bool open = receipt_.fiscal();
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
    if (!printable(f)) return;
    for (int c = 0; c < copies; ++c) {
        // The copy is written straight to the tape and takes no new document number. Since print
        // is bypassed, the paper counters are updated by hand below.
        tape_.line("=== BEGIN COPY " + digits(lastReceiptDoc_, 7) + " " + nowText() + " ===");
        tape_.line("КОПІЯ");
        for (const auto& l : lastReceiptLines_) tape_.line(l);
        tape_.line("КОПІЯ");
        // The copy's blank lines were paper fed (44), its other lines printed.
        const auto blank = std::count(lastReceiptLines_.begin(), lastReceiptLines_.end(), std::string());
        // The 2 stands for the copy marks above and below. For 20 stored lines of which 3 are
        // blank, 17 + 2 = 19 lines are printed and 3 are fed, plus the tear-off feed.
        paper_.lines += static_cast<int>(lastReceiptLines_.size() - static_cast<size_t>(blank)) + 2;
        feed(static_cast<int>(blank) + kLinesToTearOff);
        tape_.line("=== END COPY " + digits(lastReceiptDoc_, 7) + " ===");
    }
}

} // namespace fpsim
