/*
 * Keeps the table of programmed articles and prints reports on it. The first letter of the data
 * selects the operation: programming, repricing, deleting, reading, walking through the numbers,
 * finding a free one or asking for capacity. Malformed data raises the syntax flag, while a
 * well-formed request that cannot be met answers F. Articles with sales are protected from being
 * replaced or deleted, so the sums held in them are not lost. The report shares the password check
 * but signals refusal through flags.
 */
#include <algorithm>

#include "cp1251.h"
#include "printer.h"
#include "printer_texts.h"

namespace fpsim {

void Printer::articles(const std::string& d, Result& r, StatusFlags& f) {
    if (d.empty()) {
        f.syntax = true;
        return;
    }
    char op = d[0];
    std::string rest = d.substr(1);
    // Two sources are checked: the used mark in the article and the receipt's own map. The map is
    // tested for the key, so an article whose net quantity on the receipt is zero still counts as
    // sold.
    auto hasSales = [&](const Article& a) { return a.used || receipt_.soldQty.count(a.number) > 0; };
    // F is ordinary reply data with no flag raised; with a flag, execute would clear it.
    auto refuse = [&] { r.data = "F"; };
    switch (op) {
    case 'P': {
        // P<tax group><number>,<group>,<price>,<password>,<name>
        if (rest.empty()) {
            f.syntax = true;
            return;
        }
        // The cast matters because Cyrillic letters in code page 1251 lie above 127 and could be
        // negative as plain char.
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
        // A full table stops only new numbers; an existing article without sales can still be
        // reprogrammed.
        if (!anyPassword(p[3]) || (it != articles_.end() && hasSales(it->second)) ||
            (it == articles_.end() && static_cast<int>(articles_.size()) >= kArticleCapacity)) {
            refuse();
            return;
        }
        // Replaces the whole entry, so the sold sums restart at zero. The check above makes sure
        // there are no sales to lose.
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
        // Only presence on the receipt blocks a new price. Sales counted earlier do not, and their
        // quantity and amount stay as they are.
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
            // All or nothing: one article with sales keeps the whole table.
            if (!anyPassword(p[1]) || anySold) return refuse();
            articles_.clear();
            // Article numbers start at 1, so 0 makes the next N begin at the first article.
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
        // walk_ can stay on the deleted number, since upper_bound does not need it to exist: with
        // 3, 7 and 9, deleting 7 after reaching it makes N give 9.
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
        // Only the tax letter is converted; the name is already in code page 1251.
        r.data = "P," + std::to_string(a.number) + "," + utf8ToCp1251(kGroupLetters[a.taxGroup]) + "," +
                 std::to_string(a.group) + "," + money(a.price) + "," + quantity(a.soldQty) + "," +
                 money(a.soldAmount) + "," + a.name;
        return;
    }
    case 'F':
    case 'N': {
        // With articles 3 and 7, F gives 3, N gives 7 and the next N answers F. walk_ does not
        // move on that failure, so N keeps answering F until a higher number is programmed or F
        // restarts the walk.
        auto it = op == 'F' ? articles_.begin() : articles_.upper_bound(walk_);
        if (it == articles_.end()) return refuse();
        walk_ = it->first;
        r.data = "P," + std::to_string(it->first);
        return;
    }
    case 'X': {
        // Finds the lowest unused number: with 1, 2 and 4 taken it answers 3. A full table answers
        // F even though free numbers remain.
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
    // Comes before the document number is taken, so a report refused for paper or cover uses up no
    // number.
    if (!printable(f)) return;
    int doc = ++docNumber_;
    beginDocument("ARTICLES-REPORT", doc);
    char kind = p[1][0];
    if (kind == 'G') {
        print("ЗВІТ ТОВАРНИХ ГРУП");
        // The map creates each group with zero sums on first use and keeps the groups in ascending
        // order. Groups without sales are printed too.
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
            // Names are converted because print takes UTF-8; the tax letters are UTF-8 already.
            if (kind == 'S')
                print(std::to_string(n) + " " + u(a.name) + " " + quantity(a.soldQty) + " = " + money(a.soldAmount));
            else
                print(std::to_string(n) + " " + u(a.name) + " " + money(a.price) + " " + kGroupLetters[a.taxGroup] +
                      " ГР " + std::to_string(a.group));
        }
    }
    endDocument("ARTICLES-REPORT", doc);
}

} // namespace fpsim
