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

char KindOf(const std::string& line) {
    char c = line.front();
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void ReadArticleLine(JobPlan& plan, const JobLine& l, bool actNow) {
    ProgramState& s = Program;
    const std::string& line = l.text;
    const bool windows = Host()->windowsCodePage();
    JobArticle a;
    a.line = l.number;
    a.position = ++plan.positions;

    std::string name = GetField(line, 3);
    if (!windows) name = Cp1125ToCp1251(name);
    name = BlankControls(name);
    if (!name.empty()) {
        if (GetField(line, 1) == "G") plan.saleMarker = true;
        a.name = CutTwoLines(UpperLatin(name), '\t');
    }
    // An empty name: never program this position under a name an earlier job left.

    std::string letter = GetField(line, 2);
    if (windows) letter = Cp1251ToCp1125(letter);
    a.taxGroup = letter.empty() ? static_cast<std::uint8_t>('P') : static_cast<std::uint8_t>(letter[0]);
    std::int32_t rate = 0;
    if (a.taxGroup >= 0x80 && a.taxGroup <= 0x83) {
        rate = s.TaxRates[a.taxGroup - 0x80u];
        a.taxGroup = static_cast<std::uint8_t>(a.taxGroup + 0x40); // the same letter in code page 1251
    }

    a.quantity = l.at(4);
    a.price = l.at(5);
    if (!GetField(line, 5).empty() && Host()->pricesWithoutVat()) {
        const double gross = a.price + rate * a.price / 100.0;
        // The tiny addend makes an exact half cent go up; nearbyint rounds a tie to even.
        a.price = std::nearbyint(gross * 100.0 + 1e-9) / 100.0;
    }
    a.discountKind = l.at(6);
    a.discount = l.at(7);
    a.number = l.article;
    if (actNow) {
        const int p = a.position;
        s.PosCount = p;
        s.ItemNames[p] = a.name;
        s.ItemTaxGroups[p] = a.taxGroup;
        s.ItemQuantities[p] = a.quantity;
        s.ItemPrices[p] = a.price;
        s.ItemDiscountKinds[p] = a.discountKind;
        s.ItemDiscounts[p] = a.discount;
        s.ItemArticles[p] = a.number;
        s.SaleLinesSeen = true;
    }
    plan.articles.push_back(std::move(a));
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
void TellImmediate(JobOutcome& outcome, const JobLine& l, void (*handler)()) {
    const std::uint32_t before = Program.ReplyCount;
    handler();
    const CommandResult result = LastReplyResult(before);
    if (result != CommandResult::Done) outcome.fail(FailureOf(result, l.number, Program.LastCommand));
}

} // namespace

// The checks of a job before anything of it is carried out: a fiscal receipt
// cannot be taken back, so a job that would print a wrong one, or one that
// the printer would refuse halfway, is refused whole. Every line is read
// here, once; the run takes the lines as read.
CheckedJob CheckJob(const std::vector<DataFileLine>& lines) {
    CheckedJob job;
    const auto refused = [&](JobRefusal refusal, int line, int field = 0) {
        LineFailure f;
        f.kind = FailureKind::JobRefused;
        f.refusal = refusal;
        f.line = line;
        f.field = field;
        job.refusal = f;
        return job;
    };
    for (const DataFileLine& l : lines) job.hasSale |= KindOf(l.text) == 'G' || KindOf(l.text) == 'V';
    int positions = 0;
    int sales = 0;
    int others = 0;
    int firstSubtotalOrPayment = 0;
    for (const DataFileLine& l : lines) {
        JobLine line;
        line.number = l.number;
        line.text = l.text;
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
        case 'C':
            // A copy line of other semicolons is not one the engine takes.
            line.kind = semis == 2 ? kind : 0;
            break;
        case 'D':
        case 'E':
        case 'Q':
        case 'X':
        case 'Z':
        case 'N':
        case 'F': line.kind = kind; break;
        default: break;
        }
        // A receipt without one of its lines would print as if it were whole.
        if (!fits) return refused(JobRefusal::BadLine, l.number);
        if (positioned) line.kind = kind;
        if (positioned && ++positions > kJobPositions) return refused(JobRefusal::TooManyLines, l.number);
        if ((kind == 'G' || kind == 'V') && ++sales > kSalesPerReceipt) return refused(JobRefusal::TooManyLines, l.number);
        if (!positioned && line.kind && ++others > kOtherLinesPerJob)
            return refused(JobRefusal::TooManyLines, l.number);
        const auto bad = [&](int field) { return refused(JobRefusal::BadNumber, l.number, field); };
        for (int n : numbers) {
            const std::optional<double> value = ReadNumber(GetField(l.text, n));
            if (!value) return bad(n);
            line.numbers[static_cast<std::size_t>(n)] = *value;
        }
        if (whole) {
            const std::optional<std::int32_t> value = ReadWholeNumber(GetField(l.text, whole));
            if (!value) return bad(whole);
            line.article = *value;
        }
        if ((kind == 'S' || kind == 'I') && !firstSubtotalOrPayment) firstSubtotalOrPayment = l.number;
        if (positioned) {
            // Values the printer (or the library before it) refuses.
            const double a = line.at(4), b = line.at(5);
            switch (kind) {
            case 'G':
            case 'V':
                if (std::llround(a * 1000.0) <= 0 || a > kMaxQuantity) return bad(4);
                if (std::llround(b * 100.0) <= 0 || b > kMaxAmount) return bad(5);
                if (line.at(6) == 0 && std::fabs(line.at(7)) > kMaxPercent) return bad(7);
                if (line.article < 1 || line.article > kMaxArticle) return bad(8);
                break;
            case 'S':
                if (b == 0 && std::fabs(a) > kMaxPercent) return bad(4);
                break;
            case 'I':
                // An empty amount (0) pays the rest; one that rounds to 0.00 would too.
                if (a < 0 || a > kMaxAmount || (a != 0 && std::llround(a * 100.0) == 0)) return bad(4);
                break;
            default:
                break;
            }
        }
        job.lines.push_back(std::move(line));
    }
    // A subtotal or a payment belongs to a receipt: without a sale line there is none.
    if (firstSubtotalOrPayment && sales == 0) return refused(JobRefusal::BadLine, firstSubtotalOrPayment);
    return job;
}

bool ReadLine(JobPlan& plan, const JobLine& l, JobOutcome& outcome, bool actNow) {
    ProgramState& s = Program;
    const std::string& line = l.text;
    switch (l.kind) {
    case 'G':
    case 'V':
        ReadArticleLine(plan, l, actNow);
        break;
    case 'S': {
        plan.subtotalWanted = true;
        plan.subtotalPrint = GetField(line, 2) == "1";
        plan.subtotalShow = GetField(line, 3) == "1";
        const int p = ++plan.positions;
        plan.subtotalKind = l.at(5);
        plan.subtotalValue = l.at(4);
        plan.subtotalLine = l.number;
        if (actNow) {
            s.PosCount = p;
            s.ItemDiscountKinds[p] = plan.subtotalKind;
            s.ItemPrices[p] = plan.subtotalValue;
        }
        break;
    }
    case 'I': {
        plan.paymentsGiven = true;
        ++plan.positions;
        std::string text = GetField(line, 2);
        if (!Host()->windowsCodePage()) text = Cp1125ToCp1251(text);
        const int k = PayKindIndex(GetField(line, 3));
        plan.payments[k] = {l.number, CutTwoLines(UpperLatin(BlankControls(text)), '\n'), l.at(4)};
        if (actNow) {
            const std::size_t kk = static_cast<std::size_t>(k);
            s.PosCount = plan.positions;
            s.PayTexts[kk] = plan.payments[k].text;
            s.PayAmounts[kk] = plan.payments[k].amount;
        }
        break;
    }
    case 'O':
        ++plan.positions;
        if (actNow) s.PosCount = plan.positions;
        // The job's own cash operation, carried out with the job.
        plan.cashLine = l.number;
        plan.cashAmount = l.at(2);
        break;
    case 'C':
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
