/*
 * Splits the tape text into documents in one pass over its lines, with a flag for whether the
 * current line lies within one; body() then strips what differs between printings, so two receipts
 * can be compared.
 */
#include "tape.h"

#include <sstream>

namespace fpsim {
namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// "=== BEGIN SALE 0000003 22-12-26 10:15:02 ===" -> kind and number.
bool header(const std::string& line, const std::string& mark, std::string& kind, std::string& number) {
    if (!startsWith(line, mark)) return false;
    std::istringstream words(line.substr(mark.size()));
    return static_cast<bool>(words >> kind >> number);
}

} // namespace

std::vector<std::string> TapeDocument::body() const {
    std::vector<std::string> kept;
    for (const auto& l : lines) {
        if (startsWith(l, "ЧЕК No ") || startsWith(l, "No ")) continue;
        kept.push_back(l);
    }
    return kept;
}

std::vector<TapeDocument> parseTape(const std::string& text) {
    std::vector<TapeDocument> docs;
    bool inside = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string kind, number;
        if (header(line, "=== BEGIN ", kind, number)) {
            // A header met before the end line opens a new document and leaves the previous one
            // with ended false.
            docs.push_back(TapeDocument{kind, number, {}, false, false});
            inside = true;
        } else if (header(line, "=== END ", kind, number)) {
            // The end line's kind and number are not compared with the header's; outside a
            // document it changes nothing.
            if (inside) docs.back().ended = true;
            inside = false;
        } else if (inside) {
            if (line == "ЧЕК АНУЛЬОВАНО") docs.back().cancelled = true;
            docs.back().lines.push_back(line);
        }
    }
    return docs;
}

} // namespace fpsim
