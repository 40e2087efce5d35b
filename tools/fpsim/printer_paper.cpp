/*
 * Writes paper output to the tape file and counts printed lines, feeds and cuts. Text goes through
 * print, which also stores it in an open receipt, while document markers go straight to the tape.
 * beginDocument and endDocument frame each document and must get the same kind and number. The
 * non-fiscal receipt, free text, header, feed and cut commands build on these.
 */
#include <fstream>

#include "printer.h"
#include "printer_texts.h"

namespace fpsim {

void Tape::open(const std::string& path) { path_ = path; }

void Tape::line(const std::string& utf8) {
    if (path_.empty()) return;
    // The file is opened in append mode for each line and closed on return, so earlier output is
    // kept.
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    out << utf8 << '\n';
}

void Printer::print(const std::string& utf8) {
    // The stored lines are what a receipt copy repeats later, so receipt_.kind must be set before
    // the first print and reset only after the last.
    if (receipt_.kind != Receipt::None) receipt_.lines.push_back(utf8);
    tape_.line(utf8);
    ++paper_.lines;
}

void Printer::feed(int lines) { paper_.feeds += lines; }

void Printer::beginDocument(const std::string& kind, int doc) {
    tape_.line("=== BEGIN " + kind + " " + digits(doc, 7) + " " + nowText() + " ===");
    // Slots 0 to 5 are the header and 6 to 7 the footer; empty slots take no paper.
    for (int i = 0; i < 6; ++i)
        if (!headerLines_[i].empty()) print(u(headerLines_[i]));
}

void Printer::endDocument(const std::string& kind, int doc) {
    for (int i = 6; i < 8; ++i)
        if (!headerLines_[i].empty()) print(u(headerLines_[i]));
    print("No " + digits(doc, 7) + "  " + nowText());
    feed(kLinesToTearOff);
    tape_.line("=== END " + kind + " " + digits(doc, 7) + " ===");
}

void Printer::openNonFiscal(const std::string&, Result& r, StatusFlags& f) {
    if (receipt_.kind != Receipt::None) {
        f.notAllowed = true;
        return;
    }
    if (!printable(f)) return;
    // The receipt is reset and given its kind before beginDocument, so that the header lines land
    // in receipt_.lines.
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
    if (!printable(f)) return;
    endDocument("NONFISCAL", receipt_.doc);
    receipt_ = Receipt{};
    r.data = digits(day_.allReceipts, 4);
}

// A line of free text, on a receipt that allows it.
void Printer::printFreeText(const std::string& d, bool allowed, StatusFlags& f) {
    if (!allowed) {
        f.notAllowed = true;
        return;
    }
    if (!printable(f)) return;
    print(u(cut(d, 30)));
}

void Printer::nonFiscalText(const std::string& d, Result&, StatusFlags& f) {
    printFreeText(d, receipt_.kind == Receipt::NonFiscal, f);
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
    if (!printable(f)) return;
    // Blank lines on the tape; for the mechanism, paper fed without printing.
    for (int i = 0; i < n; ++i) tape_.line("");
    // The blanks are stored too, so a copy of the receipt feeds the same paper. A feed of 3 adds 3
    // to paper_.feeds and nothing to paper_.lines.
    if (receipt_.kind != Receipt::None) receipt_.lines.insert(receipt_.lines.end(), static_cast<size_t>(n), "");
    feed(n);
}

void Printer::cutPaper(const std::string&, Result& r, StatusFlags& f) {
    if (!printable(f)) return;
    tape_.line("-------- cut --------");
    ++paper_.cuts;
    r.data = "P";
}

} // namespace fpsim
