// The fiscal receipt of one job, carried out as a small state machine so
// that it can stop where the printer fell silent and go on, at a later tick
// or after a restart, from what the printer says it holds: whether a receipt
// is open and what is paid on it (76), and its last document's number (113).
// A command that changes the receipt is never repeated blindly after
// silence: a printer that lost its power has forgotten the last SEQ and
// would carry it out a second time.
#pragma once

#include "engine_internal.h"
#include "job.h"
#include "journal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvitor::engine_internal {

// What the printer says of its fiscal transaction (76) and last document (113).
struct PrinterReceiptState {
    bool open = false;
    std::int64_t dueCents = 0;
    std::int64_t paidCents = 0;
};

class ReceiptRun {
public:
    ReceiptRun(JobPlan plan, JobIdentity identity, std::string password);

    // A receipt that a run of an earlier kvitor left at `reached` (the
    // journal's last record of the job): only settled, never begun again.
    static ReceiptRun Interrupted(JobPlan plan, JobIdentity identity, std::string password,
                                  JournalRecord::Kind reached, std::string documentBefore);

    // Carries the receipt on from where it stands. Printed and NotPrinted
    // are final; Unresolved means the printer is silent, or answers and
    // cannot print (`outcome.unresolvedBy`), while a receipt of this job may
    // be open: call again once it answers.
    JobOutcome::Receipt run(JobOutcome& outcome);

    // The job was given up (its file removed while it waited): the receipt
    // is not begun again; an unpaid one is cancelled, one paid into finished
    // as the job says.
    void settleOnly() { settleOnly_ = true; }

    const std::string& documentBefore() const { return documentBefore_; }
    // The receipt waits before a step whose journal record could not be written.
    bool waitsForJournal() const { return journalWait_; }
    JournalRecord::Kind reached() const { return reached_; }

private:
    enum class Step { Start, Open, Sell, Pay, Close, Resolve };
    struct PlannedPayment {
        int kind = 0;
        int line = 0;
        std::string text;
        std::int64_t cents = 0;
    };

    std::optional<JobOutcome::Receipt> start(JobOutcome& outcome);
    std::optional<JobOutcome::Receipt> open(JobOutcome& outcome);
    std::optional<JobOutcome::Receipt> sell(JobOutcome& outcome);
    std::optional<JobOutcome::Receipt> pay(JobOutcome& outcome);
    std::optional<JobOutcome::Receipt> close(JobOutcome& outcome);
    std::optional<JobOutcome::Receipt> resolve(JobOutcome& outcome);
    // A line failed with a receipt of this job open: cancel it, or, once
    // paid into, pay it up and close it.
    std::optional<JobOutcome::Receipt> giveUp(JobOutcome& outcome, LineFailure failure);
    std::optional<JobOutcome::Receipt> silent(int line, int command);
    // The printer refused a command of the open receipt for want of paper
    // (or with its cover open): as after silence, the receipt is resolved
    // from what the printer holds once it can print.
    std::optional<JobOutcome::Receipt> cannotPrint(int line, int command);
    JobOutcome::Receipt runSteps(JobOutcome& outcome);
    void planPayments(std::int64_t totalCents);
    // Appends the journal's record of the step about to be taken; false when
    // it could not be written, and the step is then not taken.
    bool record(JournalRecord::Kind kind);
    int receiptLine() const { return plan_.firstArticleLine(); }

    JobPlan plan_;
    JobIdentity identity_;
    std::string password_; // the operator's, for the article commands
    Step step_ = Step::Start;
    JournalRecord::Kind reached_ = JournalRecord::Kind::Begun;
    std::string documentBefore_;
    std::vector<PlannedPayment> payments_;
    std::size_t paymentsDone_ = 0;
    int restarts_ = 0;
    bool settleOnly_ = false;
    bool journalWait_ = false;
    bool interrupted_ = false; // left by an earlier run: finished as the job says where it can be
    // The command that met silence (or a printer that could not print), told
    // if the receipt cannot be finished as written.
    std::optional<LineFailure> silence_;
};

} // namespace kvitor::engine_internal
