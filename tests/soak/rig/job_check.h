// Judges each job by what the virtual printer carried out while it ran.
//
// Every job has a window of printer events: from the moment its file was
// put in place until kvitor had deleted it (and, for an O line, until the
// cash operation of the next tick). The ledger follows the receipts across
// windows: a receipt belongs to the job in whose window it was opened, so a
// receipt left open by a failed job and closed by the next job's clean-up is
// still seen as that job's.
#pragma once

#include "event_log.h"
#include "job_model.h"

#include <map>
#include <string>
#include <vector>

namespace soak {

enum class Verdict {
    Correct,         // everything asked for carried out exactly once, the receipt as asked
    FailedWithLine,  // not (fully) carried out, and error.log says so
    PrintedTwice,    // a receipt, copy, report or cash operation carried out more than once
    LostSilently,    // not carried out, and error.log shows nothing wrong
    WrongSilently,   // a receipt printed other than asked, and error.log shows nothing wrong
    ToldWrongly,     // carried out exactly as asked, and error.log reads as a failure
};
const char* verdictName(Verdict v);

// What a sales program is left with after a job, judged by what the printer
// issued (receipts closed, not cancelled) and what the program was told
// (the job file removed, and error.log then).
enum class Outcome {
    PrintedOnceAndTold,  // one complete receipt, the file removed, error.log reads as success
    NotPrintedAndTold,   // no receipt issued, the file removed, error.log tells the failure
    PrintedTwice,        // two receipts or more issued for the job
    LostUnsaid,          // no receipt issued, and nothing says so (or the file was never removed)
    ToldWrongly,         // a receipt issued but told failed or never told, or a receipt missing a line
};
const char* outcomeName(Outcome o);
// Order of gravity, for a case of several jobs: the gravest counts.
int outcomeGravity(Outcome o);

struct PrintedJob {
    int complete = 0;   // issued receipts exactly as the job asked
    int incomplete = 0; // issued receipts of the job that differ (a line missing, another payment)
};
Outcome classifyOutcome(const PrintedJob& printed, bool fileRemoved, bool toldFailure);

// True when error.log holds a line that tells the sales program something
// went wrong: a link failure, a refused job, or a printer error bit.
bool errorLogTellsFailure(const std::string& errorLog);
// True when error.log names the job's receipt as printed (PRINTED=<number>):
// the sales program never prints it again, even when a later line of the job
// failed (the job was partly carried out).
bool errorLogTellsPrinted(const std::string& errorLog);

// Carried out: the printer executed it (its reply may have been lost) and
// did not refuse it.
bool carriedOut(const fpsim::Event& e);

struct Judgement {
    Verdict verdict = Verdict::Correct;
    std::string why; // what differed, for the report
};

class Ledger {
public:
    // The job's window of events and the error.log it left behind.
    Judgement judge(const SoakJob& job, const std::vector<fpsim::Event>& window, const std::string& errorLog);

    // Receipts of earlier jobs that a later job's clean-up closed.
    int completedLater() const { return completedLater_; }

private:
    struct OpenReceipt {
        int owner = -1;
        int cmd = 0;
        std::vector<std::string> sales, subtotals, subtotalReplies, texts, payments;
    };
    struct ClosedReceipt {
        OpenReceipt receipt;
        int closedBy = -1;
    };
    bool open_ = false;
    OpenReceipt current_;
    std::map<int, std::vector<ClosedReceipt>> closed_; // by owner
    int completedLater_ = 0;
};

} // namespace soak
