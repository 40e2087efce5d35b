// kvitor-send: hands one job to a running kvitor and tells its outcome.
//
//     kvitor-send [--data-file PATH] [--timeout SECONDS] [--utf8] JOBFILE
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

// DATAFILE from section INIT of "kvitor.ini", as kvitor reads it.
std::optional<std::string> DataFileOf(const fs::path& ini)
{
    const std::optional<std::string> text = ReadFile(ini);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    bool inInit = false;
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (!line.empty() && line.front() == '[') {
            inInit = Lower(line) == "[init]";
            continue;
        }
        const auto eq = line.find('=');
        if (inInit && eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == "datafile") {
            std::string value = Trim(line.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return std::nullopt;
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
    std::fputs("usage: kvitor-send [--data-file PATH] [--timeout SECONDS] [--utf8] JOBFILE\n"
               "Hands the job in JOBFILE to the running kvitor (one job at a time, under the\n"
               "lock of PATH.lock; written beside the data file under a name of its own, then\n"
               "renamed into place), waits until kvitor has taken it, and tells its outcome:\n"
               "the job's own record in kvitor.journal, and the lines of \"error.log\".\n"
               "  --data-file PATH   the data file kvitor polls (default: DATAFILE of kvitor.ini\n"
               "                     beside kvitor-send, or in ~/.config/kvitor/ on Linux)\n"
               "  --timeout SECONDS  how long to wait for kvitor (default 120)\n"
               "  --utf8             the job is UTF-8: it is sent with the UTF-8 byte-order mark\n"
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

void TellVerdict(LogVerdict verdict, bool warning, bool awaitsOperator)
{
    switch (verdict) {
    case LogVerdict::CarriedOut:
        std::printf(warning ? "carried out, with a warning\n" : "carried out\n");
        break;
    case LogVerdict::Partly:
        std::printf("partly carried out: the receipt printed, but a later line of the job did not go; do not\n"
                    "send it again\n");
        break;
    case LogVerdict::NotCarriedOut:
        std::printf("not carried out\n");
        break;
    case LogVerdict::Uncertain:
        std::printf("uncertain: the printer may have carried out the failing line (the line to it failed, or\n"
                    "kvitor stopped during it); look at the printer's tape (or ask for the last receipt) before\n"
                    "sending the job again\n");
        break;
    case LogVerdict::Waiting:
        std::printf(awaitsOperator
                        ? "not over: the job's Z report waits for the operator's answer in kvitor's dialog\n"
                        : "not over: kvitor keeps the job and finishes or cancels it when the printer answers again\n");
        break;
    case LogVerdict::NotUnderstood:
        std::printf("outcome not understood: look at the printer's tape before sending the job again\n");
        break;
    }
}

// The data file named by kvitor.ini, or why there is none. kvitor reads a
// path that is not whole from its own working folder, which kvitor-send
// cannot know: such a DATAFILE (kvitor's default c:\out.txt on Linux among
// them) is refused, never guessed.
std::optional<std::string> DataFileFromIni(const char* argv0)
{
    const std::vector<fs::path> candidates = IniCandidates(argv0);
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

} // namespace

int main(int argc, char** argv)
{
    std::string dataFile;
    std::string jobPath;
    long timeoutSeconds = 120;
    bool utf8 = false;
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
        } else if (a == "--utf8") {
            utf8 = true;
        } else if (jobPath.empty() && !a.empty() && a[0] != '-') {
            jobPath = a;
        } else {
            Usage(stderr);
            return kOwnFailure;
        }
    }
    if (jobPath.empty()) {
        Usage(stderr);
        return kOwnFailure;
    }
    if (dataFile.empty()) {
        const std::optional<std::string> d = DataFileFromIni(argv[0]);
        if (!d)
            return kOwnFailure;
        dataFile = *d;
    }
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
            std::printf("not sent: other jobs were handed over to kvitor for all of %ld s (%s is held)\n",
                        timeoutSeconds, lockFile.string().c_str());
            return kNotTaken;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // 2. One job at a time: an earlier one still waiting is left alone.
    if (!WaitGone(target, until)) {
        std::printf("not sent: an earlier job is still waiting as %s (kvitor has not taken it)\n", dataFile.c_str());
        return kNotTaken;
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
        std::printf("not sent: another program placed a job as %s meanwhile (kvitor has not taken it)\n",
                    dataFile.c_str());
        return kNotTaken;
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
                std::printf("  %-16s %s\n", told.line.c_str(), told.words.c_str());
            if (reading.awaitsOperator)
                std::printf("not over after %ld s: kvitor keeps the job as %s until the operator answers its\n"
                            "Z report dialog; then kvitor tells the outcome in error.log\n",
                            timeoutSeconds, dataFile.c_str());
            else
                std::printf("not over after %ld s: kvitor began the job and keeps it as %s until its outcome is\n"
                            "known (the printer answers again); deleting the file abandons it, and kvitor tells what\n"
                            "became of it in error.log\n",
                            timeoutSeconds, dataFile.c_str());
        } else {
            std::printf("not taken: kvitor did not take the job within %ld s; it is still waiting as %s\n"
                        "(is kvitor running, with this DATAFILE? remove the file to withdraw the job)\n",
                        timeoutSeconds, dataFile.c_str());
        }
        return kNotTaken;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - placed).count();
    std::printf("taken by kvitor after %.1f s\n", seconds);

    // 6. and 7. The job's own record, the log's lines, then the verdict.
    const std::optional<JournalEntry> record = RecordOfJob(journal, journalFrom, *identity, dataFile);
    const LogReading reading = logWritten ? ReadOutcome(*after.text) : LogReading{};
    if (!record) {
        for (const ToldLine& told : reading.lines)
            std::printf("  %-16s %s  %s\n", told.line.c_str(), told.tag, told.words.c_str());
        std::printf("outcome not proven: %s holds no record of this job's file (%s); look at the\n"
                    "printer's tape before sending the job again\n",
                    journal.string().c_str(), IdentityWords(*identity).c_str());
        return kLookAtTape;
    }
    // The log tells the record's outcome: its lines say more (the printer's
    // warnings). A line not understood is never read past. Otherwise the log
    // is another job's, or not this job's yet, and the record decides.
    LogVerdict verdict = VerdictOfRecord(*record);
    const bool logTellsIt = logWritten && LogTellsRecord(reading, *record);
    const bool notUnderstood = logWritten && reading.verdict == LogVerdict::NotUnderstood;
    if (logTellsIt || notUnderstood) {
        for (const ToldLine& told : reading.lines)
            std::printf("  %-16s %s  %s\n", told.line.c_str(), told.tag, told.words.c_str());
        if (notUnderstood)
            verdict = LogVerdict::NotUnderstood;
    } else {
        std::printf("%s does not tell this job's outcome (%s); the journal does\n", log.string().c_str(),
                    logWritten ? "it tells another" : "it was not written for this job");
    }
    std::printf("this job's record in kvitor.journal: %s (%s)\n", Describe(*record).c_str(),
                IdentityWords(*identity).c_str());
    TellVerdict(verdict, logTellsIt && reading.warning, logTellsIt && reading.awaitsOperator);
    return ExitOf(verdict);
}
