// Jobs that come by another way than the data file (the HTTP interface):
// carried out by the same engine, on the GUI thread, between two ticks.
#pragma once

#include <optional>
#include <string>

namespace kvitor {

struct SubmittedJobResult {
    std::string log;                   // what "error.log" would hold after the job (CR LF lines)
    std::optional<long> receiptNumber; // asked of the printer after a receipt that printed
};

// Carries out a job given as a data file's bytes, exactly as the tick does
// with a job file, and returns what the file's sales program would have read
// in "error.log" — which itself is left untouched. askReceiptNumber: ask the
// printer for the last receipt's number afterwards. Runs the pending service
// operations first, as a tick would. The caller makes sure the program polls
// (the printer answered at start-up and nothing halted it).
SubmittedJobResult RunSubmittedJob(const std::string& bytes, bool askReceiptNumber);

} // namespace kvitor
