// Reader of fpsim's paper tape: the documents it printed, in order.
//
// A document runs from its "=== BEGIN <kind> <number> <time> ===" line to
// its "=== END <kind> <number> ===" line; one without its end line is a
// receipt still open on the printer (or the tape was read while printing).
#ifndef FPSIM_SUPPORT_TAPE_H
#define FPSIM_SUPPORT_TAPE_H

#include <string>
#include <vector>

namespace fpsim {

struct TapeDocument {
    std::string kind;               // SALE, REFUND, NONFISCAL, COPY, X-REPORT, ...
    std::string number;             // 7 digits, as in the header
    std::vector<std::string> lines; // the lines between header and end line
    bool ended = false;             // its end line was printed
    bool cancelled = false;         // a receipt that ends "ЧЕК АНУЛЬОВАНО"

    bool fiscalReceipt() const { return kind == "SALE" || kind == "REFUND"; }
    // A fiscal receipt closed and not cancelled: what the customer takes away.
    bool issued() const { return fiscalReceipt() && ended && !cancelled; }
    // The lines without those that carry the document's number, date or
    // time: two printings of the same receipt give the same body.
    std::vector<std::string> body() const;
};

std::vector<TapeDocument> parseTape(const std::string& text);

} // namespace fpsim

#endif
