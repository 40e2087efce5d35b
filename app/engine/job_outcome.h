// How a job ended, as one typed value. Every teller of a job's fate reads
// it: "error.log" (OutcomeLines), the journal (FinalRecord and back), the
// HTTP answer, kvitor-send's exit status and the operator's status line all
// derive from it, each in one place, so that they never disagree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvitor {

// Why a line failed, by kind; each kind has its own lines in "error.log".
enum class FailureKind {
    NoAnswer,         // no valid reply through the repeats: L24/L25/L26=1 + STOP=<command>
    PrinterRefused,   // the printer answered with error bits: S<k>,<b>=1
    NotSent,          // the library refused the command's data (or an article the printer did not take): REFUSED=<command>
    NoPort,           // the serial port could not be opened: NOPORT=<port>
    JobRefused,       // the job was refused before anything was sent: BADLINE, BADNUMBER, BADTEXT, TOOMANYLINES, TOOLARGE, NOJOB
    OperatorDeclined, // the operator answered "Ні" to the job's Z report: DECLINED=1
    Unfinished,       // kvitor stopped before this line was known done; it was not carried out after the restart: UNFINISHED=1
    ArticleDiffers,   // the line's article number stands for another product, which kvitor may not reprogram now: ARTICLE=<number>,NAME,TAXGROUP
    FileChanged,      // the job file was written further while its job ran; this line and those after it were not carried out: CHANGED=1
};

// What of an article differs from the product its number stands for: the
// printer's record of it (name, tax group), or an earlier line of the same
// job (name, tax group, price). Bits of LineFailure::articleDiffers.
enum ArticleDifference : std::uint8_t { ArticleName = 1, ArticleTaxGroup = 2, ArticlePrice = 4 };

// Why a job was refused whole before anything of it was sent.
enum class JobRefusal { BadLine, BadNumber, BadText, TooManyLines, TooLarge, NoJob };

// The first line of a job that could not be carried out, and why.
struct LineFailure {
    int line = 0; // the data file's line number (every line end counts); 0: the job as a whole
    FailureKind kind = FailureKind::NoAnswer;
    int command = 0;              // NoAnswer, PrinterRefused, NotSent: the command's code
    std::uint32_t linkBits = 0;   // NoAnswer: the KASALINK_BIT_* link bits (24 to 26) of the last reply
    std::array<std::uint8_t, 6> statusBytes{}; // PrinterRefused: the printer's six status bytes
    int port = 0;                 // NoPort: the port number
    JobRefusal refusal = JobRefusal::BadLine; // JobRefused
    int field = 0;                // JobRefused BADNUMBER, BADTEXT: the field; TOOLARGE: the bytes taken
    int article = 0;              // ArticleDiffers: the article number
    std::uint8_t articleDiffers = 0; // ArticleDiffers: the ArticleDifference bits

    bool operator==(const LineFailure&) const = default;

    // True when the printer may have carried the command out all the same.
    bool uncertain() const { return kind == FailureKind::NoAnswer || kind == FailureKind::Unfinished; }
    bool linkFailure() const { return kind == FailureKind::NoAnswer || kind == FailureKind::NoPort; }
};

// The failing command's own lines of "error.log" (CR LF ends): "S1,1=1",
// "L26=1" "STOP=53", "REFUSED=52", "BADNUMBER=3,5", "ARTICLE=102,NAME,TAXGROUP" ...
std::string FailureLines(const LineFailure& failure);
// The same in a few words without ";" for the journal: "S1,1 CMD 52",
// "L26 STOP 53", "REFUSED 52", "BADNUMBER 5", "ARTICLE 102 NAME" ... and back (also the words
// of older journals, which had no CMD).
std::string FailureSummary(const LineFailure& failure);
std::optional<LineFailure> ParseFailureSummary(int line, std::string_view summary);

struct JobOutcome {
    // What became of the job's receipt.
    enum class Receipt {
        None,       // the job asked for no receipt
        Printed,    // printed once, with every line; `receiptNumber` is its number
        NotPrinted, // nothing of it is on paper, or it was cancelled on the printer
        Unresolved, // the printer fell silent, or cannot print, while it may be open: the job waits
    };
    Receipt receipt = Receipt::None;
    std::string receiptNumber;               // the printer's document number, when printed
    std::optional<LineFailure> firstFailure; // the first line that failed, if any
    // What keeps an Unresolved receipt waiting: the printer's refusal (its
    // status: out of paper, cover open) when it answers and cannot print;
    // none when it is silent.
    std::optional<LineFailure> unresolvedBy;
    // How the job came to its end, when not by an ordinary run.
    enum class Ending { Ran, Abandoned, Interrupted, Leftover };
    Ending ending = Ending::Ran;
    // The job's Z report waits for the operator's answer in the dialog.
    bool awaitingOperator = false;
    // The job waits before a step whose journal record kvitor could not
    // write (a full disk, no right): nothing of that step has been done.
    bool awaitingJournal = false;

    bool operator==(const JobOutcome&) const = default;

    bool known() const { return receipt != Receipt::Unresolved && !awaitingOperator && !awaitingJournal; }
    // Records the failure unless an earlier line already failed.
    void fail(LineFailure failure) {
        if (!firstFailure) firstFailure = std::move(failure);
    }
};

// What a job's outcome comes to for the sales program: the one verdict that
// every teller words in its own way.
enum class Verdict {
    CarriedOut,    // every line went as written
    Partly,        // the receipt printed, a line of the job did not go: never send it again
    NotCarriedOut, // nothing fiscal printed, and the failing line surely did not act: mend, send again
    Uncertain,     // no receipt printed, but the printer may have carried the failing line out: look at the tape
    Waiting,       // not over: the job waits for the printer, the operator or its journal
};
Verdict VerdictOf(const JobOutcome& outcome);
// The verdict as the HTTP answer names it: "carried_out", "partly", ...
const char* VerdictName(Verdict verdict);

// The outcome lines of "error.log" (CR LF ends), without the lines that the
// last command of the job left there. A job refused before anything was
// sent is told by its refusal line alone.
std::string OutcomeLines(const JobOutcome& outcome);

} // namespace kvitor
