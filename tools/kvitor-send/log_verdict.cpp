#include "log_verdict.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <utility>

namespace kvitor_send {
namespace {

// The printer's status bits that kvitor logs (status bytes 0, 1, 2 and 4).
// Bits that stop a command are errors; the rest tell of the printer's state.
LineMeaning StatusBitMeaning(int byte, int bit)
{
    struct Row {
        int byte, bit;
        Weight weight;
        const char* words;
    };
    static const Row rows[] = {
        {0, 0, Weight::StatusError, "syntax error in the data sent to the printer"},
        {0, 1, Weight::StatusError, "the printer does not know the command"},
        {0, 2, Weight::Warning, "the printer's clock is not set"},
        {0, 3, Weight::Warning, "the customer display is not connected"},
        {0, 4, Weight::StatusError, "printing mechanism fault"},
        {0, 5, Weight::StatusError, "general error (one of the errors of this reply)"},
        {0, 6, Weight::Warning, "journal error"},
        {1, 0, Weight::StatusError, "a sum would overflow; the command changed nothing"},
        {1, 1, Weight::StatusError, "the command is not allowed in the printer's present mode"},
        {1, 2, Weight::StatusError, "the printer's working memory was cleared"},
        {1, 3, Weight::Warning, "the printer's memory backup battery is low"},
        {1, 4, Weight::StatusError, "the printer's working memory failed at power-on"},
        {1, 5, Weight::StatusError, "the printer's cover is open"},
        {2, 0, Weight::StatusError, "out of paper"},
        {2, 1, Weight::Warning, "paper nearly finished: change the roll soon"},
        {2, 2, Weight::Warning, "journal paper finished"},
        {2, 3, Weight::StatusError, "a fiscal receipt is still open on the printer"},
        {2, 4, Weight::Warning, "journal paper nearly finished"},
        {2, 5, Weight::StatusError, "a non-fiscal receipt is still open on the printer"},
        {4, 0, Weight::StatusError, "error writing the fiscal memory"},
        {4, 1, Weight::Fine, "tax number programmed (normal)"},
        {4, 2, Weight::Fine, "serial number programmed (normal)"},
        {4, 3, Weight::Warning, "room for at most 50 more records in the fiscal memory"},
        {4, 4, Weight::StatusError, "the fiscal memory is full"},
        {4, 5, Weight::StatusError, "fiscal memory error"},
    };
    for (const Row& r : rows)
        if (r.byte == byte && r.bit == bit)
            return {r.weight, r.words};
    return {Weight::Unknown, "a status bit this kvitor-send does not know"};
}

bool AllDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string Trim(std::string s)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back())))
        s.pop_back();
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    return s;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

const char* TagOf(Weight weight, LogVerdict verdict)
{
    switch (weight) {
    case Weight::Fine: return "       ";
    case Weight::Warning: return "warning";
    // After a receipt printed whole, an error bit is the printer's state now
    // (out of paper at its end), not a line of the job that failed.
    case Weight::StatusError: return verdict == LogVerdict::CarriedOut ? "warning" : "failed ";
    case Weight::Failure:
    case Weight::NotPrinted:
    case Weight::Leftover: return "failed ";
    case Weight::Uncertain: return "failed?";
    case Weight::Printed: return "printed";
    case Weight::Waiting: return "waiting";
    case Weight::Unknown: return "unknown";
    }
    return "unknown";
}

} // namespace

Exit ExitOf(LogVerdict verdict)
{
    switch (verdict) {
    case LogVerdict::CarriedOut: return kDone;
    case LogVerdict::NotCarriedOut: return kNotDone;
    case LogVerdict::Waiting: return kNotTaken;
    case LogVerdict::Partly:
    case LogVerdict::Uncertain:
    case LogVerdict::NotUnderstood: return kLookAtTape;
    }
    return kLookAtTape;
}

LineMeaning MeaningOf(const std::string& line)
{
    int byte = -1, bit = -1;
    char tail = 0;
    if (std::sscanf(line.c_str(), "S%d,%d=1%c", &byte, &bit, &tail) == 2)
        return StatusBitMeaning(byte, bit);
    if (AllDigits(line))
        return {Weight::Fine, "the number of the printer's last receipt"};
    const std::string key = line.substr(0, line.find('='));
    struct Row {
        const char* key;
        Weight weight;
        const char* words;
    };
    static const Row rows[] = {
        // What became of the job; they decide over the lines below, which tell why.
        {"PRINTED", Weight::Printed, "the job's receipt printed, with this number"},
        {"NOTPRINTED", Weight::NotPrinted, "the job's receipt was not printed (never opened, or cancelled)"},
        {"LEFTOVER", Weight::Leftover, "a job that waited from before kvitor started: not carried out"},
        {"WAITING", Weight::Waiting, "the printer stopped answering, or cannot print (the S lines say why); kvitor keeps the job until it can"},
        {"OPERATOR", Weight::Waiting, "the job's Z report waits for the operator's answer in kvitor's dialog"},
        {"JOURNALFAILED", Weight::Waiting, "kvitor cannot write its journal (a full disk?); the job waits before its next step"},
        {"LOGFAILED", Weight::Waiting, "kvitor could not write its log (a full disk?); the job waits for it"},
        {"FAILED", Weight::Failure, "this line of the job failed; the lines below say why"},
        {"INTERRUPTED", Weight::Fine, "kvitor was stopped during the job and settled it when it started again"},
        {"ABANDONED", Weight::Fine, "the job file was removed while it waited; kvitor settled what was begun"},
        // Why a line failed.
        {"L24", Weight::Uncertain, "the printer's reply came with wrong check characters"},
        {"L25", Weight::Uncertain, "the printer answered NAK"},
        {"L26", Weight::Uncertain, "the printer did not answer"},
        {"STOP", Weight::Uncertain, "this command still failed after two repeats; the job sent nothing more"},
        {"UNFINISHED", Weight::Uncertain, "kvitor stopped during this line, not carried out again: it may have acted"},
        {"NOPORT", Weight::Failure, "kvitor could not open this serial port; nothing of the job was sent"},
        {"REFUSED", Weight::Failure, "the command with this code was refused (its data, or an article not taken)"},
        {"CHANGED", Weight::Failure, "the job file was written further while its job ran: this line and the ones after it were not carried out"},
        {"DECLINED", Weight::Failure, "the operator declined the job's Z report in kvitor's dialog: not printed"},
        {"ARTICLE", Weight::Failure, "this article number stands for another product (what differs follows); not printed"},
        // The job refused whole, before anything was sent.
        {"BADNUMBER", Weight::Failure, "refused before anything was done: a malformed number (line,field)"},
        {"BADTEXT", Weight::Failure, "refused before anything was done: a text the printer's code page 1251 cannot carry (line,field)"},
        {"BADLINE", Weight::Failure, "refused before anything was done: this line has the wrong number of fields"},
        {"TOOMANYLINES", Weight::Failure, "refused before anything was done: this line is the 100th sale (a receipt takes 99), the 1001st G, V, S, I or O line, or the 201st of the other kinds"},
        {"TOOLARGE", Weight::Failure, "refused: the job file is larger than kvitor takes"},
        {"NOJOB", Weight::Failure, "the file held no line kvitor knows; nothing was done"},
        {"NOTDELETED", Weight::Warning, "kvitor could not delete the data file; it deletes it later"},
    };
    for (const Row& r : rows)
        if (key == r.key)
            return {r.weight, r.words};
    return {Weight::Unknown, "a line this kvitor-send does not know"};
}

// The same order as kvitor's own verdict: a job not over waits; a printed
// receipt is never told as not carried out; a receipt not printed (or a job
// never begun) makes the job one to send again; otherwise the failing line
// decides, by whether the printer may have carried it out. A log without
// the outcome lines (the last command's lines, or an older kvitor's) is read
// by the same rules.
LogReading ReadOutcome(const std::string& text)
{
    LogReading reading;
    std::vector<std::pair<std::string, LineMeaning>> meanings;
    bool unknown = false, printed = false, notPrinted = false, leftover = false, waiting = false, failure = false,
         uncertain = false, statusError = false, warning = false;
    for (const std::string& line : Lines(text)) {
        const LineMeaning m = MeaningOf(line);
        unknown |= m.weight == Weight::Unknown;
        printed |= m.weight == Weight::Printed;
        notPrinted |= m.weight == Weight::NotPrinted;
        leftover |= m.weight == Weight::Leftover;
        waiting |= m.weight == Weight::Waiting;
        failure |= m.weight == Weight::Failure;
        uncertain |= m.weight == Weight::Uncertain;
        statusError |= m.weight == Weight::StatusError;
        warning |= m.weight == Weight::Warning;
        reading.awaitsOperator |= line.rfind("OPERATOR=", 0) == 0;
        meanings.emplace_back(line, m);
    }
    LogVerdict& v = reading.verdict;
    if (unknown || (printed && notPrinted))
        v = LogVerdict::NotUnderstood;
    else if (waiting)
        v = LogVerdict::Waiting;
    else if (printed)
        // A line that failed after the receipt comes with FAILED; error bits
        // alone are the printer's status after it.
        v = failure || uncertain ? LogVerdict::Partly : LogVerdict::CarriedOut;
    else if (notPrinted || leftover)
        v = LogVerdict::NotCarriedOut;
    else if (uncertain)
        v = LogVerdict::Uncertain;
    else if (failure)
        v = LogVerdict::NotCarriedOut;
    else
        // kvitor tells every line that failed with FAILED (or a refusal line):
        // error bits alone are the printer's state after a job that went, as
        // after a printed receipt.
        v = LogVerdict::CarriedOut;
    reading.warning = v == LogVerdict::CarriedOut && (warning || statusError);
    for (const auto& [line, m] : meanings)
        reading.lines.push_back({line, TagOf(m.weight, v), m.words});
    return reading;
}

} // namespace kvitor_send
