// The two jobs of every sweep case: the receipt that the fault strikes, and
// the sales program's next job after it; and which of them a receipt on the
// tape belongs to.
#pragma once

#include "job_model.h"
#include "tape.h"

#include <string>

namespace sweep {

// Two articles (one with a discount), a printed subtotal, a part paid by
// card and the rest in cash.
soak::SoakJob receiptJob();
// One article paid in cash.
soak::SoakJob nextJob();
// The articles of both at other prices, paid in cash: run first with FAST=1,
// so that kvitor knows the printer's records of them (as after a shop's
// earlier sales) and the struck job reprices them without reading them.
soak::SoakJob warmUpJob();

enum class Owner { Receipt, Next, None };
// By the names of the articles sold on it.
Owner ownerOf(const fpsim::TapeDocument& document);

// What "error.log" tells the sales program of a receipt job, by the README's
// rule: PRINTED=<number> is on paper, NOTPRINTED, BADNUMBER, BADLINE,
// TOOMANYLINES, NOJOB or LEFTOVER did not go through, WAITING is not over.
// A log without these outcome lines is read by the older lines (an S0, S1 or
// S2 bit, L2x, STOP, NOPORT) as errorLogTellsFailure does.
struct Told {
    bool failure = false;
    bool waiting = false;
    bool printedClaimed = false;
    long printedNumber = 0; // of PRINTED=<number>
};
Told readTold(const std::string& errorLog);

} // namespace sweep
