// The fiscal receipt of a job: its articles looked up and programmed, sold,
// the subtotal, the payments and the closing; a line the printer refuses
// cancels the receipt, and silence is resolved from what the printer holds.
#include "receipt_run.h"

#include "engine_state.h"
#include "reply_log.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

namespace kvitor::engine_internal {
namespace {

const char* const kSeparatorLine = "----------------------------------"; // 34 dashes
constexpr std::int32_t kOperator = 1;
constexpr std::uint32_t kThirdField = 1;
constexpr std::int32_t kPlainSale = -1; // a low byte other than 0: no minus sign
// A receipt cancelled after silence before its payments is begun again; a
// printer that keeps falling silent gets the job told as not printed.
constexpr int kRestarts = 2;
// Bounds the steps of one run, whatever the printer answers.
constexpr int kStepsPerRun = 24;

std::int64_t Cents(double amount) { return std::llround(amount * 100.0); }
double Amount(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// A field of one leading character and an amount in hundredths (51's sum due).
std::optional<std::int64_t> HundredthsField(const std::vector<std::string>& fields, std::size_t i) {
    if (i >= fields.size() || fields[i].size() < 2) return std::nullopt;
    const std::optional<double> value = ReadNumber(fields[i].substr(1));
    if (!value) return std::nullopt;
    return std::llround(*value);
}

// The printer answered and cannot print now (out of paper, cover open):
// nothing of the command was done, and it can go on once it can print.
bool CannotPrintNow(const Reply& r) {
    const bool badCommand = r.statusBit(0, 0) || r.statusBit(0, 1) || r.statusBit(1, 0) || r.statusBit(1, 1);
    return !badCommand && (r.statusBit(2, 0) || r.statusBit(1, 5));
}

// 76 with "T": open flag, sales, sum due and sum paid (signed hundredths).
// `asked`, when given, gets the command's result.
std::optional<PrinterReceiptState> ReadReceiptState(Sent* asked = nullptr) {
    const Sent sent = Send([] { GetFiscalClosureStatus(nullptr, Cb(), 0, 1); });
    if (asked) *asked = sent;
    if (sent != CommandResult::Done) return std::nullopt;
    const std::vector<std::string> f = sent.reply.textParts();
    if (f.size() < 4 || f[0].empty()) return std::nullopt;
    PrinterReceiptState s;
    s.open = f[0] == "1";
    s.dueCents = std::strtoll(f[2].c_str(), nullptr, 10);
    s.paidCents = std::strtoll(f[3].c_str(), nullptr, 10);
    return s;
}

// 113: the number of the last document the printer printed (its text, when Done).
Sent ReadLastDocument() {
    Sent sent = Send([] { GetLastReceipt(nullptr, Cb(), 0); });
    // Unanswered, the failure is told from the last reply, with its link bits.
    if (sent == CommandResult::NoAnswer) sent.reply = LastReply();
    return sent;
}

// A discount of kind 0 is a percentage; of any other kind, an amount.
struct Discount {
    double percent;
    double amount;
};

Discount DiscountOf(double kind, double value) {
    const bool percent = kind == 0;
    return {percent ? value : 0.0, percent ? 0.0 : value};
}

LineFailure ArticleDiffersAt(const JobArticle& a, std::uint8_t differs) {
    LineFailure f;
    f.line = a.line;
    f.kind = FailureKind::ArticleDiffers;
    f.article = a.number;
    f.articleDiffers = differs;
    return f;
}

bool KnownTaxGroup(std::uint8_t letter) { return letter >= 0xC0 && letter <= 0xC3; }

// A name without the blanks a printer may pad it with.
std::string_view Unpadded(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

// The printer keeps at least a name's first printer line: a job's name cut
// into two lines is the printer's name when that is its first line.
bool SameName(std::string_view printer, std::string_view job) {
    if (Unpadded(printer) == Unpadded(job)) return true;
    const std::size_t tab = job.find('\t');
    return tab != std::string_view::npos && Unpadded(printer) == Unpadded(job.substr(0, tab));
}

// The printer's record of an article, its answer to 107 R:
// "P,<number>,<tax group letter>,<group>,<price>,<sold>,<amount sold>,<name>"
// (the name may hold commas). What differs from the job's line: of what the
// line gives (a name, one of the four tax groups). A record this engine
// cannot read tells nothing: the article is sold as before, repriced only,
// so that a printer whose record reads otherwise never has every known
// article programmed anew (and refused once sold).
std::uint8_t DifferencesFromRecord(const JobArticle& a, const Reply& record) {
    const std::vector<std::string> f = record.textParts();
    const std::optional<double> number = f.size() > 1 ? ReadNumber(f[1]) : std::nullopt;
    const bool readable = f.size() >= 8 && f[0] == "P" && number && *number == a.number && f[2].size() == 1;
    if (!readable) return 0;
    std::uint8_t differs = 0;
    if (!a.name.empty()) {
        std::string name;
        for (std::size_t i = 7; readable && i < f.size(); ++i) name += (i > 7 ? "," : "") + f[i];
        if (!readable || !SameName(name, a.name)) differs |= ArticleName;
    }
    if (KnownTaxGroup(a.taxGroup)) {
        std::uint8_t letter = readable ? static_cast<std::uint8_t>(f[2][0]) : 0;
        if (letter >= 0x80 && letter <= 0x84) letter = static_cast<std::uint8_t>(letter + 0x40); // the printer's own code
        if (letter != a.taxGroup) differs |= ArticleTaxGroup;
    }
    return differs;
}

// The printer's record of an article from its answer to 107 R, when it can
// be read; none when it cannot.
std::optional<KnownArticle> KnownFromRecord(std::int32_t number, const Reply& record) {
    const std::vector<std::string> f = record.textParts();
    const std::optional<double> n = f.size() > 1 ? ReadNumber(f[1]) : std::nullopt;
    if (f.size() < 8 || f[0] != "P" || !n || *n != number || f[2].size() != 1) return std::nullopt;
    KnownArticle k;
    for (std::size_t i = 7; i < f.size(); ++i) k.name += (i > 7 ? "," : "") + f[i];
    std::uint8_t letter = static_cast<std::uint8_t>(f[2][0]);
    if (letter >= 0x80 && letter <= 0x84) letter = static_cast<std::uint8_t>(letter + 0x40); // the printer's own code
    k.taxGroup = letter;
    k.price = ReadNumber(f[4]);
    return k;
}

// What differs between a job's line and the printer's record as the engine
// knows it, as DifferencesFromRecord tells it from a read; none when the
// known record cannot tell (a name other than the one programmed: the
// printer's own form of it is read).
std::optional<std::uint8_t> DifferencesFromKnown(const JobArticle& a, const KnownArticle& k) {
    std::uint8_t differs = 0;
    if (!a.name.empty()) {
        if (k.nameAsProgrammed) {
            if (a.name != k.name) return std::nullopt;
        } else if (!SameName(k.name, a.name)) {
            differs |= ArticleName;
        }
    }
    if (KnownTaxGroup(a.taxGroup) && k.taxGroup != a.taxGroup) differs |= ArticleTaxGroup;
    return differs;
}

// The receipt's own article commands: their replies keep what the engine
// knows of the article table (any other 107 reply makes it forget).
class ArticleStep {
public:
    ArticleStep() { State().articleStep = true; }
    ~ArticleStep() { State().articleStep = false; }
    ArticleStep(const ArticleStep&) = delete;
    ArticleStep& operator=(const ArticleStep&) = delete;
};

// One article number is one product within a job too: what a later line of
// the same number gives differently from the first (its name, tax group,
// price) would be sold under the other line's.
std::optional<LineFailure> ArticleTwiceInTheJob(const std::vector<JobArticle>& articles) {
    for (std::size_t i = 0; i < articles.size(); ++i) {
        const JobArticle& later = articles[i];
        for (std::size_t j = 0; j < i; ++j) {
            const JobArticle& first = articles[j];
            if (first.number != later.number) continue;
            std::uint8_t differs = 0;
            if (!first.name.empty() && !later.name.empty() && first.name != later.name) differs |= ArticleName;
            if (KnownTaxGroup(first.taxGroup) && KnownTaxGroup(later.taxGroup) && first.taxGroup != later.taxGroup)
                differs |= ArticleTaxGroup;
            if (Cents(first.price) != Cents(later.price)) differs |= ArticlePrice;
            if (differs) return ArticleDiffersAt(later, differs);
            break; // the first line of this number decides
        }
    }
    return std::nullopt;
}

// A status request of the default series that no decision reads: with
// FAST=1 it is not sent, since every reply carries the six status bytes.
void StatusRequest() {
    if (!State().fastReceipts) GetStatus0();
}

// Pays what the open receipt still asks in kind P and closes it.
Sent PayUpAndClose() {
    Sent done;
    done.result = CommandResult::Done;
    const std::optional<PrinterReceiptState> s = ReadReceiptState();
    if (!s) {
        done.result = CommandResult::NoAnswer;
        done.reply = LastReply();
        return done;
    }
    if (!s->open) return done;
    if (s->dueCents > 0) {
        const double due = Amount(s->dueCents);
        const Sent paid = Send([&] { Total(nullptr, Cb(), 0, "", 'P', due); }, Repeat::NotAfterSilence);
        if (paid != CommandResult::Done) return paid;
        GetStatus0();
    }
    return Send([] { CloseFiscalReceipt(nullptr, Cb(), 0); }, Repeat::NotAfterSilence);
}

} // namespace

Sent ClearOpenReceipts(bool statusAfterReset) {
    Sent status = GetStatus0();
    const auto result = [&](CommandResult r) {
        Sent told = status;
        told.result = r;
        return told;
    };
    if (SendingStopped()) return result(CommandResult::NoAnswer);
    if (status.reply.statusBit(2, 5)) {
        Send([] { CloseNonfiscalReceipt(nullptr, Cb(), 0); });
        status = GetStatus0();
    }
    if (!status.reply.statusBit(2, 3)) return result(SendingStopped() ? CommandResult::NoAnswer : CommandResult::Done);
    // Unpaid, the receipt is cancelled; once paid into, the printer takes no
    // cancel, and it is paid up and closed.
    Send([] { ResetReceipt(nullptr, Cb(), 0); });
    if (statusAfterReset) GetStatus0();
    const Sent closed = PayUpAndClose();
    status = GetStatus0();
    Program.SumDue = 0.0; // nothing is due once the receipt is settled
    if (closed != CommandResult::Done) return closed;
    return result(status.reply.statusBit(2, 3) ? CommandResult::Refused : CommandResult::Done);
}

ReceiptRun::ReceiptRun(JobPlan plan, JobIdentity identity, std::string password)
    : plan_(std::move(plan)), identity_(std::move(identity)), password_(std::move(password)) {}

ReceiptRun ReceiptRun::Interrupted(JobPlan plan, JobIdentity identity, std::string password, JournalRecord::Kind reached,
                                   std::string documentBefore) {
    ReceiptRun run(std::move(plan), std::move(identity), std::move(password));
    run.reached_ = reached;
    run.documentBefore_ = std::move(documentBefore);
    run.step_ = Step::Resolve;
    run.settleOnly_ = true;
    run.interrupted_ = true;
    return run;
}

bool ReceiptRun::record(JournalRecord::Kind kind) {
    JournalRecord r;
    r.kind = kind;
    r.identity = identity_;
    r.documentBefore = documentBefore_;
    journalWait_ = !AppendJournal(r);
    if (!journalWait_) reached_ = kind;
    return !journalWait_;
}

std::optional<JobOutcome::Receipt> ReceiptRun::silent(int line, int command) {
    if (!silence_) silence_ = FailureOf(CommandResult::NoAnswer, line, command);
    step_ = Step::Resolve;
    return std::nullopt;
}

std::optional<JobOutcome::Receipt> ReceiptRun::cannotPrint(int line, int command) {
    if (!silence_) silence_ = FailureOf(CommandResult::Refused, line, command);
    step_ = Step::Resolve;
    return std::nullopt;
}

JobOutcome::Receipt ReceiptRun::run(JobOutcome& outcome) {
    outcome.unresolvedBy.reset(); // resolve() says again what keeps the receipt waiting
    const JobOutcome::Receipt r = runSteps(outcome);
    if (r != JobOutcome::Receipt::Unresolved) outcome.unresolvedBy.reset();
    return r;
}

JobOutcome::Receipt ReceiptRun::runSteps(JobOutcome& outcome) {
    LinkGroup link;
    if (!link.open()) {
        if (step_ == Step::Start || step_ == Step::Open) {
            outcome.fail(FailureOf(CommandResult::NotSent, receiptLine(), 0));
            return JobOutcome::Receipt::NotPrinted;
        }
        return JobOutcome::Receipt::Unresolved;
    }
    for (int steps = 0; steps < kStepsPerRun; ++steps) {
        std::optional<JobOutcome::Receipt> done;
        switch (step_) {
        case Step::Start: done = start(outcome); break;
        case Step::Open: done = open(outcome); break;
        case Step::Sell: done = sell(outcome); break;
        case Step::Pay: done = pay(outcome); break;
        case Step::Close: done = close(outcome); break;
        case Step::Resolve: done = resolve(outcome); break;
        }
        if (done) return *done;
    }
    return JobOutcome::Receipt::Unresolved;
}

std::optional<JobOutcome::Receipt> ReceiptRun::start(JobOutcome& outcome) {
    const std::string& pwd = password_;
    const auto notPrinted = [&](const Sent& sent, int line, int command) {
        outcome.fail(FailureOf(sent.result, line, command, sent.reply));
        return JobOutcome::Receipt::NotPrinted;
    };
    const auto differs = [&](const JobArticle& a, std::uint8_t what) {
        outcome.fail(ArticleDiffersAt(a, what));
        return JobOutcome::Receipt::NotPrinted;
    };
    paymentsDone_ = 0;
    payments_.clear();

    if (std::optional<LineFailure> twice = ArticleTwiceInTheJob(plan_.articles)) {
        outcome.fail(std::move(*twice));
        return JobOutcome::Receipt::NotPrinted;
    }

    // A receipt some earlier run left open goes first.
    const Sent cleared = ClearOpenReceipts(false);
    if (cleared != CommandResult::Done) return notPrinted(cleared, receiptLine(), cleared.reply.command);

    // Every article is settled before the receipt opens: a job refused for
    // one of them prints nothing.
    const bool fast = State().fastReceipts;
    std::map<std::int32_t, KnownArticle>& knownArticles = State().knownArticles;
    const ArticleStep articleStep;
    Sent status; // the printer's status after the articles
    Sent last = cleared; // FAST=1: the last reply, whose status bytes tell the printer's status
    // The record is read (107 R) and the article programmed or repriced by it.
    const auto readAndSettle = [&](const JobArticle& a) -> std::optional<JobOutcome::Receipt> {
        const Sent looked = Send([&] { GetArticleInfo(nullptr, Cb(), 0, a.number); });
        last = looked;
        if (looked != CommandResult::Done) return notPrinted(looked, a.line, 107);
        const bool known = looked.reply.text != "F";
        if (fast) {
            if (!known) knownArticles.erase(a.number);
            else if (std::optional<KnownArticle> k = KnownFromRecord(a.number, looked.reply)) knownArticles[a.number] = *k;
            else ForgetArticles(); // a record it cannot read
        }
        // A name and one of the four tax groups are what an article is programmed with.
        const bool programmable = KnownTaxGroup(a.taxGroup) && !a.name.empty();
        // The printer's record shows another product under this number: it is
        // programmed anew, which the printer refuses once the article has been
        // sold since the Z report; then the job is refused, as it is when its
        // line gives too little to program the article with.
        const std::uint8_t otherProduct = known ? DifferencesFromRecord(a, looked.reply) : 0;
        if (otherProduct && !programmable) return differs(a, otherProduct);
        std::string answer = looked.reply.text;
        // An article without a name of this job is sold as the printer knows it.
        if ((!known || otherProduct) && programmable) {
            const Sent programmed = Send([&] {
                ProgrammingArticle(nullptr, Cb(), 0, a.taxGroup, a.number, a.taxGroup - 0xC0 + 1, a.price, pwd.c_str(),
                                   a.name.c_str());
            });
            last = programmed;
            if (programmed != CommandResult::Done) return notPrinted(programmed, a.line, 107);
            answer = programmed.reply.text;
            if (fast) {
                if (answer.rfind('P', 0) == 0) knownArticles[a.number] = KnownArticle{a.name, true, a.taxGroup, a.price};
                else if (answer != "F") knownArticles.erase(a.number);
            }
            if (otherProduct && answer == "F") return differs(a, otherProduct);
        }
        // An article the printer knows as the job's, or one it could not program, gets the job's price.
        const bool reprice = (known && !otherProduct) || answer == "F";
        if (reprice) {
            const Sent priced = Send([&] { ChangeArticlePrice(nullptr, Cb(), 0, a.number, a.price, pwd.c_str()); });
            last = priced;
            if (priced != CommandResult::Done) return notPrinted(priced, a.line, 107);
            // "F": neither programmed nor repriced; the sale would be refused or sell another price.
            if (priced.reply.text == "F") {
                if (fast) knownArticles.erase(a.number);
                Sent refused = priced;
                refused.result = CommandResult::NotSent;
                return notPrinted(refused, a.line, 107);
            }
            if (const auto k = knownArticles.find(a.number); fast && k != knownArticles.end()) k->second.price = a.price;
        }
        return std::nullopt;
    };
    // FAST=1, the record known: the same decisions without reading it, and
    // no reprice of the price the printer holds. `settled` false: the
    // record is read after all (a name it cannot judge, an answer it did
    // not expect).
    const auto fromKnown = [&](const JobArticle& a, const KnownArticle& k,
                               bool& settled) -> std::optional<JobOutcome::Receipt> {
        settled = true;
        const std::optional<std::uint8_t> otherProduct = DifferencesFromKnown(a, k);
        if (!otherProduct) {
            settled = false;
            return std::nullopt;
        }
        const bool programmable = KnownTaxGroup(a.taxGroup) && !a.name.empty();
        if (*otherProduct && !programmable) return differs(a, *otherProduct);
        if (*otherProduct) {
            const Sent programmed = Send([&] {
                ProgrammingArticle(nullptr, Cb(), 0, a.taxGroup, a.number, a.taxGroup - 0xC0 + 1, a.price, pwd.c_str(),
                                   a.name.c_str());
            });
            last = programmed;
            if (programmed != CommandResult::Done) return notPrinted(programmed, a.line, 107);
            if (programmed.reply.text == "F") return differs(a, *otherProduct);
            if (programmed.reply.text.rfind('P', 0) == 0)
                knownArticles[a.number] = KnownArticle{a.name, true, a.taxGroup, a.price};
            else
                knownArticles.erase(a.number);
            return std::nullopt;
        }
        if (k.price && *k.price == a.price) return std::nullopt; // the printer holds this price
        const Sent priced = Send([&] { ChangeArticlePrice(nullptr, Cb(), 0, a.number, a.price, pwd.c_str()); });
        last = priced;
        if (priced != CommandResult::Done) return notPrinted(priced, a.line, 107);
        if (priced.reply.text == "F") {
            // Not as the engine knew it: every record is read again.
            ForgetArticles();
            settled = false;
            return std::nullopt;
        }
        knownArticles[a.number].price = a.price;
        return std::nullopt;
    };
    for (const JobArticle& a : plan_.articles) {
        bool settled = false;
        if (fast) {
            if (const auto k = knownArticles.find(a.number); k != knownArticles.end()) {
                const KnownArticle known = k->second;
                if (const std::optional<JobOutcome::Receipt> failed = fromKnown(a, known, settled)) return failed;
            }
        }
        if (!settled)
            if (const std::optional<JobOutcome::Receipt> failed = readAndSettle(a)) return failed;
        if (!fast) status = GetStatus0();
    }
    if (fast && RefusedByStatus(last.reply)) {
        status = last;
        status.result = CommandResult::Refused;
    }
    // A printer that refuses now (out of paper, cover open) is told by its
    // own status at the receipt's line; nothing of the receipt was sent.
    if (status == CommandResult::Refused) return notPrinted(status, receiptLine(), 74);

    const Sent before = ReadLastDocument();
    if (before != CommandResult::Done) return notPrinted(before, receiptLine(), 113);
    documentBefore_ = before.reply.text;
    step_ = Step::Open;
    return std::nullopt;
}

std::optional<JobOutcome::Receipt> ReceiptRun::open(JobOutcome& outcome) {
    const std::string& pwd = password_;
    // Nothing fiscal happens before the journal holds it: without the
    // record the receipt waits, unopened, until it can be written.
    if (!record(JournalRecord::Kind::Opening)) return JobOutcome::Receipt::Unresolved;
    const auto notPrinted = [&](const Sent& sent, int line, int command) {
        outcome.fail(FailureOf(sent.result, line, command, sent.reply));
        return JobOutcome::Receipt::NotPrinted;
    };
    const Sent opened =
        plan_.saleMarker
            ? Send([&] { OpenFiscalReceipt(nullptr, Cb(), 0, kOperator, pwd.c_str(), kThirdField, -1); },
                   Repeat::NotAfterSilence)
            : Send([&] { OpenRepaymentReceipt(nullptr, Cb(), 0, kOperator, pwd.c_str(), kThirdField, -1); },
                   Repeat::NotAfterSilence);
    if (opened == CommandResult::NoAnswer) return silent(receiptLine(), plan_.saleMarker ? 48 : 85);
    if (opened != CommandResult::Done) return notPrinted(opened, receiptLine(), plan_.saleMarker ? 48 : 85);
    StatusRequest();
    step_ = Step::Sell;
    return std::nullopt;
}

std::optional<JobOutcome::Receipt> ReceiptRun::sell(JobOutcome& outcome) {
    for (const JobArticle& a : plan_.articles) {
        const Discount discount = DiscountOf(a.discountKind, a.discount);
        const Sent sold = Send(
            [&] {
                SaleArticleAndDisplay(nullptr, Cb(), 0, kPlainSale, a.number, a.quantity, discount.percent,
                                      discount.amount);
            },
            Repeat::NotAfterSilence);
        if (sold == CommandResult::NoAnswer) return silent(a.line, 52);
        if (sold == CommandResult::Refused && CannotPrintNow(sold.reply)) return cannotPrint(a.line, 52);
        if (sold != CommandResult::Done) return giveUp(outcome, FailureOf(sold, a.line, 52));
        StatusRequest();
    }

    const int subtotalLine = plan_.subtotalWanted ? plan_.subtotalLine : receiptLine();
    if (plan_.subtotalWanted && plan_.subtotalValue != 0) {
        const Sent printed =
            Send([] { PrintFiscalText(nullptr, Cb(), 0, kSeparatorLine); }, Repeat::NotAfterSilence);
        if (printed == CommandResult::NoAnswer) return silent(subtotalLine, 54);
        if (printed == CommandResult::Refused && CannotPrintNow(printed.reply)) return cannotPrint(subtotalLine, 54);
        if (printed != CommandResult::Done) return giveUp(outcome, FailureOf(printed, subtotalLine, 54));
        StatusRequest();
    }
    const Discount discount = plan_.subtotalWanted ? DiscountOf(plan_.subtotalKind, plan_.subtotalValue)
                                                   : Discount{0.0, 0.0};
    const bool printIt = plan_.subtotalWanted && plan_.subtotalPrint;
    const bool showIt = plan_.subtotalWanted && plan_.subtotalShow;
    const Sent subtotal = Send(
        [&] { SubTotal(nullptr, Cb(), 0, printIt, showIt, discount.percent, discount.amount); },
        Repeat::NotAfterSilence);
    if (subtotal == CommandResult::NoAnswer) return silent(subtotalLine, 51);
    if (subtotal == CommandResult::Refused && CannotPrintNow(subtotal.reply)) return cannotPrint(subtotalLine, 51);
    if (subtotal != CommandResult::Done) return giveUp(outcome, FailureOf(subtotal, subtotalLine, 51));
    // The printer's answer names the sum due, which the payments settle.
    const std::optional<std::int64_t> due = HundredthsField(subtotal.reply.fields, 0);
    if (!subtotal.delivered || subtotal.reply.text.empty() || !due)
        return giveUp(outcome, FailureOf(CommandResult::Refused, subtotalLine, 51, subtotal.reply));
    StatusRequest();
    planPayments(*due);
    step_ = Step::Pay;
    return std::nullopt;
}

void ReceiptRun::planPayments(std::int64_t totalCents) {
    payments_.clear();
    if (!plan_.paymentsGiven) {
        payments_.push_back({PayP, receiptLine(), "", totalCents});
        return;
    }
    std::int64_t due = totalCents;
    for (int k = PayD; k <= PayP; ++k) {
        const JobPayment& p = plan_.payments[k];
        if (!p.line || !(due > 0)) continue;
        const std::int64_t cents = p.amount != 0 ? Cents(p.amount) : due;
        payments_.push_back({k, p.line, p.text, cents});
        due -= cents;
    }
}

std::optional<JobOutcome::Receipt> ReceiptRun::pay(JobOutcome& outcome) {
    // A job file written in two goes (opened again to add lines while its
    // job ran) is not printed half: while nothing is paid the receipt is
    // cancelled, and the file, read again at the next tick, runs whole.
    if (reached_ < JournalRecord::Kind::Paying && !settleOnly_) {
        if (const std::optional<int> added = FirstLineAddedSince(identity_); added && *added > 0) {
            LineFailure changed;
            changed.line = *added;
            changed.kind = FailureKind::FileChanged;
            return giveUp(outcome, changed);
        }
    }
    if (reached_ != JournalRecord::Kind::Paying && !payments_.empty() && !record(JournalRecord::Kind::Paying))
        return JobOutcome::Receipt::Unresolved; // the first payment waits for its record
    for (; paymentsDone_ < payments_.size(); ++paymentsDone_) {
        const PlannedPayment& p = payments_[paymentsDone_];
        const double amount = Amount(p.cents);
        if (plan_.paymentsGiven) StatusRequest();
        const Sent paid = Send(
            [&] { Total(nullptr, Cb(), 0, p.text.c_str(), kPayKindLetters[p.kind], amount); }, Repeat::NotAfterSilence);
        if (paid == CommandResult::NoAnswer) return silent(p.line, 53);
        if (paid == CommandResult::Refused && CannotPrintNow(paid.reply)) return cannotPrint(p.line, 53);
        if (paid != CommandResult::Done) return giveUp(outcome, FailureOf(paid, p.line, 53));
        StatusRequest();
    }
    step_ = Step::Close;
    return std::nullopt;
}

std::optional<JobOutcome::Receipt> ReceiptRun::close(JobOutcome& outcome) {
    if (!record(JournalRecord::Kind::Closing)) return JobOutcome::Receipt::Unresolved; // the close waits for its record
    const Sent closed = Send([] { CloseFiscalReceipt(nullptr, Cb(), 0); }, Repeat::NotAfterSilence);
    if (closed == CommandResult::NoAnswer) return silent(receiptLine(), 56);
    if (closed == CommandResult::Refused && CannotPrintNow(closed.reply)) return cannotPrint(receiptLine(), 56);
    if (closed != CommandResult::Done) return giveUp(outcome, FailureOf(closed, receiptLine(), 56));
    StatusRequest();
    const Sent number = ReadLastDocument();
    if (number != CommandResult::Done) {
        // Closed, and the printer fell silent (or cannot print) before it gave the number.
        step_ = Step::Resolve;
        return std::nullopt;
    }
    outcome.receiptNumber = number.reply.text;
    return JobOutcome::Receipt::Printed;
}

std::optional<JobOutcome::Receipt> ReceiptRun::giveUp(JobOutcome& outcome, LineFailure failure) {
    outcome.fail(std::move(failure));
    settleOnly_ = true;
    step_ = Step::Resolve;
    return std::nullopt;
}

std::optional<JobOutcome::Receipt> ReceiptRun::resolve(JobOutcome& outcome) {
    ResumeSending();
    // A printer that answers and cannot print (out of paper, cover open)
    // takes no cancel, payment or close: the receipt waits, told by the
    // printer's status, and is looked at again at a later tick.
    const auto refused = [&](const Sent& sent, int command) {
        if (sent == CommandResult::Refused)
            outcome.unresolvedBy = FailureOf(CommandResult::Refused, receiptLine(), command, sent.reply);
        return JobOutcome::Receipt::Unresolved;
    };
    // One status request: a printer still silent is asked again at a later tick.
    const Sent status = Send([] { GetStatus(nullptr, Cb(), 0, 0); }, Repeat::NotAfterSilence);
    if (status != CommandResult::Done) return refused(status, 74);
    Sent asked;
    const std::optional<PrinterReceiptState> state = ReadReceiptState(&asked);
    if (!state) return refused(asked, 76);
    const Sent lastSent = ReadLastDocument();
    if (lastSent != CommandResult::Done) return refused(lastSent, 113);
    const std::string& last = lastSent.reply.text;
    const bool opened = reached_ >= JournalRecord::Kind::Opening;

    if (!state->open) {
        if (opened && !documentBefore_.empty() && last != documentBefore_) {
            // The printer closed it: its reply, not the receipt, was lost.
            outcome.receiptNumber = last;
            return JobOutcome::Receipt::Printed;
        }
        // Nothing of this job's receipt is on the printer.
        if (!settleOnly_ && reached_ < JournalRecord::Kind::Paying && restarts_ < kRestarts) {
            ++restarts_;
            step_ = Step::Start;
            return std::nullopt;
        }
        if (silence_) outcome.fail(*silence_);
        return JobOutcome::Receipt::NotPrinted;
    }

    // Every sale and the subtotal were answered once the payments began: a
    // receipt of this job with nothing paid yet is paid as the job says.
    const bool mayFinishUnpaid = reached_ >= JournalRecord::Kind::Paying && plan_.wantsReceipt() &&
                                 (!settleOnly_ || interrupted_) && !outcome.firstFailure;
    if (state->paidCents == 0 && !mayFinishUnpaid) {
        // Nothing paid yet: the receipt is cancelled and, after silence, begun again.
        const CommandResult cancelled = Send([] { ResetReceipt(nullptr, Cb(), 0); });
        GetStatus0();
        if (cancelled == CommandResult::NoAnswer) return JobOutcome::Receipt::Unresolved;
        if (cancelled == CommandResult::Done) return std::nullopt; // read the state again
    }

    // Paid into: the printer takes no cancel; the receipt is finished.
    if (payments_.empty()) planPayments(state->dueCents + state->paidCents);
    std::int64_t sum = 0;
    std::optional<std::size_t> done;
    if (!outcome.firstFailure && (!settleOnly_ || interrupted_ || state->paidCents > 0)) {
        for (std::size_t i = 0; i <= payments_.size(); ++i) {
            if (sum == state->paidCents) done = i;
            if (i < payments_.size()) sum += payments_[i].cents;
        }
    }
    if (done) {
        // The payments so far are the job's first ones: the rest follow as written.
        paymentsDone_ = *done;
        step_ = paymentsDone_ < payments_.size() ? Step::Pay : Step::Close;
        return std::nullopt;
    }
    if (silence_) outcome.fail(*silence_);
    if (!outcome.firstFailure) outcome.fail(FailureOf(CommandResult::Refused, receiptLine(), 53));
    const Sent closed = PayUpAndClose();
    GetStatus0();
    if (closed == CommandResult::NoAnswer) return JobOutcome::Receipt::Unresolved;
    // Read again: closed now, or refused and still open.
    return std::nullopt;
}

} // namespace kvitor::engine_internal

namespace kvitor::engine_internal {

// The copy and the cash operation print (and the cash operation moves money):
// after silence they are not repeated, and their line is told uncertain. No
// counter of the printer tells a copy; the day's cash sums (70 with no
// amount) tell a cash operation only against a reading taken before it.
bool RunAfterReceiptRequests(const JobPlan& plan, JobOutcome& outcome, std::size_t& next,
                             const std::function<bool(int line)>& beforeLine) {
    const auto tell = [&](CommandResult result, int line, int command) {
        if (result != CommandResult::Done) outcome.fail(FailureOf(result, line, command));
    };
    const auto copy = [&] {
        LinkGroup link;
        if (!link.open()) tell(CommandResult::NotSent, plan.copyLine, 0);
        StatusRequest();
        tell(Send([&] { MakeReceiptCopy(nullptr, Cb(), 0, plan.copyCount); }, Repeat::NotAfterSilence), plan.copyLine,
             109);
        StatusRequest();
        tell(Send([] { CutReceipt(nullptr, Cb(), 0); }), plan.copyLine, 45);
    };
    const auto drawer = [&] {
        LinkGroup link;
        if (!link.open()) tell(CommandResult::NotSent, plan.drawerLine, 0);
        StatusRequest();
        // A drawer opened twice is cash at hand twice: not repeated after silence either.
        tell(Send([] { OpenDrawer(nullptr, Cb(), 0, 0); }, Repeat::NotAfterSilence), plan.drawerLine, 106);
    };
    const auto cash = [&] {
        LinkGroup link;
        if (!link.open()) tell(CommandResult::NotSent, plan.cashLine, 0);
        StatusRequest();
        tell(Send([&] { ServiceInputOutput(nullptr, Cb(), 0, plan.cashAmount); }, Repeat::NotAfterSilence),
             plan.cashLine, 70);
        StatusRequest();
    };
    const auto lastReceipt = [&] {
        LinkGroup link;
        if (!link.open()) tell(CommandResult::NotSent, plan.lastReceiptLine, 0);
        // Kept with FAST=1 too: the reply to 113 carries no status the engine
        // reads, so the printer's refusal of it is told by this request.
        GetStatus0();
        tell(Send([] { GetLastReceipt(nullptr, Cb(), 0); }), plan.lastReceiptLine, 113);
    };
    const std::pair<int, std::function<void()>> steps[] = {
        {plan.copyLine, copy}, {plan.drawerLine, drawer}, {plan.cashLine, cash}, {plan.lastReceiptLine, lastReceipt}};
    for (; next < std::size(steps); ++next) {
        const auto& [line, run] = steps[next];
        if (!line) continue;
        if (!beforeLine(line)) return false;
        run();
    }
    return true;
}

} // namespace kvitor::engine_internal
