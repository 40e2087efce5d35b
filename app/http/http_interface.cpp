#include "http_interface.h"

#include "engine.h"
#include "engine_seams.h"
#include "http_platform.h"
#include "job.h"
#include "job_outcome.h"
#include "journal.h"
#include "program_state.h"
#include "submitted_job.h"

#include <algorithm>
#include <cctype>

namespace kvitor::http {
namespace {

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
        pos = end + 2;
    }
    return lines;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

struct Reason {
    const char* prefix;
    const char* en;
    const char* uk;
};

// Why a job did not go through, by its log line.
constexpr Reason kReasons[] = {
    {"BADLINE=", "a line has the wrong number of semicolons; nothing was carried out",
     "рядок має неправильну кількість крапок з комою; нічого не виконано"},
    {"REFUSED=", "kvitor's link refused a command's text before sending it", "бібліотека відхилила текст команди"},
    {"ABANDONED=", "the job was taken back while it waited; what the printer held of it was settled",
     "завдання скасовано під час очікування; те, що було в ЕККА, завершено"},
    {"INTERRUPTED=", "kvitor stopped while this job ran; it was settled with the printer at the next start",
     "kvitor зупинився під час завдання; його завершено з ЕККА при наступному запуску"},
    {"NOTPRINTED=", "the receipt was not printed (or was cancelled on the printer)",
     "чек не надруковано (або скасовано в ЕККА)"},
    {"NOJOB=", "the job held no line of a kind kvitor knows", "завдання не містить жодного відомого рядка"},
    {"BADNUMBER=", "a malformed number; nothing was carried out", "неправильне число; нічого не виконано"},
    {"TOOMANYLINES=", "more than 1000 G, V, S, I and O lines; nothing was carried out",
     "понад 1000 рядків G, V, S, I, O; нічого не виконано"},
    {"NOPORT=", "the serial port could not be opened; nothing was sent", "не вдалося відкрити порт; нічого не надіслано"},
    {"STOP=", "the printer did not answer a command even after repeats; the job stopped there",
     "ЕККА не відповів на команду навіть після повторів; завдання зупинено"},
    {"L24=", "the printer's reply came with wrong check characters", "відповідь ЕККА з неправильною контрольною сумою"},
    {"L25=", "the printer answered NAK", "ЕККА відповів NAK"},
    {"L26=", "the printer did not answer", "ЕККА не відповів"},
    {"S0,0=", "the printer found a syntax error", "ЕККА: синтаксична помилка"},
    {"S0,1=", "the printer does not know the command", "ЕККА: неправильна команда"},
    {"S0,2=", "the printer's clock is not set", "ЕККА: годинник не встановлено"},
    {"S0,4=", "the printing mechanism failed", "ЕККА: несправність друкувального механізму"},
    {"S1,0=", "a sum overflowed", "ЕККА: переповнення суми"},
    {"S1,1=", "the printer did not allow the command now", "ЕККА: команда зараз не дозволена"},
    {"S1,5=", "the printer's cover is open", "ЕККА: кришку відкрито"},
    {"S2,0=", "the printer is out of paper", "ЕККА: немає паперу"},
    {"S2,3=", "a fiscal receipt was left open", "фіскальний чек залишився відкритим"},
    {"S2,5=", "a non-fiscal receipt was left open", "нефіскальний чек залишився відкритим"},
    {"S0,", "the printer reported an error", "ЕККА повідомив про помилку"},
    {"S1,", "the printer reported an error", "ЕККА повідомив про помилку"},
};

} // namespace

HttpSettings ParseHttpSettings(const std::string& on, const std::string& port, const std::string& origins)
{
    HttpSettings s;
    s.enabled = on == "1";
    if (!port.empty()) {
        const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), ::isdigit);
        const int p = digits ? std::stoi(port) : 0;
        if (p >= 1 && p <= 65535)
            s.port = p;
        else
            s.problem = "PORT=" + port + " in [HTTP] is no port number; " + std::to_string(s.port) + " is used";
    }
    std::string current;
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

JobAnswer AnswerFromOutcome(const JobOutcome& outcome, const std::string& log)
{
    JobAnswer a;
    a.log = SplitLogLines(log);
    a.carriedOut = outcome.carriedOut();
    a.interrupted = outcome.ending == JobOutcome::Ending::Interrupted;
    if (outcome.receipt == JobOutcome::Receipt::Printed && !outcome.receiptNumber.empty() &&
        std::all_of(outcome.receiptNumber.begin(), outcome.receiptNumber.end(), ::isdigit) &&
        outcome.receiptNumber.size() < 10)
        a.receiptNumber = std::stol(outcome.receiptNumber);
    if (outcome.firstFailure)
        a.failingLine = outcome.firstFailure->line;
    if (a.carriedOut)
        return a;
    // The first line that says why: the failure's own lines, then the outcome's.
    std::vector<std::string> why = outcome.firstFailure ? SplitLogLines(outcome.firstFailure->why) : std::vector<std::string>{};
    for (const std::string& l : SplitLogLines(OutcomeLines(outcome)))
        why.push_back(l);
    if (outcome.firstFailure && !outcome.firstFailure->summary.empty())
        why.push_back(outcome.firstFailure->summary + "=");
    for (const std::string& line : why) {
        for (const Reason& r : kReasons) {
            if (!StartsWith(line, r.prefix))
                continue;
            a.reason = r.en + std::string(" (") + line + ")";
            a.reasonUk = r.uk + std::string(" (") + line + ")";
            return a;
        }
    }
    a.reason = "the job was not carried out";
    a.reasonUk = "завдання не виконано";
    return a;
}

namespace {
// The one interface of the program, for the engine's outcome observer.
HttpInterface* g_interface = nullptr;
} // namespace

HttpInterface::HttpInterface(HttpSettings settings, HttpContext context)
    : settings_(std::move(settings)), context_(std::move(context)), journal_(context_.journalPath)
{
}

HttpInterface::~HttpInterface()
{
    if (g_interface == this) {
        g_interface = nullptr;
        OnJobOutcome = nullptr;
    }
    if (desk_)
        desk_->close();
    if (server_)
        server_->stop();
}

bool HttpInterface::start(std::string& problem)
{
    const TokenFile token = LoadOrCreateToken(context_.configFolder);
    if (token.token.empty()) {
        problem = "the HTTP interface is off: " + token.problem;
        return false;
    }
    desk_ = std::make_unique<JobDesk>(journal_, [this] { postRun(); });
    g_interface = this;
    OnJobOutcome = [](const JobIdentity& identity, const JobOutcome& outcome) {
        if (g_interface)
            g_interface->jobOutcome(identity, outcome);
    };
    ApiSettings api;
    api.port = settings_.port;
    api.windowsCodePage = context_.windowsCodePage;
    api.allowedOrigins = settings_.origins;
    publishState();
    api_ = std::make_unique<Api>(*desk_, token.token, api);
    server_ = std::make_unique<HttpServer>(*api_);
    if (!server_->start(settings_.port, problem)) {
        problem = "the HTTP interface is off: " + problem;
        server_.reset();
        return false;
    }
    return true;
}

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
    if (!journal.empty() && journal.back().inProgress())
        return; // the engine's own recovery has yet to run (the first tick)
    JobOutcome outcome;
    outcome.ending = JobOutcome::Ending::Interrupted;
    bool found = false;
    for (const JournalRecord& e : journal) {
        if (!e.identity.path.empty() || e.identity.hash != r->contentHash || e.identity.size != r->size ||
            e.inProgress())
            continue;
        found = true;
        outcome.receipt = e.kind == JournalRecord::Kind::Printed      ? JobOutcome::Receipt::Printed
                          : e.kind == JournalRecord::Kind::NotPrinted ? JobOutcome::Receipt::NotPrinted
                                                                      : JobOutcome::Receipt::None;
        outcome.receiptNumber = e.receiptNumber;
        outcome.ending = e.ending == "INTERRUPTED" ? JobOutcome::Ending::Interrupted
                         : e.ending == "ABANDONED" ? JobOutcome::Ending::Abandoned
                                                   : JobOutcome::Ending::Ran;
        outcome.firstFailure.reset();
        if (!e.failure.empty()) {
            LineFailure f;
            f.line = std::atoi(e.failure.c_str());
            f.summary = e.failure.substr(e.failure.find(':') + 1);
            outcome.firstFailure = f;
        }
    }
    JobAnswer a = AnswerFromOutcome(outcome, OutcomeLines(outcome));
    a.interrupted = true; // told after a restart
    if (!found) {
        a.reason = "kvitor stopped before this job reached the printer; nothing of it was sent";
        a.reasonUk = "kvitor зупинився до того, як завдання дійшло до ЕККА; нічого не надіслано";
    }
    desk_->complete(a);
}

void HttpInterface::runQueued()
{
    if (!desk_ || !context_.polling() || JobWaiting())
        return;
    settleInterrupted();
    desk_->runNext([this](const std::string& bytes) -> std::optional<JobAnswer> {
        inJob_ = true;
        outcome_.reset();
        const std::string log = RunSubmittedJob(bytes);
        inJob_ = false;
        if (!outcome_)
            return std::nullopt; // it waits for the printer; the tick carries it on
        return AnswerFromOutcome(*outcome_, log);
    });
    publishState();
    if (desk_->hasQueued())
        postRun();
}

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
    const ProgramState& s = Program;
    PrinterSnapshot snap = desk_->snapshot();
    snap.printerReady = context_.polling();
    snap.statusWord = s.LastStatusWord;
    snap.linkFault = (s.LastStatusWord & (KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY)) != 0;
    for (int k = 0; k < 6; ++k) {
        std::uint8_t byte = 0;
        for (int b = 0; b < 8; ++b)
            if (s.StatusBits[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)])
                byte = static_cast<std::uint8_t>(byte | (1u << b));
        snap.statusBytes[k] = byte;
    }
    // The last receipt's number as the printer last told it.
    if (s.LastCommand == 113 && !s.LastReplyText.empty() &&
        std::all_of(s.LastReplyText.begin(), s.LastReplyText.end(), ::isdigit) && s.LastReplyText.size() < 10)
        snap.lastReceiptNumber = std::stol(s.LastReplyText);
    snap.asOf = UtcNow();
    desk_->publish(snap);
}

} // namespace kvitor::http
