// kvitor-send: hands one job to a running kvitor and tells its outcome.
//
//     kvitor-send [--data-file PATH] [--ini PATH] [--timeout SECONDS] [--utf8] [--json] JOBFILE
//     kvitor-send [--data-file PATH] [--ini PATH] [--json] --status
//
// This is also the worked example for authors of sales programs: it does
// exactly what a sales program must do to print through kvitor, in plain,
// portable C++ (the standard library, and send_platform_*.cpp for the few
// calls of the operating system; it builds for Linux and Windows).
//
//  1. Take the hand-over lock, "<data file>.lock" beside the data file: one
//     job is handed over at a time, and its outcome read, before the next
//     one's (several tills, or several runs of kvitor-send, at once).
//  2. Wait until the data file (DATAFILE of "kvitor.ini") is gone: kvitor
//     takes one job at a time, and a job still waiting must not be replaced.
//  3. Note the length of "kvitor.journal" beside the data file.
//  4. Write the job under a name of its own in the same folder, then rename
//     it into place without replacing anything there, so that kvitor never
//     sees half a job. The written file's size, time and hash are its identity.
//  5. Wait until kvitor has taken the job: the data file is gone again.
//  6. Find the job's own record in the journal, after the length noted: the
//     record of the file's identity. It proves that the outcome is this job's.
//     Read "error.log" beside the data file for the printer's lines; kvitor
//     leaves the outcome there too (log_verdict.h reads it). When the log does
//     not tell the record's outcome, the record decides (job_journal.h).
//  7. Tell the outcome in words, and as the exit status:
//       0  carried out (warnings, such as paper nearly out, are shown)
//       1  not carried out: nothing of it was printed, and the failing line
//          surely did not act; mend and send it again
//       2  kvitor-send itself failed (usage, no kvitor.ini to say where the
//          data file is, the job cannot be read or written)
//       3  not over: kvitor did not take the job in time, or keeps it until the
//          printer answers again or the operator answers its Z report dialog;
//          it is still waiting as the data file (or, not sent: another job was
//          handed over for all that time)
//       4  partly carried out (the receipt printed, a later line did not go:
//          never send it again), uncertain (nothing printed, but the printer
//          may have carried the failing line out), an outcome this kvitor-send
//          does not know, or one not proven to be this job's (the journal has
//          no record of it): look at the printer's tape first
//
// --json prints, instead of the words (which go to stderr then), one JSON
// object on stdout: {"state", "waiting_for", "outcome"}, the outcome in the
// form of kvitor's HTTP answer (outcome_json.h); the exit status is the same.
// --status tells the printer's state and the last outcome kvitor told: the
// newest final record of "kvitor.journal", and the printer's state from
// kvitor's HTTP interface (GET /status on 127.0.0.1) when "kvitor.ini"
// switches it on ([HTTP] ON=1): kvitor publishes the printer's state
// nowhere else.
//
// A line of "error.log" that this program does not know counts as exit 4,
// never as success and never as "send again": a newer kvitor may say more
// than an older kvitor-send understands, and a receipt must not print twice.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_journal.h"    // what "kvitor.journal" says of one job
#include "kvitor_version.h" // KVITOR_VERSION, the version of kvitor it belongs to
#include "log_verdict.h"    // what the lines of "error.log" say
#include "outcome_json.h"   // the outcome as kvitor's HTTP answer words it, for --json
#include "send_platform.h"  // the hand-over lock, and files never written through a link

namespace fs = std::filesystem;
using namespace kvitor_send;
using Clock = std::chrono::steady_clock;

namespace {

std::optional<std::string> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Trim(std::string s)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back())))
        s.pop_back();
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A key of a section of "kvitor.ini", as kvitor reads it (names in any
// case, blanks and one pair of enclosing quotes removed).
std::optional<std::string> IniValue(const fs::path& ini, const std::string& section, const std::string& key)
{
    const std::optional<std::string> text = ReadFile(ini);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    bool inSection = false;
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (!line.empty() && line.front() == '[') {
            inSection = Lower(line) == "[" + Lower(section) + "]";
            continue;
        }
        const auto eq = line.find('=');
        if (inSection && eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == Lower(key)) {
            std::string value = Trim(line.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return std::nullopt;
}

// DATAFILE from section INIT of "kvitor.ini".
std::optional<std::string> DataFileOf(const fs::path& ini)
{
    return IniValue(ini, "INIT", "DATAFILE");
}

// Where kvitor keeps "kvitor.ini": beside its program (on Windows the
// installer puts kvitor-send there too); for the Linux package's kvitor in
// ~/.config/kvitor/.
std::vector<fs::path> IniCandidates(const char* argv0)
{
    std::vector<fs::path> candidates;
    const fs::path self = SelfPath(argv0);
    if (!self.empty())
        candidates.push_back(self.parent_path() / "kvitor.ini");
#if !defined(_WIN32)
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        candidates.push_back(fs::path(config) / "kvitor" / "kvitor.ini");
    else if (const char* home = std::getenv("HOME"); home && *home)
        candidates.push_back(fs::path(home) / ".config" / "kvitor" / "kvitor.ini");
#endif
    return candidates;
}

// "error.log" and "kvitor.journal" lie in the data file's folder: the path
// up to its last separator ("\" or "/" on Windows, "/" elsewhere), as kvitor
// splits it.
fs::path BesideDataFile(const std::string& dataFile, const char* name)
{
#if defined(_WIN32)
    const auto cut = dataFile.find_last_of("\\/");
#else
    const auto cut = dataFile.find_last_of('/');
#endif
    return fs::path(cut == std::string::npos ? std::string() : dataFile.substr(0, cut + 1)) / name;
}

// ---- Waiting for kvitor ---------------------------------------------------

bool Exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

// Waits until the file is gone, or until the time is up; false then.
bool WaitGone(const fs::path& file, Clock::time_point until)
{
    while (Exists(file)) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

struct LogState {
    std::optional<std::string> text;
    fs::file_time_type written{};
};

LogState ReadLog(const fs::path& log)
{
    LogState s;
    std::error_code ec;
    s.written = fs::last_write_time(log, ec);
    s.text = ReadFile(log);
    return s;
}

// --utf8: the job is UTF-8, as most editors write it. kvitor reads a file
// that begins with the UTF-8 byte-order mark as UTF-8 whatever "Код Windows"
// says (refusing it with BADTEXT where the printer's code page 1251 lacks a
// character); the mark is added where the job has none.
std::string MarkedAsUtf8(const std::string& job)
{
    static const std::string mark = "\xEF\xBB\xBF";
    return job.compare(0, mark.size(), mark) == 0 ? job : mark + job;
}

void Usage(std::FILE* to)
{
    std::fputs("usage: kvitor-send [--data-file PATH] [--ini PATH] [--timeout SECONDS] [--utf8] [--json] JOBFILE\n"
               "       kvitor-send [--data-file PATH] [--ini PATH] [--json] --status\n"
               "Hands the job in JOBFILE to the running kvitor (one job at a time, under the\n"
               "lock of PATH.lock; written beside the data file under a name of its own, then\n"
               "renamed into place), waits until kvitor has taken it, and tells its outcome:\n"
               "the job's own record in kvitor.journal, and the lines of \"error.log\".\n"
               "  --data-file PATH   the data file kvitor polls (default: DATAFILE of kvitor.ini\n"
               "                     beside kvitor-send, or in ~/.config/kvitor/ on Linux)\n"
               "  --timeout SECONDS  how long to wait for kvitor (default 120)\n"
               "  --ini PATH         the kvitor.ini to read (default: beside kvitor-send, or in\n"
               "                     ~/.config/kvitor/ on Linux)\n"
               "  --utf8             the job is UTF-8: it is sent with the UTF-8 byte-order mark\n"
               "  --json             the outcome as one JSON object on stdout, as kvitor's HTTP\n"
               "                     interface gives it ({\"state\", \"waiting_for\", \"outcome\"});\n"
               "                     the words go to stderr\n"
               "  --status           the printer's state (from kvitor's HTTP interface, when\n"
               "                     kvitor.ini has [HTTP] ON=1) and the last outcome in\n"
               "                     kvitor.journal; sends nothing\n"
               "Exit status: 0 carried out, 1 not carried out (send it again once mended),\n"
               "2 kvitor-send failed (or no kvitor.ini says where the data file is), 3 not over\n"
               "(not taken in time, or kept waiting for the printer or the operator's answer),\n"
               "4 partly carried out, uncertain, not understood or not proven this job's (look\n"
               "at the printer's tape before sending it again).\n",
               to);
}

std::string Hex(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

std::string IdentityWords(const FileIdentity& id)
{
    return std::to_string(id.size) + " bytes, modified " + std::to_string(id.modified) + ", hash " + Hex(id.hash);
}

// Where the words go: stdout, or stderr under --json (stdout is the JSON's).
std::FILE* g_words = stdout;

void TellVerdict(LogVerdict verdict, bool warning, bool awaitsOperator)
{
    switch (verdict) {
    case LogVerdict::CarriedOut:
        std::fprintf(g_words, warning ? "carried out, with a warning\n" : "carried out\n");
        break;
    case LogVerdict::Partly:
        std::fprintf(g_words, "partly carried out: the receipt printed, but a later line of the job did not go; do not\n"
                    "send it again\n");
        break;
    case LogVerdict::NotCarriedOut:
        std::fprintf(g_words, "not carried out\n");
        break;
    case LogVerdict::Uncertain:
        std::fprintf(g_words, "uncertain: the printer may have carried out the failing line (the line to it failed, or\n"
                    "kvitor stopped during it); look at the printer's tape (or ask for the last receipt) before\n"
                    "sending the job again\n");
        break;
    case LogVerdict::Waiting:
        std::fprintf(g_words, awaitsOperator
                        ? "not over: the job's Z report waits for the operator's answer in kvitor's dialog\n"
                        : "not over: kvitor keeps the job and finishes or cancels it when the printer answers again\n");
        break;
    case LogVerdict::NotUnderstood:
        std::fprintf(g_words, "outcome not understood: look at the printer's tape before sending the job again\n");
        break;
    }
}

// The data file named by kvitor.ini, or why there is none. kvitor reads a
// path that is not whole from its own working folder, which kvitor-send
// cannot know: such a DATAFILE (kvitor's default c:\out.txt on Linux among
// them) is refused, never guessed.
std::optional<std::string> DataFileFromIni(const std::vector<fs::path>& candidates)
{
    std::optional<fs::path> found;
    for (const fs::path& ini : candidates) {
        if (std::optional<std::string> d = DataFileOf(ini)) {
            if (!fs::path(*d).is_absolute()) {
                std::fprintf(stderr,
                             "kvitor-send: DATAFILE=%s in %s is not a whole path (kvitor reads it from its own\n"
                             "working folder); give the data file with --data-file PATH\n",
                             d->c_str(), ini.string().c_str());
                return std::nullopt;
            }
            return d;
        }
        if (!found && Exists(ini))
            found = ini;
    }
    // An ini without DATAFILE: kvitor polls its default.
    const std::string fallback = "c:\\out.txt";
    if (found && fs::path(fallback).is_absolute())
        return fallback;
    if (found) {
        std::fprintf(stderr,
                     "kvitor-send: %s has no DATAFILE, and kvitor's default %s is no whole path here;\n"
                     "give the data file with --data-file PATH\n",
                     found->string().c_str(), fallback.c_str());
        return std::nullopt;
    }
    std::string looked;
    for (const fs::path& ini : candidates)
        looked += "\n  " + ini.string();
    std::fprintf(stderr,
                 "kvitor-send: no kvitor.ini says where kvitor's data file is; looked for:%s\n"
                 "give the data file with --data-file PATH\n",
                 looked.c_str());
    return std::nullopt;
}

// ---- --status ---------------------------------------------------------------

// The English words of one part of kvitor's /status answer ("link",
// "paper", "cover", "receipt_open"): {"words": {"en": "...", ...}}.
std::string EnglishWords(const std::string& body, const std::string& part)
{
    const std::size_t at = body.find("\"" + part + "\"");
    const std::size_t en = at == std::string::npos ? at : body.find("\"en\": \"", at);
    if (en == std::string::npos)
        return std::string();
    std::string words;
    for (std::size_t i = en + 7; i < body.size() && body[i] != '"'; ++i)
        words += body[i] == '\\' && i + 1 < body.size() ? body[++i] : body[i];
    return words;
}

struct PrinterState {
    std::string body;    // the /status answer (JSON), when there is one
    std::string problem; // why there is none
    std::string where;   // 127.0.0.1:<port>/status
};

// The printer's state as kvitor publishes it: GET /status of its HTTP
// interface, when kvitor.ini switches it on.
PrinterState AskPrinterState(const std::optional<fs::path>& ini)
{
    PrinterState p;
    if (!ini || IniValue(*ini, "HTTP", "ON").value_or("") != "1") {
        p.problem = "not known: kvitor tells the printer's state over its HTTP interface only, which " +
                    (ini ? ini->string() : std::string("kvitor.ini")) + " does not switch on ([HTTP] ON=1)";
        return p;
    }
    const std::string portText = IniValue(*ini, "HTTP", "PORT").value_or("8780");
    char* end = nullptr;
    const long port = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || port < 1 || port > 65535) {
        p.problem = "not known: PORT=" + portText + " in [HTTP] of " + ini->string() + " is no port";
        return p;
    }
    p.where = "127.0.0.1:" + std::to_string(port) + "/status";
    const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    std::string reply, why;
    if (!LocalExchange(static_cast<int>(port), request, reply, why)) {
        p.problem = "not known: kvitor does not answer on " + p.where + " (" + why + "); is it running?";
        return p;
    }
    const std::size_t bodyAt = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200", 0) != 0 || bodyAt == std::string::npos) {
        p.problem = "not known: " + p.where + " answered " + reply.substr(0, reply.find('\r'));
        return p;
    }
    p.body = Trim(reply.substr(bodyAt + 4));
    if (p.body.empty() || p.body.front() != '{') {
        p.problem = "not known: " + p.where + " answered no JSON";
        p.body.clear();
    }
    return p;
}

int TellStatus(const std::optional<fs::path>& ini, const std::string& dataFile, bool json)
{
    const PrinterState printer = AskPrinterState(ini);
    const fs::path journal = BesideDataFile(dataFile, "kvitor.journal");
    const std::optional<JournalEntry> last = LastFinalRecord(journal);
    if (json) {
        std::string lastJson = "null";
        if (last)
            lastJson = "{\"time\": " + JsonString(last->time) + ", \"job\": " + JsonString(last->path) +
                       ", \"record\": " + JsonString(Describe(*last)) +
                       ", \"outcome\": " + OutcomeJson(*last, VerdictOfRecord(*last), {}) + "}";
        std::printf("{\"printer\": %s, \"printer_problem\": %s, \"last_job\": %s}\n",
                    printer.body.empty() ? "null" : printer.body.c_str(),
                    printer.problem.empty() ? "null" : JsonString(printer.problem).c_str(), lastJson.c_str());
        return kDone;
    }
    if (printer.body.empty()) {
        std::printf("printer: %s\n", printer.problem.c_str());
    } else {
        std::printf("printer (%s):\n", printer.where.c_str());
        for (const char* part : {"link", "paper", "cover", "receipt_open"})
            std::printf("  %s\n", EnglishWords(printer.body, part).c_str());
    }
    if (!last) {
        std::printf("last job: none in %s\n", journal.string().c_str());
        return kDone;
    }
    std::printf("last job: %s, %s, at %s\n", last->path.c_str(), Describe(*last).c_str(), last->time.c_str());
    std::printf("  ");
    TellVerdict(VerdictOfRecord(*last), false, false);
    return kDone;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dataFile;
    std::string jobPath;
    std::optional<fs::path> iniGiven;
    long timeoutSeconds = 120;
    bool utf8 = false;
    bool json = false;
    bool status = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return kDone;
        }
        if (a == "--version") {
            std::puts("kvitor-send " KVITOR_VERSION);
            return kDone;
        }
        if (a == "--data-file" && i + 1 < argc) {
            dataFile = argv[++i];
        } else if (a == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            timeoutSeconds = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || timeoutSeconds < 1) {
                std::fprintf(stderr, "kvitor-send: --timeout takes a number of seconds\n");
                return kOwnFailure;
            }
        } else if (a == "--ini" && i + 1 < argc) {
            iniGiven = fs::path(argv[++i]);
        } else if (a == "--utf8") {
            utf8 = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--status") {
            status = true;
        } else if (jobPath.empty() && !a.empty() && a[0] != '-') {
            jobPath = a;
        } else {
            Usage(stderr);
            return kOwnFailure;
        }
    }
    if (jobPath.empty() == !status) {
        Usage(stderr);
        return kOwnFailure;
    }
    const std::vector<fs::path> candidates = iniGiven ? std::vector<fs::path>{*iniGiven} : IniCandidates(argv[0]);
    if (dataFile.empty()) {
        const std::optional<std::string> d = DataFileFromIni(candidates);
        if (!d)
            return kOwnFailure;
        dataFile = *d;
    }
    if (status) {
        std::optional<fs::path> ini;
        for (const fs::path& c : candidates)
            if (!ini && Exists(c))
                ini = c;
        return TellStatus(ini, dataFile, json);
    }
    if (json)
        g_words = stderr;
    // --json: the one object on stdout, whatever the end.
    const auto answer = [json](const std::string& state, const std::string& waitingFor, const std::string& outcome,
                               int exit) {
        if (json)
            std::printf("%s\n", JobJson(state, waitingFor, outcome).c_str());
        return exit;
    };
    std::optional<std::string> job = ReadFile(jobPath);
    if (!job || job->size() < 2) {
        std::fprintf(stderr, "kvitor-send: cannot read a job from %s\n", jobPath.c_str());
        return kOwnFailure;
    }
    if (utf8)
        job = MarkedAsUtf8(*job);

    const fs::path target = fs::path(dataFile);
    const fs::path log = BesideDataFile(dataFile, "error.log");
    const fs::path journal = BesideDataFile(dataFile, "kvitor.journal");
    const auto until = Clock::now() + std::chrono::seconds(timeoutSeconds);

    // 1. One hand-over at a time: the lock is held until this job's outcome
    // is read, and dropped by the system however kvitor-send ends.
    fs::path lockFile = target;
    lockFile += ".lock";
    HandOverLock lock;
    for (;;) {
        std::string why;
        const HandOverLock::Try tried = lock.tryTake(lockFile, why);
        if (tried == HandOverLock::Try::Taken)
            break;
        if (tried == HandOverLock::Try::Failed) {
            std::fprintf(stderr, "kvitor-send: cannot take the lock %s: %s\n", lockFile.string().c_str(),
                         why.c_str());
            return kOwnFailure;
        }
        if (Clock::now() >= until) {
            std::fprintf(g_words, "not sent: other jobs were handed over to kvitor for all of %ld s (%s is held)\n",
                        timeoutSeconds, lockFile.string().c_str());
            return answer("not_sent", "", "", kNotTaken);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // 2. One job at a time: an earlier one still waiting is left alone.
    if (!WaitGone(target, until)) {
        std::fprintf(g_words, "not sent: an earlier job is still waiting as %s (kvitor has not taken it)\n", dataFile.c_str());
        return answer("not_sent", "", "", kNotTaken);
    }
    // 3. The journal's records of this job come after this point.
    const std::uintmax_t journalFrom = JournalEnd(journal);
    // The previous job's outcome is removed first, so that the "error.log"
    // read afterwards can only be this job's (a file time may be too coarse
    // to tell two rewrites apart). Where it cannot be removed, a log that is
    // the same as before counts as no outcome.
    std::error_code ec;
    fs::remove(log, ec);
    const LogState before = ReadLog(log);
    // 4. A name of its own in the same folder, then the rename: kvitor sees
    // the whole job at once or nothing of it. A file of this name is left
    // from a kvitor-send of the same process id that was stopped.
    fs::path temporary = target;
    temporary += ".kvitor-send." + std::to_string(ProcessId()) + ".tmp";
    fs::remove(temporary, ec);
    if (WriteNewFile(temporary, *job) != Written::Done) {
        fs::remove(temporary, ec);
        std::fprintf(stderr, "kvitor-send: cannot write %s\n", temporary.string().c_str());
        return kOwnFailure;
    }
    const std::optional<FileIdentity> identity = IdentityOf(temporary, *job);
    if (!identity) {
        fs::remove(temporary, ec);
        std::fprintf(stderr, "kvitor-send: cannot read the time of %s\n", temporary.string().c_str());
        return kOwnFailure;
    }
    switch (PlaceWithoutReplacing(temporary, target)) {
    case Placed::Done:
        break;
    case Placed::Occupied:
        fs::remove(temporary, ec);
        std::fprintf(g_words, "not sent: another program placed a job as %s meanwhile (kvitor has not taken it)\n",
                    dataFile.c_str());
        return answer("not_sent", "", "", kNotTaken);
    case Placed::Failed:
        fs::remove(temporary, ec);
        std::fprintf(stderr, "kvitor-send: cannot rename the job to %s\n", dataFile.c_str());
        return kOwnFailure;
    }
    const auto placed = Clock::now();

    // 5. Taken when the file is gone, or when kvitor says it cannot delete it.
    bool taken = false;
    while (!taken) {
        if (!Exists(target)) {
            taken = true;
        } else if (const LogState now = ReadLog(log);
                   now.text && now.text->find("NOTDELETED=1") != std::string::npos && now.text != before.text) {
            taken = true;
        } else if (Clock::now() >= until) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const LogState after = ReadLog(log);
    const bool logWritten =
        after.text && !(before.text && after.text == before.text && after.written == before.written);
    if (!taken) {
        // kvitor keeps the file until the job's outcome is known: a log
        // written meanwhile says that it began the job and why it waits.
        if (logWritten) {
            const LogReading reading = ReadOutcome(*after.text);
            for (const ToldLine& told : reading.lines)
                std::fprintf(g_words, "  %-16s %s\n", told.line.c_str(), told.words.c_str());
            if (reading.awaitsOperator)
                std::fprintf(g_words, "not over after %ld s: kvitor keeps the job as %s until the operator answers its\n"
                            "Z report dialog; then kvitor tells the outcome in error.log\n",
                            timeoutSeconds, dataFile.c_str());
            else
                std::fprintf(g_words, "not over after %ld s: kvitor began the job and keeps it as %s until its outcome is\n"
                            "known (the printer answers again); deleting the file abandons it, and kvitor tells what\n"
                            "became of it in error.log\n",
                            timeoutSeconds, dataFile.c_str());
        } else {
            std::fprintf(g_words, "not taken: kvitor did not take the job within %ld s; it is still waiting as %s\n"
                        "(is kvitor running, with this DATAFILE? remove the file to withdraw the job)\n",
                        timeoutSeconds, dataFile.c_str());
            return answer("queued", "", "", kNotTaken);
        }
        return answer("running", ReadOutcome(*after.text).awaitsOperator ? "operator" : "printer", "", kNotTaken);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - placed).count();
    std::fprintf(g_words, "taken by kvitor after %.1f s\n", seconds);

    // 6. and 7. The job's own record, the log's lines, then the verdict.
    const std::optional<JournalEntry> record = RecordOfJob(journal, journalFrom, *identity, dataFile);
    const LogReading reading = logWritten ? ReadOutcome(*after.text) : LogReading{};
    std::vector<std::string> logLines;
    for (const ToldLine& told : reading.lines)
        logLines.push_back(told.line);
    if (!record) {
        for (const ToldLine& told : reading.lines)
            std::fprintf(g_words, "  %-16s %s  %s\n", told.line.c_str(), told.tag, told.words.c_str());
        std::fprintf(g_words, "outcome not proven: %s holds no record of this job's file (%s); look at the\n"
                    "printer's tape before sending the job again\n",
                    journal.string().c_str(), IdentityWords(*identity).c_str());
        return answer("done", "", UnprovenOutcomeJson(logLines), kLookAtTape);
    }
    // The log tells the record's outcome: its lines say more (the printer's
    // warnings). A line not understood is never read past. Otherwise the log
    // is another job's, or not this job's yet, and the record decides.
    LogVerdict verdict = VerdictOfRecord(*record);
    const bool logTellsIt = logWritten && LogTellsRecord(reading, *record);
    const bool notUnderstood = logWritten && reading.verdict == LogVerdict::NotUnderstood;
    if (logTellsIt || notUnderstood) {
        for (const ToldLine& told : reading.lines)
            std::fprintf(g_words, "  %-16s %s  %s\n", told.line.c_str(), told.tag, told.words.c_str());
        if (notUnderstood)
            verdict = LogVerdict::NotUnderstood;
    } else {
        std::fprintf(g_words, "%s does not tell this job's outcome (%s); the journal does\n", log.string().c_str(),
                    logWritten ? "it tells another" : "it was not written for this job");
    }
    std::fprintf(g_words, "this job's record in kvitor.journal: %s (%s)\n", Describe(*record).c_str(),
                IdentityWords(*identity).c_str());
    TellVerdict(verdict, logTellsIt && reading.warning, logTellsIt && reading.awaitsOperator);
    if (verdict == LogVerdict::Waiting)
        return answer("running", logTellsIt && reading.awaitsOperator ? "operator" : "printer", "", ExitOf(verdict));
    // The log's lines when they tell this job's outcome; another job's are not its.
    return answer("done", "", OutcomeJson(*record, verdict, logTellsIt || notUnderstood ? logLines : std::vector<std::string>{}),
                  ExitOf(verdict));
}
