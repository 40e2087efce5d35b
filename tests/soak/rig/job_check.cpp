/*
 * Decides from the printer's events and the text of error.log whether a job was printed once,
 * twice, wrongly or not at all, and whether the log told the truth about it. Ledger::judge replays
 * one job's window of events, compares the result with the commands the job should have produced,
 * and then weighs any differences against the log. The open receipt and the closed receipts
 * outlive a call, since a later job can close what an earlier one left open, so jobs must be
 * judged in the order they ran. The classification by Outcome is separate and works from counts of
 * printed receipts instead of events.
 */
#include "job_check.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace soak {
namespace {

// Without a separator find returns npos and the whole text is the field.
std::string fieldBefore(const std::string& text, char sep) { return text.substr(0, text.find(sep)); }

// The printer's subtotal as the reply callback reads it: the first field
// without its first character, in hundredths.
double subtotalOf(const std::string& reply) {
    const std::string first = fieldBefore(reply, ',');
    // An empty reply or a lone character has no digits to read and counts as 0, which leaves no
    // payment expected from a job that lists its own.
    if (first.size() < 2) return 0;
    // "+250,+250,+0" gives the field "+250", then 250, then 2.50.
    return std::strtod(first.c_str() + 1, nullptr) / 100.0;
}

// Lengths are in bytes. Text of up to 24 passes unchanged; of 50 bytes, two lines of 24 remain and
// the last 2 are dropped.
std::string cutTwoLines(const std::string& text, char join) {
    if (text.size() <= 24) return text;
    return text.substr(0, 24) + join + text.substr(24, 24);
}

// An empty text with kind 'P' and 2.5 gives a tab followed by "P2.50".
std::string paymentText(const std::string& text, char kind, double amount) {
    return cutTwoLines(text, '\n') + "\t" + kind + priceText(amount);
}

// The price that the job's programming set for an article: the last "C" or
// "P" command for its number before the receipt was opened.
std::map<int, std::string> pricesSet(const std::vector<fpsim::Event>& window) {
    std::map<int, std::string> prices;
    for (const auto& e : window) {
        // The first opening ends the search even if the printer refused it, so prices sent after
        // it do not count.
        if (e.cmd == 48 || e.cmd == 85) break;
        if (e.cmd != 107 || !carriedOut(e) || e.data.empty()) continue;
        std::string rest;
        if (e.data[0] == 'C') {
            rest = e.data.substr(1); // C<number>,<price>,<password>
        } else if (e.data[0] == 'P') {
            // P<tax group letter, UTF-8><number>,<group>,<price>,...
            std::size_t i = 1;
            while (i < e.data.size() && !(e.data[i] >= '0' && e.data[i] <= '9')) ++i;
            // For "PА5,1,2.50,5286,MILK" the non-digits after P are skipped and
            // "5,1,2.50,5286,MILK" remains. Taking out the group gives "5,2.50,5286,MILK", the
            // same shape as a "C" command, so the code below reads both.
            rest = e.data.substr(i);
            const std::size_t c = rest.find(',');
            if (c == std::string::npos) continue;
            const std::string number = rest.substr(0, c);
            const std::string afterGroup = rest.substr(rest.find(',', c + 1) + 1);
            rest = number + "," + afterGroup;
        } else {
            continue;
        }
        const std::size_t c = rest.find(',');
        if (c == std::string::npos) continue;
        // A later command for the same article overwrites the earlier one. The price stays text
        // because it is compared with priceText.
        prices[std::atoi(rest.substr(0, c).c_str())] = fieldBefore(rest.substr(c + 1), ',');
    }
    return prices;
}

} // namespace

const char* verdictName(Verdict v) {
    switch (v) {
    case Verdict::Correct: return "correct";
    case Verdict::FailedWithLine: return "failed, said so in error.log";
    case Verdict::PrintedTwice: return "PRINTED TWICE";
    case Verdict::LostSilently: return "LOST WITHOUT A WORD";
    case Verdict::WrongSilently: return "WRONG WITHOUT A WORD";
    case Verdict::ToldWrongly: return "PRINTED BUT TOLD FAILED";
    }
    return "?";
}

const char* outcomeName(Outcome o) {
    switch (o) {
    case Outcome::PrintedOnceAndTold: return "printed once and told";
    case Outcome::NotPrintedAndTold: return "not printed and told";
    case Outcome::PrintedTwice: return "PRINTED TWICE";
    case Outcome::LostUnsaid: return "LOST UNSAID";
    case Outcome::ToldWrongly: return "TOLD WRONGLY";
    }
    return "?";
}

// A rank for comparing outcomes, higher being worse. It does not follow the order in which the
// names are listed above: a receipt printed twice outranks everything else.
int outcomeGravity(Outcome o) {
    switch (o) {
    case Outcome::PrintedOnceAndTold: return 0;
    case Outcome::NotPrintedAndTold: return 1;
    case Outcome::LostUnsaid: return 2;
    case Outcome::ToldWrongly: return 3;
    case Outcome::PrintedTwice: return 4;
    }
    return 0;
}

// The order of the tests matters. Two issued receipts are a double print whatever was told, so at
// the next line an incomplete one is the only one. A single complete receipt is right only with
// the file removed and no failure told; with nothing issued, the file must be removed and the
// failure told, otherwise the job is lost unsaid.
Outcome classifyOutcome(const PrintedJob& printed, bool fileRemoved, bool toldFailure) {
    const int issued = printed.complete + printed.incomplete;
    if (issued >= 2) return Outcome::PrintedTwice;
    if (printed.incomplete == 1) return Outcome::ToldWrongly;
    if (issued == 1) return fileRemoved && !toldFailure ? Outcome::PrintedOnceAndTold : Outcome::ToldWrongly;
    return fileRemoved && toldFailure ? Outcome::NotPrintedAndTold : Outcome::LostUnsaid;
}

bool errorLogTellsFailure(const std::string& errorLog) {
    // The lines that the README tells a sales program to read as "the job did
    // not go through", or that a part of it failed; a job still waiting is
    // not through either.
    static const std::regex told(
        R"((^|\n)(NOTPRINTED=|FAILED=|BADNUMBER=|BADTEXT=|BADLINE=|TOOMANYLINES=|NOJOB=|LEFTOVER=|WAITING=))");
    // Asked before PRINTED= is looked at, so that a part failing after a printed receipt still
    // counts as a failure.
    if (std::regex_search(errorLog, told)) return true;
    // A printed receipt's warnings (paper nearly out) are no failure.
    if (errorLogTellsPrinted(errorLog)) return false;
    // A job's last command's own lines: a link failure or an error bit.
    static const std::regex older(R"((^|\n)(STOP=|L2[456]=1|NOPORT=|S[01],\d=1|S2,[035]=1))");
    // S0 and S1 match with any single digit, S2 only with 0, 3 or 5; "S2,1=1" therefore stays a
    // warning.
    return std::regex_search(errorLog, older);
}

bool errorLogTellsPrinted(const std::string& errorLog) {
    // The anchor to a line start keeps NOTPRINTED= from matching.
    static const std::regex printed(R"((^|\n)PRINTED=)");
    return std::regex_search(errorLog, printed);
}

// "dropped" counts because the printer did the work and only the reply was lost. A negative status
// byte rules the event out, as does bit 0x20: a status starting with a0 has it set, one starting
// with 80 does not.
bool carriedOut(const fpsim::Event& e) {
    if (e.outcome != "executed" && e.outcome != "dropped") return false;
    const int s0 = e.statusByte(0);
    return s0 >= 0 && (s0 & 0x20) == 0;
}

Judgement Ledger::judge(const SoakJob& job, const std::vector<fpsim::Event>& window, const std::string& errorLog) {
    std::vector<std::string> problems;
    bool twice = false;
    int copies = 0, cuts = 0, drawers = 0, xReports = 0, zeroOpens = 0, zeroCloses = 0;
    std::vector<std::string> cash, display;

    for (const auto& e : window) {
        if (!carriedOut(e)) continue;
        switch (e.cmd) {
        case 48:
        case 85:
            // The earlier receipt is overwritten and never reaches closed_, so its owner will be
            // found without one.
            if (open_) problems.push_back("a receipt opened over an open one");
            open_ = true;
            current_ = OpenReceipt{};
            // The owner is the job that opened the receipt, whoever closes it later.
            current_.owner = job.index;
            current_.cmd = e.cmd;
            break;
        case 52: if (open_) current_.sales.push_back(e.data); break;
        case 51:
            if (open_) {
                current_.subtotals.push_back(e.data);
                current_.subtotalReplies.push_back(e.reply);
            }
            break;
        case 54: if (open_) current_.texts.push_back(e.data); break;
        case 53: if (open_) current_.payments.push_back(e.data); break;
        case 56:
            if (open_) {
                // Filed under the owner, with the closing job noted beside it. Clearing open_
                // afterwards means that another 56 adds no second receipt.
                closed_[current_.owner].push_back({current_, job.index});
                if (current_.owner != job.index) ++completedLater_;
                open_ = false;
            }
            break;
        // A cancelled receipt is not filed, so a job that only cancels counts as having closed
        // none.
        case 57: open_ = false; break;
        case 109: ++copies; break;
        case 45: ++cuts; break;
        case 106: ++drawers; break;
        case 69: ++xReports; break;
        case 38: ++zeroOpens; break;
        case 39: ++zeroCloses; break;
        case 70: cash.push_back(e.data); break;
        case 100: display.push_back(e.data); break;
        default: break;
        }
    }

    bool wrongReceipt = false;
    if (job.isReceipt()) {
        // Holds the receipts closed in earlier calls too, which is how a repeat in a later window
        // is noticed.
        const auto& mine = closed_[job.index];
        if (mine.size() > 1) {
            twice = true;
            problems.push_back(std::to_string(mine.size()) + " receipts closed");
        } else if (mine.empty()) {
            problems.push_back("no receipt closed");
        } else {
            const OpenReceipt& r = mine.front().receipt;
            std::vector<std::string> wrong;
            if (mine.front().closedBy != job.index) wrong.push_back("closed by job " + std::to_string(mine.front().closedBy));
            if (r.cmd != (job.refund ? 85 : 48)) wrong.push_back("opened with command " + std::to_string(r.cmd));
            std::vector<std::string> sales;
            // Compared as a list, so the sales must match in text, number and order.
            for (const auto& a : job.articles) sales.push_back(saleDataText(a));
            if (r.sales != sales) wrong.push_back("sales differ");
            const auto prices = pricesSet(window);
            for (const auto& a : job.articles) {
                auto it = prices.find(a.number);
                if (it == prices.end() || it->second != priceText(a.price))
                    wrong.push_back("price of " + std::to_string(a.number) + " not set to " + priceText(a.price));
            }
            if (r.subtotals.size() != 1 || r.subtotals.front() != subtotalDataText(job)) wrong.push_back("subtotal differs");
            const std::size_t separators = job.subtotal && job.subtotalValue != 0 ? 1 : 0;
            if (r.texts.size() != separators) wrong.push_back("separator lines differ");
            if (!r.subtotalReplies.empty()) {
                // The amount due comes from the printer's own reply and not from the job's prices,
                // so its rounding is taken over.
                double due = subtotalOf(r.subtotalReplies.back());
                std::vector<std::string> pays;
                if (job.payments.empty()) {
                    pays.push_back(paymentText("", 'P', due));
                } else {
                    // The expected order is D, C, N, P however the job lists its payments. With
                    // 10.00 due, a P of 0 and a C of 4.00 give C4.00 and then P6.00, as an amount
                    // of 0 means the rest. Looping over a std::string leaves out the terminating
                    // zero that the bare literal would include.
                    for (char kind : std::string("DCNP")) {
                        for (const auto& p : job.payments) {
                            // Once nothing is due, the remaining payments are not expected at the
                            // printer.
                            if (p.kind != kind || !(due > 0)) continue;
                            const double amount = p.amount != 0 ? p.amount : due;
                            pays.push_back(paymentText(p.text, kind, amount));
                            // Without rounding to hundredths, 0.80 less 0.70 leaves slightly more
                            // than 0.10, and paying 0.10 would leave a trace still due that calls
                            // for another payment.
                            due = std::round((due - amount) * 100.0) / 100.0;
                        }
                    }
                }
                if (r.payments != pays) wrong.push_back("payments differ");
            }
            if (!wrong.empty()) {
                wrongReceipt = true;
                for (auto& w : wrong) problems.push_back(w);
            }
        }
    }

    // Too many and too few are not alike: a surplus makes the job printed twice, even where none
    // was wanted, while a shortfall is only a problem that the log may excuse.
    auto once = [&](int count, int wanted, const char* what) {
        if (count > wanted) {
            twice = true;
            problems.push_back(std::string(what) + " carried out " + std::to_string(count) + " times");
        } else if (count < wanted) {
            problems.push_back(std::string(what) + " not carried out");
        }
    };
    once(copies, job.copies ? 1 : 0, "copy");
    once(cuts, job.copies ? 1 : 0, "cut");
    once(drawers, job.drawer ? 1 : 0, "drawer");
    int wantX = 0, wantN = 0, wantO = 0;
    // Each letter asks for one more operation, and an N needs both the opening and the closing of
    // a zero receipt.
    for (char s : job.service) {
        wantX += s == 'X';
        wantN += s == 'N';
        wantO += s == 'O';
    }
    once(xReports, wantX, "X report");
    once(zeroOpens, wantN, "zero receipt");
    once(zeroCloses, wantN, "zero receipt close");
    once(static_cast<int>(cash.size()), wantO, "cash operation");
    // The amount is checked only for a single operation; other counts have already been reported
    // above.
    if (wantO && cash.size() == 1 && cash.front() != priceText(job.cashAmount))
        problems.push_back("cash amount " + cash.front());
    // Only a shortfall is a problem: extra display texts pass, and their content is not compared.
    if (display.size() < job.displayTexts.size()) problems.push_back("display text not shown");

    Judgement j;
    std::ostringstream why;
    for (std::size_t i = 0; i < problems.size(); ++i) why << (i ? "; " : "") << problems[i];
    j.why = why.str();
    // A sales program prints a receipt again unless error.log names it
    // printed, and never prints again one that it names printed.
    const bool toldPrinted = errorLogTellsPrinted(errorLog);
    // PRINTED= wins over failure lines here, because they can concern a later part of the job.
    const bool toldNotPrinted = job.isReceipt() && errorLogTellsFailure(errorLog) && !toldPrinted;
    const bool printedOnce = job.isReceipt() && closed_[job.index].size() == 1;
    // The first match decides. A double print comes before everything, then a log that contradicts
    // the paper. A job without problems is correct even if the log tells of a failure, as when a
    // drawer opened but its reply was lost. Only then does a failure line excuse the problems;
    // without one, a single closed receipt that differs is wrong and the rest is lost.
    if (twice) j.verdict = Verdict::PrintedTwice;
    else if (toldNotPrinted && printedOnce) j.verdict = Verdict::ToldWrongly;
    else if (toldPrinted && job.isReceipt() && !printedOnce) j.verdict = Verdict::ToldWrongly;
    else if (problems.empty()) j.verdict = Verdict::Correct;
    else if (errorLogTellsFailure(errorLog)) j.verdict = Verdict::FailedWithLine;
    else j.verdict = wrongReceipt ? Verdict::WrongSilently : Verdict::LostSilently;
    return j;
}

} // namespace soak
