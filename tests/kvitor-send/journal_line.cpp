// The record kvitor's journal holds for a job file, written by the engine's
// own code: a stand-in for kvitor (outcomes_test.sh) appends it to
// "kvitor.journal" as the real one does.
//
//     journal_line DATAFILE RECORD [RECEIPT [FAILURE [ENDING]]]
//
// RECORD is BEGUN, PRINTED, NOTPRINTED, DONE, FAILED or LEFTOVER; FAILURE as
// the journal has it ("3:L26 STOP 106"). The line goes to stdout with CR LF.
#include "job.h"
#include "journal.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: journal_line DATAFILE RECORD [RECEIPT [FAILURE [ENDING]]]\n");
        return 2;
    }
    const std::optional<kvitor::Job> job = kvitor::ReadJob(argv[1]);
    if (!job) {
        std::fprintf(stderr, "journal_line: cannot read %s\n", argv[1]);
        return 1;
    }
    // The kinds in the journal's own order, as JournalKindName names them.
    std::optional<kvitor::JournalRecord::Kind> kind;
    for (int k = 0; k <= static_cast<int>(kvitor::JournalRecord::Kind::Leftover); ++k)
        if (std::string(kvitor::JournalKindName(static_cast<kvitor::JournalRecord::Kind>(k))) == argv[2])
            kind = static_cast<kvitor::JournalRecord::Kind>(k);
    if (!kind) {
        std::fprintf(stderr, "journal_line: no record %s\n", argv[2]);
        return 2;
    }
    kvitor::JournalRecord r;
    r.time = "2026-12-25 10:00:00";
    r.kind = *kind;
    r.receiptNumber = argc > 3 ? argv[3] : "";
    r.failure = argc > 4 ? argv[4] : "";
    r.ending = argc > 5 ? argv[5] : "";
    r.identity = job->identity;
    std::fputs(kvitor::FormatJournalRecord(r).c_str(), stdout);
    return 0;
}
