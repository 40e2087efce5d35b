// What the engine's files share: the sending of printer commands with their
// repeat policy and their results, the plan a job's lines make, and the
// steps the tick, the receipt and the service operations call in one another.
#pragma once

#include "data_file.h"
#include "engine.h"
#include "engine_steps.h"
#include "job_outcome.h"
#include "program_state.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvitor::engine_internal {

// One operation (a tick, or a tray handler): it stops sending once the
// printer stays silent or garbled through the repeats.
class Operation {
public:
    Operation();
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
};

// Lets the operation send again after an earlier part of it stopped.
void ResumeSending();
bool SendingStopped();
// The outcome observers, copied under their lock (they may be added and
// removed from any thread while a job is told).
std::vector<std::pair<int, OutcomeObserver>> Observers();

// 1 inside an operation of its own (a tray menu item), 2 or more inside a
// tick (an X line of a job, the pending operations).
int OperationDepth();

// Collects the replies of one operator's operation while it lives and tells
// the host its outcome at the end (when `tell`).
class OutcomeCollector {
public:
    OutcomeCollector(ServiceOperation operation, bool tell);
    ~OutcomeCollector();
    OutcomeCollector(const OutcomeCollector&) = delete;
    OutcomeCollector& operator=(const OutcomeCollector&) = delete;

private:
    OperationOutcome outcome_;
    OperationOutcome* outer_;
    bool tell_;
};
// Notes what became of one command for the collector, if one collects.
void NoteNotSent();
void NoteNoLink();
void NoteAnswered();

// A printer's reply as a value: its command, the printer's status as known
// after it (a reply with a link bit leaves the status the printer last
// vouched for), and its text and fields.
struct Reply {
    std::int32_t command = 0;
    std::uint32_t statusWord = 0;
    std::array<std::uint8_t, 6> statusBytes{};
    std::string text;
    std::vector<std::string> fields;

    bool statusBit(int byte, int bit) const { return (statusBytes[static_cast<std::size_t>(byte)] >> bit) & 1; }
    // The text's comma-separated parts (76's "1,2,2500,0" ...), an empty text one empty part.
    std::vector<std::string> textParts() const;
};

// What became of one printer command.
enum class CommandResult {
    Done,     // the printer carried it out
    Refused,  // the printer answered and refused it (an error bit in its status)
    NotSent,  // the library refused its data, or the link could not be opened
    NoAnswer, // no valid answer through the repeats, or the operation had stopped
              // sending after such a command: whether it was carried out is unknown
};

// How a command is repeated after a failed exchange. A damaged reply or a NAK
// comes from a printer that keeps its memory of the last SEQ, so the same SEQ
// is safe. After silence the printer may have lost its power and that memory:
// a command that changes the receipt is then not repeated blindly; the
// receipt's state is read instead.
enum class Repeat { AlwaysSameSeq, NotAfterSilence };

// A command's result with its last reply; `delivered` is false when nothing
// was delivered (the reply is then empty, or, when an earlier command had
// stopped the sending, that command's reply).
struct Sent {
    CommandResult result = CommandResult::NotSent;
    bool delivered = false;
    Reply reply;
    operator CommandResult() const { return result; }
};

// Repeats the last command while its reply has a link bit; `repliesBefore`
// is the reply count before the command went out.
CommandResult RepeatWhileLinkFails(std::uint32_t repliesBefore, Repeat repeat);
// The reply the callback kept last.
const Reply& LastReply();

inline ReplyCallback Cb() { return Program.ActiveCallback; }
inline EngineHost* Host() { return Program.Host; }

// Sends one printer command, held by the repeat policy.
// Ends the program here when a stop was asked for (Engine::requestStop):
// between two commands is a safe point, as a kill there is.
void EndIfStopRequested();

template <typename Call>
Sent Send(Call&& call, Repeat repeat = Repeat::AlwaysSameSeq) {
    EndIfStopRequested();
    Sent sent;
    if (SendingStopped()) {
        // Not sent: the reply is that of the command whose silence stopped
        // sending, which is the one to tell.
        NoteNoLink();
        sent.result = CommandResult::NoAnswer;
        sent.reply = LastReply();
        return sent;
    }
    const std::uint32_t before = Program.ReplyCount;
    call();
    sent.result = RepeatWhileLinkFails(before, repeat);
    sent.delivered = Program.ReplyCount != before;
    if (sent.delivered) sent.reply = LastReply();
    return sent;
}

Sent GetStatus0();
// The result of whatever a handler sent last, `repliesBefore` the reply count before it.
CommandResult LastReplyResult(std::uint32_t repliesBefore);

// The failure of a command at a line of the job, as its reply tells it (the
// link bits, or the status bytes of a refusal); by default the last reply.
LineFailure FailureOf(CommandResult result, int line, int command, const Reply& reply);
LineFailure FailureOf(CommandResult result, int line, int command);

// One opening of the link around a group of commands.
class LinkGroup {
public:
    LinkGroup();
    ~LinkGroup();
    LinkGroup(const LinkGroup&) = delete;
    LinkGroup& operator=(const LinkGroup&) = delete;
    bool open() const { return open_; }

private:
    bool open_ = false;
};

// One article of the job's receipt, as its G or V line gave it; kept with
// the job so that a receipt begun again after silence sells the same.
struct JobArticle {
    int line = 0;
    int position = 0;
    std::string name; // code page 1251, cut into two printer lines; empty: not stored
    std::uint8_t taxGroup = 0;
    double quantity = 0, price = 0, discountKind = 0, discount = 0;
    std::int32_t number = 0;
};

// The printer's record of an article as the engine learnt it since the
// start (FAST=1): from its answer to 107 R, or from its own programming and
// repricing. Forgotten at start-up, at a Z report (any 69), at an article
// command it did not send itself, and after any reply it did not expect (a
// link fault, a refusal, silence, a power cut): then the record is read again.
struct KnownArticle {
    std::string name;          // the printer's (read), or the name programmed
    bool nameAsProgrammed = false; // from programming: only the very same name is known to match
    std::uint8_t taxGroup = 0; // 0xC0 to 0xC3, or what the record gave
    std::optional<double> price; // the price the printer holds; none: not known
};
void ForgetArticles();

// The status bits by which the printer refuses a command, in a reply's status bytes.
bool RefusedByStatus(const Reply& reply);

struct JobPayment {
    int line = 0; // 0: no I line of this kind
    std::string text;
    double amount = 0; // 0: the rest
};

// What the lines of one job ask for, gathered while they are read.
struct JobPlan {
    int positions = 0; // the positioned lines (G, V, S, I, O) read so far
    bool saleMarker = false;
    bool subtotalWanted = false;
    bool subtotalPrint = false;
    bool subtotalShow = false;
    int subtotalLine = 0;
    double subtotalKind = 0, subtotalValue = 0;
    bool paymentsGiven = false;
    JobPayment payments[4];     // by PayKind
    std::vector<JobArticle> articles; // this job's G and V lines, in file order
    int copyLine = 0;           // 0: no copy wanted
    char copyCount = '2';
    int drawerLine = 0;
    int lastReceiptLine = 0;
    int zReportLine = 0;        // the job's Z line: the job waits for the operator's answer
    int firstImmediateLine = 0; // the first D, X, N, F line (they act while the job is read)
    int cashLine = 0;
    double cashAmount = 0.0;

    bool wantsReceipt() const { return !articles.empty(); }
    int firstArticleLine() const { return articles.empty() ? 0 : articles.front().line; }
};

// The printer's limits that a job is checked against before it starts.
inline constexpr int kSalesPerReceipt = 99;
// Lines of the kinds that take no position (C, D, E, Q, X, Z, N, F) a job
// takes: each is a printer command or two, so that no job holds the printer
// (and the program) for long; a receipt's display texts fit many times over.
inline constexpr int kOtherLinesPerJob = 200;

// One line of a job, read once: its kind and the numbers of the fields its
// kind uses, checked. The refusal check and the run both take it.
struct JobLine {
    int number = 0;        // the data file's line number
    char kind = 0;         // upper case; 0: of no kind the engine knows, or with semicolons its kind cannot take
    std::string text;      // the line as read (its text fields are taken from it)
    bool cp1251 = false;   // its text is in code page 1251 whatever "Код Windows" says (a UTF-8 file)
    std::array<double, 9> numbers{}; // by field number: the numbers the kind uses (an empty field is 0)
    std::int32_t article = 0;        // G, V: field 8

    double at(int field) const { return numbers[static_cast<std::size_t>(field)]; }
};

// The lines of a job read once, or why the whole job is refused before
// anything of it is sent.
struct CheckedJob {
    std::vector<JobLine> lines;
    std::optional<LineFailure> refusal;
    bool hasSale = false; // a G or V line
};
CheckedJob CheckJob(const std::vector<DataFileLine>& lines);
// A job from a data file's bytes, from its checks to its last request: the
// one way the tick and the HTTP interface carry a job out. tooLarge: the
// bytes are the first kMaxJobFileBytes of a larger file, refused (TOOLARGE)
// unless they already hold a 1001st positioned line (TOOMANYLINES).
// `key`: the job's own name (an HTTP job's idempotency key).
void CarryOutJob(const std::string& bytes, bool tooLarge = false, const std::string& key = std::string());
// Carries out or collects one line; false when the line is of no kind the
// engine knows or has the wrong number of semicolons. A line that acts at
// once and fails is told in `outcome`. With `actNow` false the line is only
// planned (a job read again after a restart, whose display, report and
// cancel lines have already acted): nothing acts, and the job tables are
// left alone.
bool ReadLine(JobPlan& plan, const JobLine& line, JobOutcome& outcome, bool actNow = true);

// Closes a receipt the printer has left open, non-fiscal or fiscal: an
// unpaid one is cancelled, one paid into is paid up and closed. Done when
// nothing is left open.
Sent ClearOpenReceipts(bool statusAfterReset);

// The copy, the drawer, the cash operation and the last receipt's number
// that a job asks for, after its receipt, in that order from the step
// `next` on. Before each, `beforeLine` (its journal record): false stops
// there, the line not carried out, and a later call goes on from it. True
// once every line has had its turn.
bool RunAfterReceiptRequests(const JobPlan& plan, JobOutcome& outcome, std::size_t& next,
                             const std::function<bool(int line)>& beforeLine);

// The daily Z report (69 with "0") and the deletion of every article after
// it: its first failure (line 0), or none. `tell`: the operator hears its
// outcome (the menu's report; a job's is told by the job).
std::optional<LineFailure> DailyZReport(bool tell);

// A job's Z line: the dialog asks the operator. While the dialog is already
// shown for another operation, the Z report waits until it is answered.
void QueueZReport();
void ShowQueuedZReport();
bool ZReportQueued();
// What the last Z report that the operator confirmed came to: nothing while
// none ran since the last call, else its first failure (line 0) or none.
std::optional<std::optional<LineFailure>> TakeZReportResult();

} // namespace kvitor::engine_internal
