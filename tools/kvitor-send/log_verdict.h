// What the "error.log" that kvitor leaves after a job says: the job's verdict
// for the sales program, and every line in words. Plain C++, the standard
// library only, like kvitor_send.cpp that uses it: copy both into a sales
// program.
//
// A line that this reading does not know makes the verdict NotUnderstood,
// never success and never "send again": a newer kvitor may say more than an
// older reader understands, and a receipt must not print twice.
#pragma once

#include <string>
#include <vector>

namespace kvitor_send {

// What became of the job, as kvitor tells it.
enum class LogVerdict {
    CarriedOut,    // every line went as written (warnings may be shown)
    Partly,        // the receipt printed, a line of the job did not go: never send it again
    NotCarriedOut, // nothing fiscal printed, and the failing line surely did not act: mend, send again
    Uncertain,     // no receipt printed, but the printer may have acted: look at the tape first
    Waiting,       // not over: kvitor keeps the job for the printer or for the operator's answer
    NotUnderstood, // a line this reader does not know, or lines that contradict each other
};

// kvitor-send's exit status.
enum Exit { kDone = 0, kNotDone = 1, kOwnFailure = 2, kNotTaken = 3, kLookAtTape = 4 };
Exit ExitOf(LogVerdict verdict);

// What one line of "error.log" says.
enum class Weight {
    Fine,        // tells of the job or the printer, decides nothing
    Warning,     // the printer wants attention soon (paper nearly out)
    StatusError, // a status bit by which the printer refuses commands
    Failure,     // the job, or a line of it, was not carried out
    Uncertain,   // the printer may have carried the failing command out
    Printed,     // PRINTED: the job's receipt printed
    NotPrinted,  // NOTPRINTED: nothing of the job's receipt is on paper
    Leftover,    // LEFTOVER: the job was never begun
    Waiting,     // the job is not over
    Unknown,     // a line this reader does not know
};

struct LineMeaning {
    Weight weight = Weight::Unknown;
    std::string words;
};

// One line, without its line end: "S2,1=1", "FAILED=3", "0000042" ...
LineMeaning MeaningOf(const std::string& line);

struct ToldLine {
    std::string line;
    const char* tag; // "failed ", "failed?", "warning", "printed", "waiting", "unknown" or blanks
    std::string words;
};

struct LogReading {
    LogVerdict verdict = LogVerdict::NotUnderstood;
    bool warning = false;        // a warning among the lines of a job carried out
    bool awaitsOperator = false; // waiting: for the operator's answer to kvitor's Z report dialog
    std::vector<ToldLine> lines; // the log's lines that are not blank, as told
};

// The whole text of "error.log" (CR LF or LF ends).
LogReading ReadOutcome(const std::string& text);

} // namespace kvitor_send
