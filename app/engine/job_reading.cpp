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

void ReadArticleLine(Job& job, const std::string& line) {
    ProgramState& s = Program;
    const bool windows = Host()->windowsCodePage();
    const int p = ++s.PosCount;
    job.articlePositions.push_back(p);

    std::string name = GetField(line, 3);
    if (!windows) name = Cp1125ToCp1251(name);
    name = BlankControls(name);
    if (!name.empty()) {
        if (GetField(line, 1) == "G") job.saleMarker = true;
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
}

int PayKindIndex(const std::string& kind) {
    if (kind == "D") return PayD;
    if (kind == "C") return PayC;
    if (kind == "N") return PayN;
    return PayP;
}

void ShowOnDisplay(const std::string& line) {
    std::string text = GetField(line, 2);
    // The display map takes code page 1251: a DOS text is brought there first.
    if (!Host()->windowsCodePage()) text = Cp1251ToDisplay(Cp1125ToCp1251(text));
    text = UpperLatin(BlankControls(text.substr(0, kDisplayMax)));
    LinkGroup link;
    Send([] { ClearDisplay(nullptr, Cb(), 0); });
    Send([&] { DisplayFreeText(nullptr, Cb(), 0, text.c_str()); });
}

} // namespace

// The checks of a job before anything of it is carried out: a fiscal receipt
// cannot be taken back, so a job that would print a wrong one is refused.
std::optional<std::string> RefuseJob(const std::vector<DataFileLine>& lines) {
    int positions = 0;
    for (const DataFileLine& l : lines) {
        const int semis = CountSemicolons(l.text);
        std::vector<int> numbers;
        int whole = 0;
        bool positioned = false;
        switch (KindOf(l.text)) {
        case 'G':
        case 'V':
            if (semis >= 5) positioned = true, numbers = {4, 5, 6, 7}, whole = 8;
            break;
        case 'S':
            if (semis <= 5) positioned = true, numbers = {4, 5};
            break;
        case 'I':
            if (semis == 4) positioned = true, numbers = {4};
            break;
        case 'O':
            if (semis == 2) positioned = true, numbers = {2};
            break;
        default:
            break;
        }
        if (positioned && ++positions > kJobPositions) return "TOOMANYLINES=" + std::to_string(l.number) + "\r\n";
        for (int n : numbers)
            if (!ReadNumber(GetField(l.text, n)))
                return "BADNUMBER=" + std::to_string(l.number) + "," + std::to_string(n) + "\r\n";
        if (whole && !ReadWholeNumber(GetField(l.text, whole)))
            return "BADNUMBER=" + std::to_string(l.number) + "," + std::to_string(whole) + "\r\n";
    }
    return std::nullopt;
}

bool ReadLine(Job& job, const std::string& line) {
    ProgramState& s = Program;
    const int semis = CountSemicolons(line);
    switch (KindOf(line)) {
    case 'G':
    case 'V':
        if (semis < 5) return false;
        ReadArticleLine(job, line);
        break;
    case 'S': {
        if (semis > 5) return false;
        job.subtotalWanted = true;
        job.subtotalPrint = GetField(line, 2) == "1";
        job.subtotalShow = GetField(line, 3) == "1";
        const int p = ++s.PosCount;
        s.ItemDiscountKinds[p] = Num(line, 5);
        s.ItemPrices[p] = Num(line, 4);
        job.subtotalPosition = p;
        ++job.countSI;
        break;
    }
    case 'I': {
        if (semis != 4) return false;
        job.paymentsGiven = true;
        ++s.PosCount;
        std::string text = GetField(line, 2);
        if (!Host()->windowsCodePage()) text = Cp1125ToCp1251(text);
        const int k = PayKindIndex(GetField(line, 3));
        s.PayTexts[static_cast<std::size_t>(k)] = CutTwoLines(UpperLatin(BlankControls(text)), '\n');
        s.PayAmounts[static_cast<std::size_t>(k)] = Num(line, 4);
        job.payLetters[k] = kPayKindLetters[k];
        ++job.countSI;
        break;
    }
    case 'O':
        if (semis != 2) return false;
        ++s.PosCount;
        // Kept apart from the job tables until the receipt is done.
        job.cashLine = true;
        job.cashAmount = Num(line, 2);
        s.CashPending = true;
        break;
    case 'C':
        if (semis != 2) return false;
        job.copyWanted = true;
        job.copyCount = GetField(line, 2) == "1" ? '1' : '2';
        break;
    case 'D':
        ShowOnDisplay(line);
        break;
    case 'E':
        job.drawerWanted = true;
        break;
    case 'Q':
        job.lastReceiptWanted = true;
        break;
    case 'X':
        N3Click();
        break;
    case 'Z':
        Z1Click();
        break;
    case 'N':
        N4Click();
        break;
    case 'F':
        N10Click();
        break;
    default:
        return false;
    }
    return true;
}

} // namespace kvitor::engine_internal
