// kvitor-send: hands one job to a running kvitor and tells its outcome.
//
//     kvitor-send [--data-file PATH] [--timeout SECONDS] [--utf8] JOBFILE
//
// This is also the worked example for authors of sales programs: it does
// exactly what a sales program must do to print through kvitor, in plain,
// portable C++ (the standard library only; it builds for Linux and Windows).
//
//  1. Wait until the data file (DATAFILE of "kvitor.ini") is gone: kvitor
//     takes one job at a time, and a job still waiting must not be replaced.
//  2. Write the job under another name in the same folder, then rename it
//     into place, so that kvitor never sees half a job.
//  3. Wait until kvitor has taken the job: the data file is gone again.
//  4. Read "error.log" beside the data file: kvitor leaves the outcome there
//     (log_verdict.h reads it).
//  5. Tell the outcome in words, and as the exit status:
//       0  carried out (warnings, such as paper nearly out, are shown)
//       1  not carried out: nothing of it was printed, and the failing line
//          surely did not act; mend and send it again
//       2  kvitor-send itself failed (usage, the job cannot be read or written)
//       3  not over: kvitor did not take the job in time, or keeps it until the
//          printer answers again or the operator answers its Z report dialog;
//          it is still waiting as the data file
//       4  partly carried out (the receipt printed, a later line did not go:
//          never send it again), uncertain (nothing printed, but the printer
//          may have carried the failing line out), or an outcome this
//          kvitor-send does not know: look at the printer's tape first
//
// A line of "error.log" that this program does not know counts as exit 4,
// never as success and never as "send again": a newer kvitor may say more
// than an older kvitor-send understands, and a receipt must not print twice.
#include <algorithm>
#include <cctype>
#include <chrono>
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

#if defined(_WIN32)
#include <windows.h> // GetModuleFileNameW: where kvitor-send.exe lies
#endif

#include "kvitor_version.h" // KVITOR_VERSION, the version of kvitor it belongs to
#include "log_verdict.h"     // what the lines of "error.log" say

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
// The program's own path, also when it was started through PATH.
fs::path SelfPath(const char* argv0)
{
    std::error_code ec;
#if defined(_WIN32)
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        return fs::path(std::wstring(path, n));
#else
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self;
#endif
    return fs::absolute(argv0, ec);
}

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

// "error.log" lies in the data file's folder: the path up to its last
// separator ("\" or "/" on Windows, "/" elsewhere), as kvitor splits it.
fs::path ErrorLogBeside(const std::string& dataFile)
{
#if defined(_WIN32)
    const auto cut = dataFile.find_last_of("\\/");
#else
    const auto cut = dataFile.find_last_of('/');
#endif
    return fs::path(cut == std::string::npos ? std::string() : dataFile.substr(0, cut + 1)) / "error.log";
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
               "Hands the job in JOBFILE to the running kvitor (written beside the data file\n"
               "under another name, then renamed into place), waits until kvitor has taken it,\n"
               "and tells the outcome that kvitor left in \"error.log\".\n"
               "  --data-file PATH   the data file kvitor polls (default: DATAFILE of kvitor.ini\n"
               "                     beside kvitor-send, or in ~/.config/kvitor/ on Linux)\n"
               "  --timeout SECONDS  how long to wait for kvitor (default 120)\n"
               "  --utf8             the job is UTF-8: it is sent with the UTF-8 byte-order mark\n"
               "Exit status: 0 carried out, 1 not carried out (send it again once mended),\n"
               "2 kvitor-send failed, 3 not over (not taken in time, or kept waiting for the\n"
               "printer or the operator's answer), 4 partly carried out, uncertain or not\n"
               "understood (look at the printer's tape before sending it again).\n",
               to);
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
        for (const fs::path& ini : IniCandidates(argv[0]))
            if (std::optional<std::string> d = DataFileOf(ini)) {
                dataFile = *d;
                break;
            }
        if (dataFile.empty())
            dataFile = "c:\\out.txt"; // kvitor's default
    }
    std::optional<std::string> job = ReadFile(jobPath);
    if (!job || job->size() < 2) {
        std::fprintf(stderr, "kvitor-send: cannot read a job from %s\n", jobPath.c_str());
        return kOwnFailure;
    }
    if (utf8)
        job = MarkedAsUtf8(*job);

    const fs::path target = fs::path(dataFile);
    const fs::path log = ErrorLogBeside(dataFile);
    const auto until = Clock::now() + std::chrono::seconds(timeoutSeconds);

    // 1. One job at a time: an earlier one still waiting is left alone.
    if (!WaitGone(target, until)) {
        std::printf("not sent: an earlier job is still waiting as %s (kvitor has not taken it)\n", dataFile.c_str());
        return kNotTaken;
    }
    // The previous job's outcome is removed first, so that the "error.log"
    // read afterwards can only be this job's (a file time may be too coarse
    // to tell two rewrites apart). Where it cannot be removed, a log that is
    // the same as before counts as no outcome.
    std::error_code ec;
    fs::remove(log, ec);
    const LogState before = ReadLog(log);
    // 2. Another name in the same folder, then the rename: kvitor sees the
    // whole job at once or nothing of it.
    fs::path temporary = target;
    temporary += ".kvitor-send.tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(job->data(), static_cast<std::streamsize>(job->size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "kvitor-send: cannot write %s\n", temporary.string().c_str());
            return kOwnFailure;
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        std::fprintf(stderr, "kvitor-send: cannot rename the job to %s\n", dataFile.c_str());
        return kOwnFailure;
    }
    const auto placed = Clock::now();

    // 3. Taken when the file is gone, or when kvitor says it cannot delete it.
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
    if (!taken) {
        // kvitor keeps the file until the job's outcome is known: a log
        // written meanwhile says that it began the job and why it waits.
        if (after.text && after.text != before.text) {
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

    // 4. and 5. The outcome, line by line, then the verdict.
    if (!after.text) {
        std::printf("outcome unknown: there is no %s\n", log.string().c_str());
        return kLookAtTape;
    }
    if (before.text && after.text == before.text && after.written == before.written) {
        std::printf("outcome unknown: %s was not rewritten for this job\n", log.string().c_str());
        return kLookAtTape;
    }
    const LogReading reading = ReadOutcome(*after.text);
    for (const ToldLine& told : reading.lines)
        std::printf("  %-16s %s  %s\n", told.line.c_str(), told.tag, told.words.c_str());
    switch (reading.verdict) {
    case LogVerdict::CarriedOut:
        std::printf(reading.warning ? "carried out, with a warning\n" : "carried out\n");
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
        std::printf(reading.awaitsOperator
                        ? "not over: the job's Z report waits for the operator's answer in kvitor's dialog\n"
                        : "not over: kvitor keeps the job and finishes or cancels it when the printer answers again\n");
        break;
    case LogVerdict::NotUnderstood:
        std::printf("outcome not understood: look at the printer's tape before sending the job again\n");
        break;
    }
    return ExitOf(reading.verdict);
}
