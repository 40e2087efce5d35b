#include "job_outcome.h"

namespace kvitor {

std::string OutcomeLines(const JobOutcome& o) {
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
    case JobOutcome::Receipt::Unresolved: lines += "L26=1\r\nWAITING=1\r\n"; break;
    }
    if (o.firstFailure) lines += "FAILED=" + std::to_string(o.firstFailure->line) + "\r\n" + o.firstFailure->why;
    return lines;
}

} // namespace kvitor
