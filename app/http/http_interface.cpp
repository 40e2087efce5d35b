/*
 * Carries jobs that came over HTTP to the printer engine and turns the engine's outcome into the
 * client's answer, with reasons in English and Ukrainian. A queued job wakes the engine's thread
 * through postRun; runQueued hands one job to the engine, and jobOutcome takes the result either
 * during that call or later, when the job had to wait. AnswerFromOutcome builds the answer in both
 * cases, and publishState then copies the engine's state to the desk and the metrics. start has to
 * come first: without a desk, runQueued, jobOutcome and publishState return at once.
 */
#include "http_interface.h"

#include "engine.h"
#include "http_platform.h"
#include "job.h"
#include "job_outcome.h"
#include "journal.h"

#include <algorithm>

namespace kvitor::http {
namespace {

// Cuts at "\r\n" and drops empty lines, so a log that ends with a line break gives no empty last
// entry. "A=1\r\n\r\nB=2" gives "A=1" and "B=2".
std::vector<std::string> SplitLogLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t end = log.find("\r\n", pos);
        if (end == std::string::npos)
            end = log.size();
        if (end > pos)
            lines.push_back(log.substr(pos, end - pos));
        // After a last line without a break this passes log.size(), which ends the loop before
        // find or substr can see it: a log of 10 characters leaves pos at 12.
        pos = end + 2;
    }
    return lines;
}

// Both members point to string literals, so a Words owns nothing and can be copied freely.
struct Words {
    const char* en;
    const char* uk;
};

// byte is an index into LineFailure::statusBytes and bit counts from the lowest, so {1, 5} tests
// statusBytes[1] & 0x20. Several bits may be set at once; the order of the table then decides
// which reason is told.
struct BitWords {
    int byte, bit;
    Words words;
};

// The printer's refusals, by the status bit that says why (the first that is set).
constexpr BitWords kBitWords[] = {
    {2, 0, {"the printer is out of paper", "ЕККА: немає паперу"}},
    {1, 5, {"the printer's cover is open", "ЕККА: кришку відкрито"}},
    {0, 0, {"the printer found a syntax error", "ЕККА: синтаксична помилка"}},
    {0, 1, {"the printer does not know the command", "ЕККА: неправильна команда"}},
    {0, 4, {"the printing mechanism failed", "ЕККА: несправність друкувального механізму"}},
    {1, 0, {"a sum overflowed", "ЕККА: переповнення суми"}},
    {1, 1, {"the printer did not allow the command now", "ЕККА: команда зараз не дозволена"}},
    {2, 3, {"a fiscal receipt was left open", "фіскальний чек залишився відкритим"}},
    {2, 5, {"a non-fiscal receipt was left open", "нефіскальний чек залишився відкритим"}},
};

// {"A=1", "B=2"} becomes "A=1, B=2": the form in which log lines stand in the brackets after a
// reason.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += (text.empty() ? "" : ", ") + l;
    return text;
}

// Why a line failed, by its kind.
Words FailureWords(const LineFailure& f)
{
    // A kind or refusal without a case of its own falls to the general words after the switch, so
    // the client still gets a reason.
    switch (f.kind) {
    case FailureKind::NoAnswer:
        // Tested before NAK: no reply is the case that leaves open whether the command was carried
        // out, and the client must hear that even if both bits are set. With neither bit set, the
        // check characters are named as the cause.
        if (f.linkBits & KASALINK_BIT_NO_REPLY)
            return {"the printer did not answer, even after repeats; whether it carried the command out is not known",
                    "ЕККА не відповів навіть після повторів; чи виконано команду, невідомо"};
        if (f.linkBits & KASALINK_BIT_NAK)
            return {"the printer answered NAK, even after repeats", "ЕККА відповідав NAK навіть після повторів"};
        return {"the printer's replies came with wrong check characters, even after repeats",
                "відповіді ЕККА з неправильною контрольною сумою навіть після повторів"};
    case FailureKind::PrinterRefused:
        // With statusBytes[1] at 0x21, bits 0 and 5 are set. {1, 5} comes first in the table, so
        // the open cover is told and the overflow of {1, 0} is not.
        for (const BitWords& b : kBitWords)
            if ((f.statusBytes[static_cast<std::size_t>(b.byte)] >> b.bit) & 1)
                return b.words;
        return {"the printer reported an error", "ЕККА повідомив про помилку"};
    case FailureKind::NotSent:
        return {"kvitor's link refused a command's data before sending it, or the printer did not take the article",
                "бібліотека відхилила дані команди, або ЕККА не прийняв артикул"};
    case FailureKind::NoPort:
        return {"the serial port could not be opened; nothing was sent", "не вдалося відкрити порт; нічого не надіслано"};
    case FailureKind::JobRefused:
        switch (f.refusal) {
        case JobRefusal::BadLine:
            return {"a line has the wrong number of semicolons, or a subtotal or payment has no sale line; nothing was carried out",
                    "рядок має неправильну кількість крапок з комою, або підсумок чи оплата без рядка продажу; нічого не виконано"};
        case JobRefusal::BadNumber:
            return {"a malformed number, or one out of range (line,field); nothing was carried out",
                    "неправильне або завелике число (рядок,поле); нічого не виконано"};
        case JobRefusal::BadText:
            return {"a text that code page 1251, the printer's, cannot carry, or bytes that are not UTF-8 in a UTF-8 job (line,field); nothing was carried out",
                    "текст, якого немає в кодовій сторінці 1251 ЕККА, або байти не UTF-8 у завданні в UTF-8 (рядок,поле); нічого не виконано"};
        case JobRefusal::TooManyLines:
            return {"more than 99 sales, 1000 G, V, S, I and O lines or 200 lines of the other kinds; nothing was carried out",
                    "понад 99 продажів, 1000 рядків G, V, S, I, O або 200 рядків інших видів; нічого не виконано"};
        case JobRefusal::TooLarge:
            return {"the job is larger than kvitor takes; nothing was carried out", "завдання завелике; нічого не виконано"};
        case JobRefusal::NoJob:
            return {"the job held no line of a kind kvitor knows", "завдання не містить жодного відомого рядка"};
        }
        break;
    case FailureKind::OperatorDeclined:
        return {"the operator answered \"Ні\" to the Z report's dialog; no Z report was printed",
                "оператор відповів «Ні» на запит Z-звіту; Z-звіт не надруковано"};
    case FailureKind::Unfinished:
        return {"kvitor stopped while this job ran; this line was not carried out after the restart and may or may not have acted",
                "kvitor зупинився під час завдання; цей рядок не виконано після перезапуску, і він міг подіяти чи ні"};
    case FailureKind::ArticleDiffers:
        return {"the line's article number stands for another product (ARTICLE=number and what differs), which the printer "
                "does not reprogram until the Z report; nothing was printed",
                "номер артикула рядка означає інший товар (ARTICLE=номер і що відрізняється), а ЕККА не перепрограмує його "
                "до Z-звіту; нічого не надруковано"};
    case FailureKind::FileChanged:
        return {"the job file was written further while its job ran; this line and those after it were not carried out",
                "файл завдання дописано під час виконання; цей рядок і наступні не виконано"};
    }
    return {"the job was not carried out", "завдання не виконано"};
}

} // namespace

HttpSettings ParseHttpSettings(const std::string& on, const std::string& port, const std::string& origins)
{
    HttpSettings s;
    // Exactly "1" switches the interface on; any other text, "true" or " 1" included, leaves it
    // off.
    s.enabled = on == "1";
    if (!port.empty()) {
        // At most five digits keep std::stoi from overflowing, and 0 stands for text that is no
        // number. "70000" passes as digits but fails the range below, "80a" becomes 0; both keep
        // the default port and fill in problem. An empty value keeps the default without a
        // problem.
        const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), AsciiDigit);
        const int p = digits ? std::stoi(port) : 0;
        if (p >= 1 && p <= 65535)
            s.port = p;
        else
            s.problem = "PORT=" + port + " in [HTTP] is no port number; " + std::to_string(s.port) + " is used";
    }
    std::string current;
    // The added blank ends the last origin, so that it is stored by the same branch as the others.
    // Two separators in a row, such as ", ", leave current empty between them and store nothing.
    for (char c : origins + " ") {
        if (c == ' ' || c == ',' || c == '\t') {
            if (!current.empty()) {
                // An origin is scheme://host[:port], without a path.
                while (!current.empty() && current.back() == '/')
                    current.pop_back();
                s.origins.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    return s;
}

// The facts (log, verdict, receipt, failing line) are filled in for every outcome, the reasons
// only when the verdict is not CarriedOut. For the reason the most specific source wins: the first
// failure, then a leftover job, then a waiting one, then the general words.
JobAnswer AnswerFromOutcome(const JobOutcome& outcome, const std::string& log)
{
    JobAnswer a;
    a.log = SplitLogLines(log);
    const Verdict verdict = VerdictOf(outcome);
    a.verdict = VerdictName(verdict);
    // Anything printed is never to be sent again: a printed receipt is carried out.
    a.carriedOut = verdict == Verdict::CarriedOut || verdict == Verdict::Partly;
    a.printed = outcome.receipt == JobOutcome::Receipt::Printed;
    a.receipt = outcome.receipt == JobOutcome::Receipt::Printed      ? "printed"
                : outcome.receipt == JobOutcome::Receipt::NotPrinted ? "not_printed"
                : outcome.receipt == JobOutcome::Receipt::Unresolved ? "unresolved"
                                                                     : "none";
    a.interrupted = outcome.ending == JobOutcome::Ending::Interrupted;
    // Nine digits at most fit even a 32-bit long (999999999), so std::stol cannot overflow. Any
    // other text leaves the field at its default.
    if (a.printed && !outcome.receiptNumber.empty() &&
        std::all_of(outcome.receiptNumber.begin(), outcome.receiptNumber.end(), AsciiDigit) &&
        outcome.receiptNumber.size() < 10)
        a.receiptNumber = std::stol(outcome.receiptNumber);
    // Set before the reasons are built, because the Partly text below names this line.
    if (outcome.firstFailure)
        a.failingLine = outcome.firstFailure->line;
    if (verdict == Verdict::CarriedOut)
        return a;
    // These words stay when no failure, leftover or wait explains the outcome.
    Words words{"the receipt was not printed (or was cancelled on the printer)", "чек не надруковано (або скасовано в ЕККА)"};
    std::string said = "NOTPRINTED=1";
    if (outcome.firstFailure) {
        words = FailureWords(*outcome.firstFailure);
        // The failure in its log form, put on one line, so that the reason carries the same marks
        // as the log.
        said = Joined(SplitLogLines(FailureLines(*outcome.firstFailure)));
    } else if (outcome.ending == JobOutcome::Ending::Leftover) {
        words = {"the job waited from before kvitor started and was not carried out",
                 "завдання чекало до запуску kvitor і не виконане"};
        said = "LEFTOVER=1";
    } else if (verdict == Verdict::Waiting) {
        // The journal is asked about before the operator, here, for said and in publishState
        // alike, so that the words, the mark and the published state name the same cause when both
        // flags are set.
        words = outcome.awaitingJournal
                    ? Words{"kvitor cannot write its journal (a full disk, no right); the job waits before its next step",
                            "kvitor не може записати журнал (диск повний або немає доступу); завдання чекає"}
                : outcome.awaitingOperator
                    ? Words{"the job waits for the operator's answer to its Z report", "завдання чекає відповіді оператора на запит Z-звіту"}
                    : Words{"the printer fell silent while the receipt may be open; the job waits", "ЕККА замовк, коли чек міг бути відкритим; завдання чекає"};
        said = outcome.awaitingJournal ? "JOURNALFAILED=1" : outcome.awaitingOperator ? "OPERATOR=1" : "WAITING=1";
    }
    if (verdict == Verdict::Partly) {
        // The receipt is already on paper, so the warning against sending again comes before the
        // cause.
        a.reason = "the receipt printed; do not send the job again. Line " + std::to_string(a.failingLine) +
                   " did not go: " + words.en + " (" + said + ")";
        a.reasonUk = "чек надруковано; не надсилайте завдання вдруге. Рядок " + std::to_string(a.failingLine) +
                     " не виконано: " + words.uk + " (" + said + ")";
        return a;
    }
    a.reason = std::string(words.en) + " (" + said + ")";
    a.reasonUk = std::string(words.uk) + " (" + said + ")";
    return a;
}

// journal_ reads the path from the member context_, since the parameter has been moved from by
// then. This relies on context_ being declared before journal_ in the class.
HttpInterface::HttpInterface(HttpSettings settings, HttpContext context)
    : settings_(std::move(settings)), context_(std::move(context)), journal_(context_.journalPath)
{
}

HttpInterface::~HttpInterface()
{
    // The observer goes first: its callback holds this and uses desk_, so no outcome may arrive
    // while the members are taken down. Each step is tested because start may have ended early or
    // never run.
    if (subscription_ != 0)
        Engine::instance().unsubscribe(subscription_);
    if (desk_)
        desk_->close();
    if (server_)
        server_->stop();
}

// The parts are built in the order they depend on each other: token, desk, subscription, metrics,
// API, server. The server comes last, so no request arrives before there is a desk to take it.
bool HttpInterface::start(std::string& problem)
{
    const TokenFile token = LoadOrCreateToken(context_.configFolder);
    if (token.token.empty()) {
        problem = "the HTTP interface is off: " + token.problem;
        return false;
    }
    // The callback posts a task instead of calling runQueued, because the server's threads queue
    // jobs at the desk and only the engine's thread may touch the engine.
    desk_ = std::make_unique<JobDesk>(journal_, [this] { postRun(); });
    // Tested so that a second start after a failed one does not subscribe again, which would
    // deliver each outcome twice.
    if (subscription_ == 0)
        subscription_ = Engine::instance().subscribe(
            [this](const JobIdentity& identity, const JobOutcome& outcome) { jobOutcome(identity, outcome); });
    ApiSettings api;
    api.port = settings_.port;
    api.windowsCodePage = context_.windowsCodePage;
    api.allowedOrigins = settings_.origins;
    metrics_ = std::make_unique<Metrics>(*desk_, settings_.metrics.till,
                                         Engine::instance().snapshot().dataFileFolder + "kvitor.journal",
                                         context_.journalPath);
    // Done before the server listens, so that the first GET /status already finds the printer's
    // state.
    publishState();
    api_ = std::make_unique<Api>(*desk_, token.token, api);
    // The lambda keeps a bare pointer. It stays valid while the API lives because metrics_ is
    // declared before api_ and is therefore destroyed after it.
    api_->serveMetrics([m = metrics_.get()] { return m->answer(); }, settings_.metrics.open);
    server_ = std::make_unique<HttpServer>(*api_);
    if (!server_->start(settings_.port, problem)) {
        problem = "the HTTP interface is off: " + problem;
        // Without a server, port() returns 0 again.
        server_.reset();
        return false;
    }
    return true;
}

// Answers the job that the desk still holds as interrupted, by looking for its outcome in the
// engine's journal. runQueued calls it before it takes a new job; when nothing is interrupted it
// returns at once.
void HttpInterface::settleInterrupted()
{
    std::optional<JobRecord> r = desk_->interrupted();
    if (!r)
        return;
    // The first tick has settled whatever the engine's journal left in
    // progress (that told complete()). Still open: the engine finished the
    // job but kvitor stopped before the key journal heard it, or the engine
    // never began it.
    const std::vector<JournalRecord> journal = ReadJournal();
    // The engine's recovery will tell that outcome through jobOutcome. Settling now could tell the
    // client that nothing was sent when part of the job was.
    if (JobInProgress(journal))
        return; // the engine's own recovery has yet to run (the first tick)
    JobOutcome outcome;
    outcome.ending = JobOutcome::Ending::Interrupted;
    bool found = false;
    // The loop runs on after a match, so if several records fit, the last one with an outcome
    // decides.
    for (const JournalRecord& e : journal) {
        // Its own record, by its key: another job of the same lines is not it.
        if (!e.identity.path.empty() || e.identity.key != r->key || e.identity.hash != r->contentHash ||
            e.identity.size != r->size)
            continue;
        if (std::optional<JobOutcome> o = OutcomeOfRecord(e)) {
            found = true;
            outcome = *o;
        }
    }
    // No matching outcome is taken to mean that the engine never began the job, so the client may
    // hear that nothing of it was sent.
    JobAnswer a = found ? AnswerFromOutcome(outcome, OutcomeLines(outcome))
                        : NothingSent("kvitor stopped before this job reached the printer; nothing of it was sent",
                                      "kvitor зупинився до того, як завдання дійшло до ЕККА; нічого не надіслано");
    a.interrupted = true; // told after a restart
    desk_->complete(a);
}

void HttpInterface::runQueued()
{
    // Nothing is taken from the queue while the printer is not polled or the engine still holds a
    // waiting job; the queued jobs stay where they are until a later call.
    if (!desk_ || !context_.polling() || Engine::instance().JobWaiting())
        return;
    settleInterrupted();
    desk_->runNext([this](const std::string& bytes) -> std::optional<JobAnswer> {
        inJob_ = true;
        // Cleared first, or the outcome of the job before could be taken for this one's if the
        // engine tells none during the call.
        outcome_.reset();
        // If the job ends within this call, the engine reports it through jobOutcome, which sees
        // inJob_ and leaves the outcome in outcome_. The returned log goes into the answer.
        const std::string log = Engine::instance().submitJob(bytes, desk_->runningKey());
        inJob_ = false;
        if (!outcome_)
            return std::nullopt; // it waits for the printer; the tick carries it on
        return AnswerFromOutcome(*outcome_, log);
    });
    publishState();
    // One job per call: the next is posted as a new task, so the engine's thread can do other work
    // in between.
    if (desk_->hasQueued())
        postRun();
}

// Sorts an outcome by when it arrives: during submitJob it is kept for runQueued to answer, at any
// other time the desk's job is completed here. Without that split a job would be answered twice.
void HttpInterface::jobOutcome(const JobIdentity& identity, const JobOutcome& outcome)
{
    if (!identity.path.empty() || !desk_)
        return; // a job file's
    if (inJob_) {
        outcome_ = outcome;
        return;
    }
    // A job that waited, or the one kvitor was running when it stopped.
    desk_->complete(AnswerFromOutcome(outcome, OutcomeLines(outcome)));
    publishState();
    if (desk_->hasQueued())
        postRun();
}

void HttpInterface::postRun()
{
    // The task gets a weak pointer on purpose: a shared one would keep the counter alive itself,
    // and lock() would succeed even after the object is gone.
    std::weak_ptr<int> alive = alive_;
    context_.post([this, alive] {
        if (alive.lock())
            runQueued();
    });
}

void HttpInterface::publishState()
{
    if (!desk_)
        return;
    const EngineSnapshot s = Engine::instance().snapshot();
    // Starts from the desk's own snapshot, so a field not set below keeps its value. The last
    // receipt number thus survives a pass in which the last command was another one.
    PrinterSnapshot snap = desk_->snapshot();
    snap.printerReady = context_.polling();
    snap.statusWord = s.lastStatusWord;
    // Any of the three link bits counts as a fault; the other bits of the status word do not.
    snap.linkFault = (s.lastStatusWord & (KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY)) != 0;
    for (std::size_t k = 0; k < 6; ++k)
        snap.statusBytes[k] = s.statusBytes[k];
    // The last receipt's number as the printer last told it.
    if (s.lastCommand == 113 && !s.lastReplyText.empty() &&
        std::all_of(s.lastReplyText.begin(), s.lastReplyText.end(), AsciiDigit) && s.lastReplyText.size() < 10)
        snap.lastReceiptNumber = std::stol(s.lastReplyText);
    snap.asOf = UtcNow();
    desk_->publish(snap);
    // The key journal failed (jobs are refused) or works again: once each.
    const std::string journalProblem = desk_->journalProblem();
    // Compared with the text last told, so a lasting problem is told once and not at each call.
    // The member starts empty, so a journal that works from the start causes no message.
    if (journalProblem != journalProblemTold_) {
        journalProblemTold_ = journalProblem;
        if (context_.tellOperator)
            context_.tellOperator(journalProblem.empty() ? std::string("kvitor-http.jsonl пишеться знову")
                                                         : std::string(kKeyJournalProblemUk) + " !!!");
    }
    if (metrics_) {
        // The metrics hear of any job the engine holds, while the desk below is told only when it
        // has a job running itself.
        const std::optional<JobOutcome> held = Engine::instance().waitingJobOutcome();
        metrics_->held(!held                                                ? ""
                       : held->awaitingJournal                              ? "journal"
                       : held->awaitingOperator                             ? "operator"
                       : held->receipt == JobOutcome::Receipt::Unresolved ? "printer"
                                                                            : "");
    }
    // What the job that is not over waits for, from the engine's own outcome of it.
    if (desk_->running()) {
        const std::optional<JobOutcome> waiting = Engine::instance().waitingJobOutcome();
        desk_->waiting(!waiting                                                ? ""
                       : waiting->awaitingJournal                              ? "journal"
                       : waiting->awaitingOperator                             ? "operator"
                       : waiting->receipt == JobOutcome::Receipt::Unresolved ? "printer"
                                                                               : "");
    }
}

} // namespace kvitor::http
