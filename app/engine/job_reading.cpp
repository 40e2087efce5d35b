// The lines of a job file: checked as a whole first, then read into the job
// tables line by line. The X, Z, N, F and D lines act at once.
#include "engine_internal.h"

#include "code_pages.h"

#include <cmath>

namespace kvitor::engine_internal {
namespace {

constexpr int kNameCut = 24;
constexpr int kTextMax = 48;
constexpr int kDisplayMax = 40;
// What the printer takes: article numbers, quantities (3 decimals), amounts
// (2 decimals, up to 999 999 999.99) and percentages.
constexpr std::int32_t kMaxArticle = 99999;
constexpr double kMaxQuantity = 999999.999;
constexpr double kMaxAmount = 999999999.99;
constexpr double kMaxPercent = 99.99;

std::string UpperLatin(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Control bytes inside a text would reach the printer as commands of their
// own; only the TAB and LF that the engine inserts are kept.
std::string BlankControls(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// Up to 48 characters, as two printer lines of 24 joined by `join`.
std::string CutTwoLines(const std::string& text, char join) {
    if (static_cast<int>(text.size()) <= kNameCut) return text;
    return text.substr(0, kNameCut) + join + text.substr(kNameCut, kTextMax - kNameCut);
}

// The numbers of a line: every field that the line's kind uses has been
// checked before the job runs, so a failed read here cannot happen.
double Num(const std::string& line, int n) { return ReadNumber(GetField(line, n)).value_or(0.0); }
std::int32_t Whole(const std::string& line, int n) { return ReadWholeNumber(GetField(line, n)).value_or(0); }

char KindOf(const std::string& line) {
    char c = line.front();
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void ReadArticleLine(JobPlan& plan, const DataFileLine& l) {
    ProgramState& s = Program;
    const std::string& line = l.text;
    const bool windows = Host()->windowsCodePage();
    const int p = ++s.PosCount;

    std::string name = GetField(line, 3);
    if (!windows) name = Cp1125ToCp1251(name);
    name = BlankControls(name);
    if (!name.empty()) {
        if (GetField(line, 1) == "G") plan.saleMarker = true;
        s.ItemNames[p] = CutTwoLines(UpperLatin(name), '\t');
    } else {
        // Never program this position under a name an earlier job left.
        s.ItemNames[p].clear();
    }

    std::string letter = GetField(line, 2);
    if (windows) letter = Cp1251ToCp1125(letter);
    s.ItemTaxGroups[p] = letter.empty() ? static_cast<std::uint8_t>('P') : static_cast<std::uint8_t>(letter[0]);
    std::int32_t rate = 0;
    const std::uint8_t group = s.ItemTaxGroups[p];
    if (group >= 0x80 && group <= 0x83) {
        rate = s.TaxRates[group - 0x80u];
        s.ItemTaxGroups[p] = static_cast<std::uint8_t>(group + 0x40); // the same letter in code page 1251
    }

    s.ItemQuantities[p] = Num(line, 4);
    s.ItemPrices[p] = Num(line, 5);
    if (!GetField(line, 5).empty() && Host()->pricesWithoutVat()) {
        const double price = s.ItemPrices[p];
        const double gross = price + rate * price / 100.0;
        // The tiny addend makes an exact half cent go up; nearbyint rounds a tie to even.
        s.ItemPrices[p] = std::nearbyint(gross * 100.0 + 1e-9) / 100.0;
    }
    s.ItemDiscountKinds[p] = Num(line, 6);
    s.ItemDiscounts[p] = Num(line, 7);
    s.ItemArticles[p] = Whole(line, 8);
    s.SaleLinesSeen = true;
    plan.articles.push_back({l.number, p, s.ItemNames[p], s.ItemTaxGroups[p], s.ItemQuantities[p], s.ItemPrices[p],
                             s.ItemDiscountKinds[p], s.ItemDiscounts[p], s.ItemArticles[p]});
}

int PayKindIndex(const std::string& kind) {
    if (kind == "D") return PayD;
    if (kind == "C") return PayC;
    if (kind == "N") return PayN;
    return PayP;
}

CommandResult ShowOnDisplay(const std::string& line) {
    std::string text = GetField(line, 2);
    // The display map takes code page 1251: a DOS text is brought there first.
    if (!Host()->windowsCodePage()) text = Cp1251ToDisplay(Cp1125ToCp1251(text));
    text = UpperLatin(BlankControls(text.substr(0, kDisplayMax)));
    LinkGroup link;
    if (!link.open()) return CommandResult::NotSent;
    const CommandResult cleared = Send([] { ClearDisplay(nullptr, Cb(), 0); });
    if (cleared != CommandResult::Done) return cleared;
    return Send([&] { DisplayFreeText(nullptr, Cb(), 0, text.c_str()); });
}

// A service operation that a line calls at once, told by its last reply.
void TellImmediate(JobOutcome& outcome, const DataFileLine& l, void (*handler)()) {
    const std::uint32_t before = Program.ReplyCount;
    handler();
    const CommandResult result = LastReplyResult(before);
    if (result != CommandResult::Done) outcome.fail(FailureOf(result, l.number, Program.LastCommand));
}

} // namespace

// The checks of a job before anything of it is carried out: a fiscal receipt
// cannot be taken back, so a job that would print a wrong one, or one that
// the printer would refuse halfway, is refused whole.
std::optional<LineFailure> RefuseJob(const std::vector<DataFileLine>& lines) {
    const auto refused = [](JobRefusal refusal, int line, int field = 0) {
        LineFailure f;
        f.kind = FailureKind::JobRefused;
        f.refusal = refusal;
        f.line = line;
        f.field = field;
        return f;
    };
    int positions = 0;
    int sales = 0;
    int firstSubtotalOrPayment = 0;
    for (const DataFileLine& l : lines) {
        const int semis = CountSemicolons(l.text);
        std::vector<int> numbers;
        int whole = 0;
        bool positioned = false;
        bool fits = true;
        const char kind = KindOf(l.text);
        switch (kind) {
        case 'G':
        case 'V':
            fits = semis >= 5;
            if (fits) positioned = true, numbers = {4, 5, 6, 7}, whole = 8;
            break;
        case 'S':
            fits = semis <= 5;
            if (fits) positioned = true, numbers = {4, 5};
            break;
        case 'I':
            fits = semis == 4;
            if (fits) positioned = true, numbers = {4};
            break;
        case 'O':
            fits = semis == 2;
            if (fits) positioned = true, numbers = {2};
            break;
        default:
            break;
        }
        // A receipt without one of its lines would print as if it were whole.
        if (!fits) return refused(JobRefusal::BadLine, l.number);
        if (positioned && ++positions > kJobPositions) return refused(JobRefusal::TooManyLines, l.number);
        if ((kind == 'G' || kind == 'V') && ++sales > kSalesPerReceipt)
            return refused(JobRefusal::TooManyLines, l.number);
        const auto bad = [&](int field) { return refused(JobRefusal::BadNumber, l.number, field); };
        for (int n : numbers)
            if (!ReadNumber(GetField(l.text, n))) return bad(n);
        if (whole && !ReadWholeNumber(GetField(l.text, whole))) return bad(whole);
        if ((kind == 'S' || kind == 'I') && !firstSubtotalOrPayment) firstSubtotalOrPayment = l.number;
        if (!positioned) continue;

        // Values the printer (or the library before it) refuses.
        const double a = Num(l.text, 4), b = Num(l.text, 5);
        switch (kind) {
        case 'G':
        case 'V': {
            const std::int32_t article = Whole(l.text, 8);
            if (std::llround(a * 1000.0) <= 0 || a > kMaxQuantity) return bad(4);
            if (std::llround(b * 100.0) <= 0 || b > kMaxAmount) return bad(5);
            if (Num(l.text, 6) == 0 && std::fabs(Num(l.text, 7)) > kMaxPercent) return bad(7);
            if (article < 1 || article > kMaxArticle) return bad(8);
            break;
        }
        case 'S':
            if (b == 0 && std::fabs(a) > kMaxPercent) return bad(4);
            break;
        case 'I':
            if (a < 0 || a > kMaxAmount) return bad(4);
            break;
        default:
            break;
        }
    }
    // A subtotal or a payment belongs to a receipt: without a sale line there is none.
    if (firstSubtotalOrPayment && sales == 0) return refused(JobRefusal::BadLine, firstSubtotalOrPayment);
    return std::nullopt;
}

bool ReadLine(JobPlan& plan, const DataFileLine& l, JobOutcome& outcome, bool actNow) {
    ProgramState& s = Program;
    const std::string& line = l.text;
    const int semis = CountSemicolons(line);
    switch (KindOf(line)) {
    case 'G':
    case 'V':
        if (semis < 5) return false;
        ReadArticleLine(plan, l);
        break;
    case 'S': {
        if (semis > 5) return false;
        plan.subtotalWanted = true;
        plan.subtotalPrint = GetField(line, 2) == "1";
        plan.subtotalShow = GetField(line, 3) == "1";
        const int p = ++s.PosCount;
        s.ItemDiscountKinds[p] = Num(line, 5);
        s.ItemPrices[p] = Num(line, 4);
        plan.subtotalKind = s.ItemDiscountKinds[p];
        plan.subtotalValue = s.ItemPrices[p];
        plan.subtotalLine = l.number;
        break;
    }
    case 'I': {
        if (semis != 4) return false;
        plan.paymentsGiven = true;
        ++s.PosCount;
        std::string text = GetField(line, 2);
        if (!Host()->windowsCodePage()) text = Cp1125ToCp1251(text);
        const int k = PayKindIndex(GetField(line, 3));
        const std::size_t kk = static_cast<std::size_t>(k);
        s.PayTexts[kk] = CutTwoLines(UpperLatin(BlankControls(text)), '\n');
        s.PayAmounts[kk] = Num(line, 4);
        plan.payments[k] = {l.number, s.PayTexts[kk], s.PayAmounts[kk]};
        break;
    }
    case 'O':
        if (semis != 2) return false;
        ++s.PosCount;
        // The job's own cash operation, carried out with the job.
        plan.cashLine = l.number;
        plan.cashAmount = Num(line, 2);
        break;
    case 'C':
        if (semis != 2) return false;
        plan.copyLine = l.number;
        plan.copyCount = GetField(line, 2) == "1" ? '1' : '2';
        break;
    case 'D':
        if (!plan.firstImmediateLine) plan.firstImmediateLine = l.number;
        if (!actNow) break;
        if (const CommandResult shown = ShowOnDisplay(line); shown != CommandResult::Done)
            outcome.fail(FailureOf(shown, l.number, shown == CommandResult::NotSent ? 0 : Program.LastCommand));
        break;
    case 'E':
        if (!plan.drawerLine) plan.drawerLine = l.number;
        break;
    case 'Q':
        if (!plan.lastReceiptLine) plan.lastReceiptLine = l.number;
        break;
    case 'X':
        if (!plan.firstImmediateLine) plan.firstImmediateLine = l.number;
        if (actNow) TellImmediate(outcome, l, N3Click);
        break;
    case 'Z':
        // One Z report a job: the dialog asks once.
        if (plan.zReportLine) break;
        plan.zReportLine = l.number;
        if (actNow) QueueZReport();
        break;
    case 'N':
        if (!plan.firstImmediateLine) plan.firstImmediateLine = l.number;
        if (actNow) TellImmediate(outcome, l, N4Click);
        break;
    case 'F':
        if (!plan.firstImmediateLine) plan.firstImmediateLine = l.number;
        if (actNow) TellImmediate(outcome, l, N10Click);
        break;
    default:
        return false;
    }
    return true;
}

} // namespace kvitor::engine_internal
