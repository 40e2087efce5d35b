// kvitor-send: hands one job to a running kvitor and tells its outcome.
//
//     kvitor-send [--data-file PATH] [--timeout SECONDS] JOBFILE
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
//  4. Read "error.log" beside the data file: kvitor leaves the outcome there.
//  5. Tell the outcome in words, and as the exit status:
//       0  carried out (warnings, such as paper nearly out, are shown)
//       1  not carried out: nothing of it was printed; mend and send it again
//       2  kvitor-send itself failed (usage, the job cannot be read or written)
//       3  kvitor did not take the job in time; it is still waiting as the data file
//       4  partly carried out, or an outcome this kvitor-send does not know: look
//          at the printer's tape before sending the job again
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

enum Exit { kDone = 0, kNotDone = 1, kOwnFailure = 2, kNotTaken = 3, kUncertain = 4 };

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

// ---- What a line of "error.log" means ----------------------------------

// Failure: nothing of the job was carried out, or the printer refused it.
// Uncertain: the line to the printer failed, so kvitor cannot know what the
// printer did with the last command (it may have printed).
// The outcome lines (Printed, NotPrinted, Waiting) say what became of the
// job's receipt and decide over the older lines, which then tell why.
enum class Weight { Fine, Warning, Failure, Uncertain, Printed, NotPrinted, Waiting, Unknown };

struct Meaning {
    Weight weight;
    std::string words;
};

// The printer's status bits that kvitor logs (status bytes 0, 1, 2 and 4).
// Bits that stop a job are failures; the rest tell of the printer's state.
Meaning StatusBitMeaning(int byte, int bit)
{
    struct Row {
        int byte, bit;
        Weight weight;
        const char* words;
    };
    static const Row rows[] = {
        {0, 0, Weight::Failure, "syntax error in the data sent to the printer"},
        {0, 1, Weight::Failure, "the printer does not know the command"},
        {0, 2, Weight::Warning, "the printer's clock is not set"},
        {0, 3, Weight::Warning, "the customer display is not connected"},
        {0, 4, Weight::Failure, "printing mechanism fault"},
        {0, 5, Weight::Failure, "general error (one of the errors of this reply)"},
        {0, 6, Weight::Warning, "journal error"},
        {1, 0, Weight::Failure, "a sum would overflow; the command changed nothing"},
        {1, 1, Weight::Failure, "the command is not allowed in the printer's present mode"},
        {1, 2, Weight::Failure, "the printer's working memory was cleared"},
        {1, 3, Weight::Warning, "the printer's memory backup battery is low"},
        {1, 4, Weight::Failure, "the printer's working memory failed at power-on"},
        {1, 5, Weight::Failure, "the printer's cover is open"},
        {2, 0, Weight::Failure, "out of paper"},
        {2, 1, Weight::Warning, "paper nearly finished: change the roll soon"},
        {2, 2, Weight::Warning, "journal paper finished"},
        {2, 3, Weight::Failure, "a fiscal receipt is still open on the printer"},
        {2, 4, Weight::Warning, "journal paper nearly finished"},
        {2, 5, Weight::Failure, "a non-fiscal receipt is still open on the printer"},
        {4, 0, Weight::Failure, "error writing the fiscal memory"},
        {4, 1, Weight::Fine, "tax number programmed (normal)"},
        {4, 2, Weight::Fine, "serial number programmed (normal)"},
        {4, 3, Weight::Warning, "room for at most 50 more records in the fiscal memory"},
        {4, 4, Weight::Failure, "the fiscal memory is full"},
        {4, 5, Weight::Failure, "fiscal memory error"},
    };
    for (const Row& r : rows)
        if (r.byte == byte && r.bit == bit)
            return {r.weight, r.words};
    return {Weight::Unknown, "a status bit this kvitor-send does not know"};
}

bool AllDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

Meaning LineMeaning(const std::string& line)
{
    int byte = -1, bit = -1;
    char tail = 0;
    if (std::sscanf(line.c_str(), "S%d,%d=1%c", &byte, &bit, &tail) == 2)
        return StatusBitMeaning(byte, bit);
    if (AllDigits(line))
        return {Weight::Fine, "the number of the printer's last receipt"};
    const auto eq = line.find('=');
    const std::string key = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    struct Row {
        const char* key;
        Weight weight;
        const char* words;
    };
    static const Row rows[] = {
        {"L24", Weight::Uncertain, "the printer's reply came with wrong check characters"},
        {"L25", Weight::Uncertain, "the printer answered NAK"},
        {"L26", Weight::Uncertain, "the printer did not answer"},
        {"STOP", Weight::Uncertain, "this command still failed after two repeats; the job sent nothing more"},
        {"NOPORT", Weight::Failure, "kvitor could not open this serial port; nothing of the job was sent"},
        {"BADNUMBER", Weight::Failure, "refused before anything was done: a malformed number (line,field)"},
        {"TOOMANYLINES", Weight::Failure, "refused: this line is the job's 1001st G, V, S, I or O line"},
        {"NOJOB", Weight::Failure, "the file held no line kvitor knows; nothing was done"},
        {"NOTDELETED", Weight::Warning, "kvitor could not delete the data file; it deletes it later"},
        {"TOOLARGE", Weight::Failure, "refused: the job file is larger than kvitor takes"},
        {"BADLINE", Weight::Failure, "refused before anything was done: this line has the wrong number of fields"},
        {"REFUSED", Weight::Failure, "the command with this code was refused (its data, or an article not taken)"},
        {"LOGFAILED", Weight::Waiting, "kvitor could not write its log (a full disk?); the job waits for it"},
        {"PRINTED", Weight::Printed, "the job's receipt printed, with this number"},
        {"NOTPRINTED", Weight::NotPrinted, "the job's receipt was not printed (never opened, or cancelled)"},
        {"LEFTOVER", Weight::NotPrinted, "a job that waited from before kvitor started: not carried out"},
        {"WAITING", Weight::Waiting, "the printer stopped answering; kvitor keeps the job until it answers"},
        {"FAILED", Weight::Failure, "this line of the job failed; the lines below say why"},
        {"INTERRUPTED", Weight::Fine, "kvitor was stopped during the job and settled it when it started again"},
        {"ABANDONED", Weight::Fine, "the job file was removed while it waited; kvitor settled what was begun"},
    };
    for (const Row& r : rows)
        if (key == r.key)
            return {r.weight, r.words};
    return {Weight::Unknown, "a line this kvitor-send does not know"};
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

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

void Usage(std::FILE* to)
{
    std::fputs("usage: kvitor-send [--data-file PATH] [--timeout SECONDS] JOBFILE\n"
               "Hands the job in JOBFILE to the running kvitor (written beside the data file\n"
               "under another name, then renamed into place), waits until kvitor has taken it,\n"
               "and tells the outcome that kvitor left in \"error.log\".\n"
               "  --data-file PATH   the data file kvitor polls (default: DATAFILE of kvitor.ini\n"
               "                     beside kvitor-send, or in ~/.config/kvitor/ on Linux)\n"
               "  --timeout SECONDS  how long to wait for kvitor (default 120)\n"
               "Exit status: 0 carried out, 1 not carried out, 2 kvitor-send failed,\n"
               "3 not taken in time (still waiting), 4 partly carried out or not understood.\n",
               to);
}

} // namespace

int main(int argc, char** argv)
{
    std::string dataFile;
    std::string jobPath;
    long timeoutSeconds = 120;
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
    const std::optional<std::string> job = ReadFile(jobPath);
    if (!job || job->size() < 2) {
        std::fprintf(stderr, "kvitor-send: cannot read a job from %s\n", jobPath.c_str());
        return kOwnFailure;
    }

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
            for (const std::string& line : Lines(*after.text))
                std::printf("  %-16s %s\n", line.c_str(), LineMeaning(line).words.c_str());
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
        return kUncertain;
    }
    if (before.text && after.text == before.text && after.written == before.written) {
        std::printf("outcome unknown: %s was not rewritten for this job\n", log.string().c_str());
        return kUncertain;
    }
    bool failure = false, uncertain = false, unknown = false, printed = false, notPrinted = false,
         waiting = false, warning = false;
    for (const std::string& line : Lines(*after.text)) {
        const Meaning m = LineMeaning(line);
        const char* tag = m.weight == Weight::Failure || m.weight == Weight::NotPrinted ? "failed "
                          : m.weight == Weight::Uncertain                               ? "failed?"
                          : m.weight == Weight::Warning                                 ? "warning"
                          : m.weight == Weight::Printed                                 ? "printed"
                          : m.weight == Weight::Waiting                                 ? "waiting"
                          : m.weight == Weight::Unknown                                 ? "unknown"
                                                                                        : "       ";
        std::printf("  %-16s %s  %s\n", line.c_str(), tag, m.words.c_str());
        failure |= m.weight == Weight::Failure;
        uncertain |= m.weight == Weight::Uncertain;
        unknown |= m.weight == Weight::Unknown;
        printed |= m.weight == Weight::Printed;
        notPrinted |= m.weight == Weight::NotPrinted;
        waiting |= m.weight == Weight::Waiting;
        warning |= m.weight == Weight::Warning;
    }
    if (unknown || (printed && notPrinted)) {
        std::printf("outcome not understood: look at the printer's tape before sending the job again\n");
        return kUncertain;
    }
    if (waiting) {
        std::printf("not over: kvitor keeps the job and finishes or cancels it when the printer answers again\n");
        return kNotTaken;
    }
    if (printed && failure) {
        std::printf("partly carried out: the receipt printed, but a later step failed; do not send it again\n");
        return kUncertain;
    }
    if (printed) {
        std::printf(warning ? "carried out, with a warning\n" : "carried out\n");
        return kDone;
    }
    if (notPrinted) {
        std::printf("not carried out\n");
        return kNotDone;
    }
    if (uncertain) {
        std::printf("uncertain: the line to the printer failed, and the printer may have carried out part of\n"
                    "the job; look at the printer's tape (or ask for the last receipt) before sending it again\n");
        return kUncertain;
    }
    if (failure) {
        std::printf("not carried out\n");
        return kNotDone;
    }
    std::printf(warning ? "carried out, with a warning\n" : "carried out\n");
    return kDone;
}
