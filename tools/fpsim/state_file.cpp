// The state file: one record a line, words separated by spaces, texts in hex
// ("-" for an empty text). Written to a temporary file and renamed over the
// old one, so a crash never leaves half a state behind.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "printer.h"

namespace fpsim {

namespace {

// Hex keeps spaces and line ends in a text from splitting its record. The "-" is needed because an
// empty word would vanish between the spaces, and the next field would be read in its place.
std::string hexText(const std::string& s) { return s.empty() ? "-" : toHex(s); }

// The reverse of hexText: two hex digits make one byte, so "4142" gives "AB".
std::string unhex(const std::string& h) {
    if (h == "-") return {};
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

template <size_t N>
void putArray(std::ostream& o, const std::array<Money, N>& a) {
    // A space goes before each value, so arrays can follow other fields directly. No count is
    // written: the reader must use the same array sizes in the same order.
    for (Money v : a) o << ' ' << v;
}

template <size_t N>
void getArray(std::istream& in, std::array<Money, N>& a) {
    // A missing or bad number sets the stream's fail state, which stays set until load tests it at
    // the end of the line.
    for (Money& v : a) in >> v;
}

} // namespace

// Builds the whole state as text in memory before touching the disk. The order of fields within a
// record is the format: load reads them by position, so a change here needs the same change there.
bool Printer::save(const std::string& path, std::string& error) const {
    std::ostringstream o;
    // load compares this line exactly and refuses a file that starts otherwise.
    o << "fpsim-state 1\n";
    o << "doc " << docNumber_ << '\n';
    o << "lastdoc " << lastReceiptDoc_ << ' ' << lastReceiptKind_ << '\n';
    for (const auto& l : lastReceiptLines_) o << "lastline " << hexText(l) << '\n';
    o << "rates " << rates_[0] << ' ' << rates_[1] << ' ' << rates_[2] << ' ' << rates_[3] << '\n';
    o << "money " << hexText(multiplier_) << ' ' << decimals_ << ' ' << hexText(currency_) << '\n';
    o << "taxtype " << taxType_ << '\n';
    o << "taxnumber " << hexText(taxNumber_) << ' ' << taxNumberType_ << '\n';
    for (size_t i = 0; i < headerLines_.size(); ++i) o << "header " << i << ' ' << hexText(headerLines_[i]) << '\n';
    // The option's key is written as a number, since the character itself could be a space or a
    // line end.
    for (const auto& [c, t] : printOptions_) o << "option " << static_cast<int>(c) << ' ' << hexText(t) << '\n';
    o << "identity " << country_ << ' ' << hexText(serial_) << ' ' << hexText(fiscalNumber_) << ' ' << fiscalised_
      << '\n';
    o << "clock " << clockOffset_ << ' ' << clockSet_ << '\n';
    o << "walk " << walk_ << '\n';
    for (size_t i = 0; i < operators_.size(); ++i) {
        const auto& op = operators_[i];
        o << "operator " << i << ' ' << hexText(op.password) << ' ' << hexText(op.name) << ' ' << op.receipts << ' '
          << op.sales << ' ' << op.discounts << ' ' << op.surcharges << '\n';
    }
    for (const auto& [n, a] : articles_) {
        o << "article " << a.number << ' ' << a.taxGroup << ' ' << a.group << ' ' << a.price << ' ' << hexText(a.name)
          << ' ' << a.soldQty << ' ' << a.soldAmount << ' ' << a.used << '\n';
    }
    for (const auto& c : closures_) {
        o << "closure " << c.number << ' ' << hexText(c.date) << ' ' << hexText(c.time) << ' ' << c.receipts;
        putArray(o, c.sales);
        putArray(o, c.refunds);
        o << '\n';
    }
    o << "day";
    putArray(o, day_.sales);
    putArray(o, day_.refunds);
    putArray(o, day_.salePayments);
    putArray(o, day_.refundPayments);
    o << ' ' << day_.discounts << ' ' << day_.surcharges << ' ' << day_.cash << ' ' << day_.cashIn << ' '
      << day_.cashOut << ' ' << day_.saleReceipts << ' ' << day_.refundReceipts << ' ' << day_.cancelled << ' '
      << day_.allReceipts << '\n';
    const Receipt& r = receipt_;
    o << "receipt " << r.kind << ' ' << r.doc << ' ' << r.op << ' ' << r.sales;
    putArray(o, r.groups);
    o << ' ' << r.total << ' ' << r.paid << ' ' << r.discounts << ' ' << r.surcharges;
    putArray(o, r.payments);
    o << ' ' << r.paying << '\n';
    // Joins two maps by article number into one record; an article with a quantity but no amount
    // is written with 0.
    for (const auto& [n, q] : r.soldQty) {
        auto it = r.soldAmount.find(n);
        o << "rsold " << n << ' ' << q << ' ' << (it == r.soldAmount.end() ? 0 : it->second) << '\n';
    }
    for (const auto& l : r.lines) o << "rline " << hexText(l) << '\n';
    // The end mark lets load tell a complete file from one that was cut off between two lines.
    o << "end\n";

    // The temporary file stands beside the target, so the rename stays within one file system.
    std::string tmp = path + ".tmp";
    {
        // The inner block closes the stream before the rename; some systems refuse to rename an
        // open file.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << o.str();
        out.flush();
        // One test after the flush covers the opening, the writing and the flushing, because a
        // stream keeps its failed state.
        if (!out) {
            error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + tmp + " to " + path;
        return false;
    }
    return true;
}

// Reads the records into a separate printer and copies it over this one only after the end mark,
// so a false return leaves the current state unchanged.
bool Printer::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true; // no state yet: a new printer
    std::string line;
    if (!std::getline(in, line) || line != "fpsim-state 1") {
        error = path + " is not an fpsim state file";
        return false;
    }
    Printer fresh;
    // The tape is not part of the file, so it is carried over from this printer; without this the
    // final assignment would replace it.
    fresh.tape_ = tape_;
    // Both lists are filled only from the file: whatever a new printer starts with must not mix
    // with the saved entries.
    fresh.articles_.clear();
    fresh.lastReceiptLines_.clear();
    bool ended = false;
    // Records are recognised by their first word, not by their place. One with an unknown word is
    // passed over, but an empty line counts as an error, since no word can be read from it.
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        std::string a, b;
        if (key == "end") {
            ended = true;
            break;
        } else if (key == "doc") {
            s >> fresh.docNumber_;
        } else if (key == "lastdoc") {
            s >> fresh.lastReceiptDoc_ >> fresh.lastReceiptKind_;
        } else if (key == "lastline") {
            s >> a;
            fresh.lastReceiptLines_.push_back(unhex(a));
        } else if (key == "rates") {
            s >> fresh.rates_[0] >> fresh.rates_[1] >> fresh.rates_[2] >> fresh.rates_[3];
        } else if (key == "money") {
            s >> a >> fresh.decimals_ >> b;
            fresh.multiplier_ = unhex(a);
            fresh.currency_ = unhex(b);
        } else if (key == "taxtype") {
            s >> fresh.taxType_;
        } else if (key == "taxnumber") {
            s >> a >> fresh.taxNumberType_;
            fresh.taxNumber_ = unhex(a);
        } else if (key == "header") {
            size_t i = 0;
            s >> i >> a;
            // An index beyond the header lines is dropped and does not write outside the array.
            if (i < fresh.headerLines_.size()) fresh.headerLines_[i] = unhex(a);
        } else if (key == "option") {
            int c = 0;
            // Read as a number and cast back, to match how save writes the key.
            s >> c >> a;
            fresh.printOptions_[static_cast<char>(c)] = unhex(a);
        } else if (key == "identity") {
            std::string c;
            s >> fresh.country_ >> a >> b >> c;
            fresh.serial_ = unhex(a);
            fresh.fiscalNumber_ = unhex(b);
            fresh.fiscalised_ = c == "1";
        } else if (key == "clock") {
            int set = 1;
            s >> fresh.clockOffset_ >> set;
            fresh.clockSet_ = set != 0;
        } else if (key == "walk") {
            s >> fresh.walk_;
        } else if (key == "operator") {
            size_t i = 0;
            OperatorData op;
            s >> i >> a >> b >> op.receipts >> op.sales >> op.discounts >> op.surcharges;
            op.password = unhex(a);
            op.name = unhex(b);
            if (i < fresh.operators_.size()) fresh.operators_[i] = op;
        } else if (key == "article") {
            Article art;
            int used = 0;
            s >> art.number >> art.taxGroup >> art.group >> art.price >> a >> art.soldQty >> art.soldAmount >> used;
            art.name = unhex(a);
            art.used = used != 0;
            // A tax group outside 0 to kTaxGroups - 1 becomes 0, so that it stays a valid group
            // index.
            if (art.taxGroup < 0 || art.taxGroup >= kTaxGroups) art.taxGroup = 0;
            // Articles are keyed by number, so if a number occurs twice the later record replaces
            // the earlier.
            fresh.articles_[art.number] = art;
        } else if (key == "closure") {
            Closure c;
            s >> c.number >> a >> b >> c.receipts;
            getArray(s, c.sales);
            getArray(s, c.refunds);
            // The texts are decoded after the arrays have been read, because the stream must be
            // read in the order of the file.
            c.date = unhex(a);
            c.time = unhex(b);
            fresh.closures_.push_back(c);
        } else if (key == "day") {
            DaySums& d = fresh.day_;
            getArray(s, d.sales);
            getArray(s, d.refunds);
            getArray(s, d.salePayments);
            getArray(s, d.refundPayments);
            s >> d.discounts >> d.surcharges >> d.cash >> d.cashIn >> d.cashOut >> d.saleReceipts >>
                d.refundReceipts >> d.cancelled >> d.allReceipts;
        } else if (key == "receipt") {
            Receipt& r = fresh.receipt_;
            int kind = 0, paying = 0;
            s >> kind >> r.doc >> r.op >> r.sales;
            getArray(s, r.groups);
            s >> r.total >> r.paid >> r.discounts >> r.surcharges;
            getArray(s, r.payments);
            s >> paying;
            // The number is checked before the cast, so a value outside 0 to 3 becomes None and
            // not an enum value without a name.
            r.kind = kind >= 0 && kind <= 3 ? static_cast<Receipt::Kind>(kind) : Receipt::None;
            // Operators count from 1 in a receipt, while the operator records above count from 0.
            if (r.op < 1 || r.op > kOperators) r.op = 1;
            r.paying = paying != 0;
        } else if (key == "rsold") {
            int n = 0;
            Qty q = 0;
            Money m = 0;
            s >> n >> q >> m;
            fresh.receipt_.soldQty[n] = q;
            fresh.receipt_.soldAmount[n] = m;
        } else if (key == "rline") {
            s >> a;
            fresh.receipt_.lines.push_back(unhex(a));
        }
        // One test is enough for all the fields of a record, since a failed stream stays failed.
        // Extra words at the end of a line are not noticed.
        if (s.fail()) {
            error = path + ": cannot read the line '" + line + "'";
            return false;
        }
    }
    // Without the end mark the file is refused even if every line in it was readable.
    if (!ended) {
        error = path + " is cut short";
        return false;
    }
    *this = fresh;
    return true;
}

} // namespace fpsim
