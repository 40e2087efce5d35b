// How a job ended, as the sales program is told it in "error.log" and as
// the journal keeps it.
#pragma once

#include <optional>
#include <string>

namespace kvitor {

// The first line of a job that could not be carried out, and why.
struct LineFailure {
    int line = 0;        // the data file's line number (every line end counts)
    std::string why;     // the failing command's own lines: "S1,1=1\r\n", "L26=1\r\nSTOP=53\r\n", "REFUSED=52\r\n"
    std::string summary; // the same in one word for the journal: "S1,1", "L26", "REFUSED52"
};

struct JobOutcome {
    // What became of the job's receipt.
    enum class Receipt {
        None,       // the job asked for no receipt
        Printed,    // printed once, with every line; `receiptNumber` is its number
        NotPrinted, // nothing of it is on paper, or it was cancelled on the printer
        Unresolved, // the printer fell silent while it was open: the job waits
    };
    Receipt receipt = Receipt::None;
    std::string receiptNumber;               // the printer's document number, when printed
    std::optional<LineFailure> firstFailure; // the first line that failed, if any
    // How the job came to its end, when not by an ordinary run.
    enum class Ending { Ran, Abandoned, Interrupted, Leftover };
    Ending ending = Ending::Ran;

    bool carriedOut() const {
        return !firstFailure && (receipt == Receipt::None || receipt == Receipt::Printed) && ending == Ending::Ran;
    }
    bool known() const { return receipt != Receipt::Unresolved; }
    // Records the failure unless an earlier line already failed.
    void fail(LineFailure failure) {
        if (!firstFailure) firstFailure = std::move(failure);
    }
};

// The outcome lines of "error.log" (CR LF ends), without the lines that the
// last command of the job left there.
std::string OutcomeLines(const JobOutcome& outcome);

} // namespace kvitor
