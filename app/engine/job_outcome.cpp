/*
 * Puts a job's outcome into the words of its tellers and reads the journal's words back.
 * FailureLines and FailureSummary word the same LineFailure for the log and the journal, and
 * ParseFailureSummary turns the journal's form into a LineFailure again, so a change to a word in
 * one of them must be matched in the other. VerdictOf boils the whole outcome down to one value,
 * and OutcomeLines builds the log text around FailureLines. Nothing here keeps state between
 * calls.
 */
#include "job_outcome.h"

#include <cstdlib>
#include <vector>

namespace kvitor {
namespace {

struct RefusalName {
    JobRefusal refusal;
    const char* name;
};
// Used in both directions: NameOf writes these names and ParseFailureSummary looks them up, so
// renaming one makes the journal records that hold the old name unreadable.
constexpr RefusalName kRefusalNames[] = {
    {JobRefusal::BadLine, "BADLINE"},   {JobRefusal::BadNumber, "BADNUMBER"}, {JobRefusal::BadText, "BADTEXT"},
    {JobRefusal::TooManyLines, "TOOMANYLINES"}, {JobRefusal::TooLarge, "TOOLARGE"}, {JobRefusal::NoJob, "NOJOB"},
};

const char* NameOf(JobRefusal refusal) {
    for (const RefusalName& r : kRefusalNames)
        if (r.refusal == refusal) return r.name;
    return "BADLINE";
}

// The status bits that a refusal lists: bytes 3 (switches) and 5 (fiscal
// memory state) carry no fault.
template <typename Each>
void ForEachLoggedBit(const std::array<std::uint8_t, 6>& bytes, Each each) {
    for (int k = 0; k < 6; ++k) {
        // Skipped bytes never reach the journal, so a LineFailure read back has zeros in bytes 3
        // and 5.
        if (k == 3 || k == 5) continue;
        for (int b = 0; b < 8; ++b)
            if ((bytes[static_cast<std::size_t>(k)] >> b) & 1) each("S" + std::to_string(k) + "," + std::to_string(b));
    }
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // The added blank closes the last word. Runs of separators give no empty words, and since "="
    // separates too, "STOP=53" and "STOP 53" both become STOP and 53.
    for (char c : std::string(text) + " ") {
        if (c == ' ' || c == '=') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

struct DifferenceName {
    ArticleDifference difference;
    const char* name;
};
// The order here is the order of the words written; reading back accepts them in any order.
constexpr DifferenceName kDifferenceNames[] = {
    {ArticleName, "NAME"}, {ArticleTaxGroup, "TAXGROUP"}, {ArticlePrice, "PRICE"}};

// "102,NAME,TAXGROUP" for the log, "102 NAME TAXGROUP" for the journal.
std::string ArticleWords(const LineFailure& f, char separator) {
    std::string words = std::to_string(f.article);
    for (const DifferenceName& d : kDifferenceNames)
        if (f.articleDiffers & d.difference) words += separator + std::string(d.name);
    return words;
}

bool Digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

std::string FailureLines(const LineFailure& f) {
    switch (f.kind) {
    case FailureKind::NoAnswer: {
        std::string lines;
        // With only bit 26 set and command 53 this gives "L26=1" and "STOP=53"; with none of the
        // three bits set, the STOP line stands alone.
        for (int bit = 24; bit <= 26; ++bit)
            if (f.linkBits & (1u << bit)) lines += "L" + std::to_string(bit) + "=1\r\n";
        return lines + "STOP=" + std::to_string(f.command) + "\r\n";
    }
    case FailureKind::PrinterRefused: {
        std::string lines;
        // The command is not told here, only in the journal's summary. Status bytes without a
        // listed bit give an empty text.
        ForEachLoggedBit(f.statusBytes, [&](const std::string& bit) { lines += bit + "=1\r\n"; });
        return lines;
    }
    case FailureKind::NotSent: return "REFUSED=" + std::to_string(f.command) + "\r\n";
    case FailureKind::NoPort: return "NOPORT=" + std::to_string(f.port) + "\r\n";
    case FailureKind::JobRefused:
        switch (f.refusal) {
        case JobRefusal::BadNumber:
        case JobRefusal::BadText:
            return std::string(NameOf(f.refusal)) + "=" + std::to_string(f.line) + "," + std::to_string(f.field) + "\r\n";
        case JobRefusal::TooLarge: return "TOOLARGE=" + std::to_string(f.field) + "\r\n";
        case JobRefusal::NoJob: return "NOJOB=1\r\n";
        case JobRefusal::BadLine:
        case JobRefusal::TooManyLines: return std::string(NameOf(f.refusal)) + "=" + std::to_string(f.line) + "\r\n";
        }
        return "";
    case FailureKind::OperatorDeclined: return "DECLINED=1\r\n";
    case FailureKind::Unfinished: return "UNFINISHED=1\r\n";
    case FailureKind::ArticleDiffers: return "ARTICLE=" + ArticleWords(f, ',') + "\r\n";
    case FailureKind::FileChanged: return "CHANGED=1\r\n";
    }
    return "";
}

std::string FailureSummary(const LineFailure& f) {
    std::string words;
    switch (f.kind) {
    case FailureKind::NoAnswer:
        for (int bit = 24; bit <= 26; ++bit)
            if (f.linkBits & (1u << bit)) words += "L" + std::to_string(bit) + " ";
        return words + "STOP " + std::to_string(f.command);
    case FailureKind::PrinterRefused:
        ForEachLoggedBit(f.statusBytes, [&](const std::string& bit) { words += (words.empty() ? "" : " ") + bit; });
        // A lone "S" keeps the summary recognizable when no listed bit is set: command 52 then
        // gives "S CMD 52", which is still read back as PrinterRefused.
        if (words.empty()) words = "S";
        return f.command ? words + " CMD " + std::to_string(f.command) : words;
    case FailureKind::NotSent: return "REFUSED " + std::to_string(f.command);
    case FailureKind::NoPort: return "NOPORT " + std::to_string(f.port);
    case FailureKind::JobRefused:
        words = NameOf(f.refusal);
        if (f.refusal == JobRefusal::BadNumber || f.refusal == JobRefusal::BadText || f.refusal == JobRefusal::TooLarge)
            words += " " + std::to_string(f.field);
        return words;
    case FailureKind::OperatorDeclined: return "DECLINED";
    case FailureKind::Unfinished: return "UNFINISHED";
    case FailureKind::ArticleDiffers: return "ARTICLE " + ArticleWords(f, ' ');
    case FailureKind::FileChanged: return "CHANGED";
    }
    return "";
}

// The first word decides the kind, and the order of the tests matters: whole names come first, and
// the test for a leading "S" comes last because it would also take "STOP". Empty text or an
// unknown first word gives nothing.
std::optional<LineFailure> ParseFailureSummary(int line, std::string_view summary) {
    const std::vector<std::string> w = Words(summary);
    if (w.empty()) return std::nullopt;
    LineFailure f;
    f.line = line;
    // A word that is absent or not made of digits alone counts as 0, so a shortened record still
    // yields its kind.
    const auto number = [&](std::size_t i) { return i < w.size() && Digits(w[i]) ? std::atoi(w[i].c_str()) : 0; };
    if (w[0] == "REFUSED") {
        f.kind = FailureKind::NotSent;
        f.command = number(1);
        return f;
    }
    if (w[0] == "NOPORT") {
        f.kind = FailureKind::NoPort;
        f.port = number(1);
        return f;
    }
    if (w[0] == "DECLINED") {
        f.kind = FailureKind::OperatorDeclined;
        return f;
    }
    if (w[0] == "UNFINISHED") {
        f.kind = FailureKind::Unfinished;
        return f;
    }
    if (w[0] == "ARTICLE") {
        f.kind = FailureKind::ArticleDiffers;
        f.article = number(1);
        // Unknown words are passed over. "ARTICLE 102 NAME PRICE" gives article 102 and the bits 1
        // and 4, together 5.
        for (std::size_t i = 2; i < w.size(); ++i)
            for (const DifferenceName& d : kDifferenceNames)
                if (w[i] == d.name) f.articleDiffers |= d.difference;
        return f;
    }
    if (w[0] == "CHANGED") {
        f.kind = FailureKind::FileChanged;
        return f;
    }
    for (const RefusalName& r : kRefusalNames) {
        if (w[0] != r.name) continue;
        f.kind = FailureKind::JobRefused;
        f.refusal = r.refusal;
        f.field = number(1);
        return f;
    }
    // A summary without link bits starts with STOP itself, so both beginnings lead here.
    if ((w[0].size() == 3 && w[0][0] == 'L') || w[0] == "STOP") {
        f.kind = FailureKind::NoAnswer;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i] == "L24") f.linkBits |= 1u << 24;
            if (w[i] == "L25") f.linkBits |= 1u << 25;
            if (w[i] == "L26") f.linkBits |= 1u << 26;
            if (w[i] == "STOP") f.command = number(i + 1);
        }
        return f;
    }
    if (w[0][0] == 'S') {
        f.kind = FailureKind::PrinterRefused;
        // The loop stops one word early because CMD needs a number after it. Without CMD the
        // command stays 0.
        for (std::size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i] == "CMD") f.command = number(i + 1);
        for (const std::string& bit : w) {
            const auto comma = bit.find(',');
            if (bit.size() < 4 || bit[0] != 'S' || comma == std::string::npos) continue;
            const int k = std::atoi(bit.substr(1, comma - 1).c_str());
            const int b = std::atoi(bit.substr(comma + 1).c_str());
            // "S1,1" gives k = 1 and b = 1 and sets 0x02 in byte 1. The range check keeps a
            // damaged record from writing outside the six bytes.
            if (k >= 0 && k < 6 && b >= 0 && b < 8)
                f.statusBytes[static_cast<std::size_t>(k)] |= static_cast<std::uint8_t>(1u << b);
        }
        return f;
    }
    return std::nullopt;
}

// The order of the tests is the rule: waiting outranks everything, then a printed receipt, then
// the endings that surely printed none. Only what is left is judged by its first failure.
Verdict VerdictOf(const JobOutcome& o) {
    if (!o.known()) return Verdict::Waiting;
    if (o.receipt == JobOutcome::Receipt::Printed) return o.firstFailure ? Verdict::Partly : Verdict::CarriedOut;
    // This comes before the look at uncertain(): a NoAnswer failure with a NotPrinted receipt is
    // NotCarriedOut, while the same failure in a job that asked for no receipt is Uncertain.
    if (o.ending == JobOutcome::Ending::Leftover || o.receipt == JobOutcome::Receipt::NotPrinted)
        return Verdict::NotCarriedOut;
    if (!o.firstFailure) return Verdict::CarriedOut;
    return o.firstFailure->uncertain() ? Verdict::Uncertain : Verdict::NotCarriedOut;
}

const char* VerdictName(Verdict v) {
    switch (v) {
    case Verdict::CarriedOut: return "carried_out";
    case Verdict::Partly: return "partly";
    case Verdict::NotCarriedOut: return "not_carried_out";
    case Verdict::Uncertain: return "uncertain";
    case Verdict::Waiting: return "waiting";
    }
    // A value outside the enumeration is told as uncertain, never as success.
    return "uncertain";
}

std::string OutcomeLines(const JobOutcome& o) {
    if (o.firstFailure && o.firstFailure->kind == FailureKind::JobRefused) return FailureLines(*o.firstFailure);
    std::string lines;
    switch (o.ending) {
    case JobOutcome::Ending::Ran: break;
    case JobOutcome::Ending::Abandoned: lines += "ABANDONED=1\r\n"; break;
    case JobOutcome::Ending::Interrupted: lines += "INTERRUPTED=1\r\n"; break;
    case JobOutcome::Ending::Leftover: lines += "LEFTOVER=1\r\n"; break;
    }
    switch (o.receipt) {
    case JobOutcome::Receipt::None: break;
    case JobOutcome::Receipt::Printed: lines += "PRINTED=" + o.receiptNumber + "\r\n"; break;
    case JobOutcome::Receipt::NotPrinted: lines += "NOTPRINTED=1\r\n"; break;
    // A silent printer has no unresolvedBy and is told as "L26=1". One that refused with bit 1 of
    // byte 1 gives "S1,1=1" instead, and "WAITING=1" follows in both cases.
    case JobOutcome::Receipt::Unresolved:
        // Waiting for the journal, the printer may well answer. A printer that
        // answers and cannot print is told by its status lines, not as silent.
        if (!o.awaitingJournal)
            lines += (o.unresolvedBy ? FailureLines(*o.unresolvedBy) : std::string("L26=1\r\n")) + "WAITING=1\r\n";
        break;
    }
    if (o.awaitingOperator) lines += "OPERATOR=1\r\n";
    if (o.awaitingJournal) lines += "JOURNALFAILED=1\r\n";
    if (o.firstFailure) lines += "FAILED=" + std::to_string(o.firstFailure->line) + "\r\n" + FailureLines(*o.firstFailure);
    return lines;
}

} // namespace kvitor
