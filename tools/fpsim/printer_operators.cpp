/*
 * Manages operator passwords, names and totals, and prints a report on them. Changes that need the
 * operator's password go through unlockedOperator, which also refuses them while a receipt is
 * open. The totals in operators_ are raised when a fiscal receipt closes; here they are only read
 * or zeroed.
 */
#include "printer.h"
#include "printer_texts.h"

namespace fpsim {

// Expects op already checked to be 1 to kOperators, since it indexes operators_ with op - 1. On
// null, notAllowed is set and the caller must just return.
OperatorData* Printer::unlockedOperator(int op, const std::string& password, StatusFlags& f) {
    OperatorData& o = operators_[static_cast<size_t>(op - 1)];
    if (o.password != password || receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return nullptr;
    }
    return &o;
}

void Printer::setOperatorPassword(const std::string& d, Result&, StatusFlags& f) {
    // <operator>,<old password>,<new password>
    auto p = split(d, ',');
    int op = 0;
    if (p.size() != 3 || !parseInt(p[0], op, 1, kOperators) || !allDigits(p[2]) || p[2].size() > 8) {
        f.syntax = true;
        return;
    }
    OperatorData* o = unlockedOperator(op, p[1], f);
    if (!o) return;
    o->password = p[2];
}

void Printer::setOperatorName(const std::string& d, Result&, StatusFlags& f) {
    // <operator>,<password>,<name>
    auto p = split(d, ',', 3);
    int op = 0;
    if (p.size() != 3 || !parseInt(p[0], op, 1, kOperators)) {
        f.syntax = true;
        return;
    }
    OperatorData* o = unlockedOperator(op, p[1], f);
    if (!o) return;
    o->name = cut(p[2], 24);
}

void Printer::clearOperatorPassword(const std::string& d, Result&, StatusFlags& f) {
    // <operator>,<text>: the operator's password goes back to the factory value.
    auto p = split(d, ',', 2);
    int op = 0;
    if (p.size() != 2 || !parseInt(p[0], op, 1, kOperators)) {
        f.syntax = true;
        return;
    }
    // This command does not go through unlockedOperator, so it has to check for an open receipt
    // itself.
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    // The factory password is whatever a freshly constructed OperatorData holds, so changing that
    // default changes this reset too.
    operators_[static_cast<size_t>(op - 1)].password = OperatorData{}.password;
}

void Printer::operatorDataNull(const std::string& d, Result&, StatusFlags& f) {
    auto p = split(d, ',', 2);
    int op = 0;
    if (p.size() != 2 || !parseInt(p[0], op, 1, kOperators)) {
        f.syntax = true;
        return;
    }
    OperatorData* o = unlockedOperator(op, p[1], f);
    if (!o) return;
    // Only the totals are zeroed; the name and password stay.
    o->receipts = 0;
    o->sales = o->discounts = o->surcharges = 0;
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
    if (!printable(f)) return;
    // The number is taken only after the printable check, so a refused report uses up no document
    // number.
    int doc = ++docNumber_;
    beginDocument("OPERATORS-REPORT", doc);
    print("ЗВІТ ПО КАСИРАХ");
    for (int i = 0; i < kOperators; ++i) {
        const OperatorData& o = operators_[static_cast<size_t>(i)];
        // An operator with a name is listed even at zero receipts; one without a name only after a
        // receipt.
        if (o.receipts == 0 && o.name.empty()) continue;
        print("КАСИР " + std::to_string(i + 1) + " " + u(o.name) + " ЧЕКІВ " + std::to_string(o.receipts) + " = " +
              money(o.sales));
    }
    endDocument("OPERATORS-REPORT", doc);
}

} // namespace fpsim
