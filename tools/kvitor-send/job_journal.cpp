/*
 * Reads the journal of print jobs and judges what became of a job. A journal line is parsed into
 * an entry, and the entry of one job is found by the data file's identity and path, or the last
 * final one is taken whatever its job. From that entry come a verdict, a description in words and
 * a check that a log tells the same story. The journal is only read here, and nothing is kept
 * between calls, so a caller that waits for a job has to ask again.
 */
#include "job_journal.h"

#include "send_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace kvitor_send {
namespace {

bool Digits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HexDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string FirstWord(const std::string& s)
{
    // Ends at a space or an equals sign: "L26 STOP 106" gives "L26" and "BADNUMBER=2,5" gives
    // "BADNUMBER". With neither, the whole text is the word.
    const auto end = s.find_first_of(" =");
    return s.substr(0, end);
}

// The failing line's number and its words: "3:L26 STOP 106" is 3 and "L26 STOP 106".
int FailureLine(const std::string& failure) { return std::atoi(failure.c_str()); }
std::string FailureWords(const std::string& failure)
{
    const auto colon = failure.find(':');
    // A failure without a colon has no words, and WeightOfFailure then calls it Unknown.
    return colon == std::string::npos ? std::string() : failure.substr(colon + 1);
}

enum class FailureWeight { Refused, Uncertain, Unknown };

// The same split as kvitor's: a failing line that the printer may have
// carried out (no answer, or kvitor stopped during it) is uncertain;
// every other kind surely did not act.
FailureWeight WeightOfFailure(const std::string& failure)
{
    const std::string word = FirstWord(FailureWords(failure));
    // STOP must be tested before the rule for words that begin with S, which would take it for a
    // refusal.
    if (word == "L24" || word == "L25" || word == "L26" || word == "STOP" || word == "UNFINISHED")
        return FailureWeight::Uncertain;
    static const char* const refused[] = {"REFUSED", "NOPORT",   "DECLINED",     "CHANGED",  "BADLINE",
                                          "BADNUMBER", "BADTEXT",      "TOOMANYLINES", "TOOLARGE", "NOJOB",   "ARTICLE"};
    for (const char* r : refused)
        if (word == r)
            return FailureWeight::Refused;
    // The printer's status bits ("S1,1 CMD 52"), or "S" when none was set.
    if (!word.empty() && word[0] == 'S')
        return FailureWeight::Refused;
    return FailureWeight::Unknown;
}

fs::path PathOfText(const std::string& utf8)
{
    // The text is handed over as UTF-8 explicitly; a path made from a plain string would be read
    // in the system's own code page on Windows.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

} // namespace

std::uint64_t Fnv1a(const std::string& bytes)
{
    // Hashes made here are compared with those in the journal, so another constant, or the
    // multiplication before the xor, would make unchanged files look different. The bytes are
    // unsigned so that values from 0x80 are not sign-extended.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::int64_t UnixNanoseconds(fs::file_time_type time)
{
    // The epoch of file_clock differs between libraries; to_sys brings the time to 1970 before it
    // is counted.
    const auto since1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count();
}

std::int64_t ModifiedFromJournal(std::int64_t field)
{
    // Values below this limit are taken as counted from 2174. The start of 2026 is then
    // -4670438400 seconds, and adding 6437664000 gives 1767225600, its time since 1970. Counted
    // from 1970, the limit itself lies in 1906, so later file times pass unchanged.
    constexpr std::int64_t oldBelow = -2'000'000'000'000'000'000;
    constexpr std::int64_t oldEpoch = 6'437'664'000'000'000'000; // 2174-01-01 in nanoseconds since 1970
    return field < oldBelow ? field + oldEpoch : field;
}

std::optional<FileIdentity> IdentityOf(const fs::path& file, const std::string& bytes)
{
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec)
        return std::nullopt;
    // Size and hash come from the bytes the caller has already read, and only the time from the
    // disk.
    return FileIdentity{bytes.size(), UnixNanoseconds(time), Fnv1a(bytes)};
}

// The outcomes by name: a record of any other kind (BEGUN, OPENING, PAYING,
// CLOSING, LINE, or one of a newer kvitor) is a step of a job in progress.
bool JournalEntry::final() const
{
    return record == "PRINTED" || record == "NOTPRINTED" || record == "DONE" || record == "FAILED" ||
           record == "LEFTOVER";
}

std::optional<JournalEntry> ParseJournalLine(const std::string& line)
{
    std::vector<std::string> f;
    std::size_t start = 0;
    // Nine fields must each end with a semicolon. The rest of the line is the path, which may
    // therefore hold semicolons itself.
    while (f.size() < 9) {
        const std::size_t semi = line.find(';', start);
        if (semi == std::string::npos)
            return std::nullopt;
        f.push_back(line.substr(start, semi - start));
        start = semi + 1;
    }
    // strtoull would accept a sign or leading spaces, so the digits are checked first. The time
    // field may be negative and is only checked for being empty, because an empty text would pass
    // the test of end below as 0.
    if (!Digits(f[6]) || f[7].empty() || !HexDigits(f[8]) || f[1].empty())
        return std::nullopt;
    char* end = nullptr;
    JournalEntry e;
    e.time = f[0];
    e.record = f[1];
    e.receipt = f[2];
    e.failure = f[3];
    e.ending = f[4];
    e.before = f[5];
    e.identity.size = std::strtoull(f[6].c_str(), &end, 10);
    e.identity.modified = ModifiedFromJournal(std::strtoll(f[7].c_str(), &end, 10));
    // Here end still belongs to the modification time: anything left after its number makes the
    // line invalid.
    if (*end)
        return std::nullopt;
    e.identity.hash = std::strtoull(f[8].c_str(), &end, 16);
    e.path = line.substr(start);
    return e;
}

std::uintmax_t JournalEnd(const fs::path& journal)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(journal, ec);
    // A journal that does not exist yet counts as length 0, so a search from there covers all of
    // it.
    return ec ? 0 : size;
}

// Looks only at lines from the given offset on, so earlier records of the same file can be left
// out. The last match wins, which for a job in progress is its newest step.
std::optional<JournalEntry> RecordOfJob(const fs::path& journal, std::uintmax_t from, const FileIdentity& identity,
                                        const std::string& dataFile)
{
    std::error_code ec;
    if (!fs::is_regular_file(journal, ec))
        return std::nullopt;
    std::ifstream in(journal, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A journal shorter than the offset cannot be the one that was measured, so it is read from
    // its beginning.
    if (text.size() < from)
        from = 0;
    std::optional<JournalEntry> found;
    // Whole lines only: a last line without its end is still being written.
    std::size_t start = static_cast<std::size_t>(from);
    for (std::size_t end = text.find('\n', start); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::optional<JournalEntry> e = ParseJournalLine(line);
        // Both identity and path must match, as two copies of one file can have equal contents.
        // SamePlace is asked only when the path texts differ.
        if (e && e->identity == identity && (e->path == dataFile || SamePlace(PathOfText(e->path), dataFile)))
            found = e;
    }
    return found;
}

std::optional<JournalEntry> LastFinalRecord(const fs::path& journal)
{
    std::error_code ec;
    if (!fs::is_regular_file(journal, ec))
        return std::nullopt;
    std::ifstream in(journal, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<JournalEntry> found;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n', start); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Steps of a job in progress are passed over, so an older outcome is returned even if a
        // newer job has begun.
        if (std::optional<JournalEntry> e = ParseJournalLine(line); e && e->final())
            found = e;
    }
    return found;
}

LogVerdict VerdictOfRecord(const JournalEntry& e)
{
    if (!e.final())
        return LogVerdict::Waiting;
    const bool failed = !e.failure.empty();
    // Without a failure the weight is only a filler; the branches below look at failed first.
    const FailureWeight weight = failed ? WeightOfFailure(e.failure) : FailureWeight::Refused;
    // Tested before the kind of record, so a failure of unknown meaning is not turned into a
    // definite outcome, even for NOTPRINTED.
    if (failed && weight == FailureWeight::Unknown)
        return LogVerdict::NotUnderstood;
    // A printed receipt with a failure is Partly, whether the failing line was refused or is
    // uncertain.
    if (e.record == "PRINTED")
        return failed ? LogVerdict::Partly : LogVerdict::CarriedOut;
    if (e.record == "NOTPRINTED" || e.record == "LEFTOVER")
        return LogVerdict::NotCarriedOut;
    if (e.record == "DONE" || e.record == "FAILED") {
        if (!failed)
            return LogVerdict::CarriedOut;
        // "3:L26 STOP 106" gives Uncertain, "3:REFUSED" gives NotCarriedOut.
        return weight == FailureWeight::Uncertain ? LogVerdict::Uncertain : LogVerdict::NotCarriedOut;
    }
    return LogVerdict::NotUnderstood;
}

std::string Describe(const JournalEntry& e)
{
    std::string words = e.record;
    if (!e.receipt.empty())
        words += " " + e.receipt;
    if (!e.ending.empty())
        words += ", " + e.ending;
    if (!e.failure.empty() && FailureLine(e.failure) > 0)
        words += ", line " + std::to_string(FailureLine(e.failure)) + ": " + FailureWords(e.failure);
    else if (!e.failure.empty())
        words += ": " + FailureWords(e.failure); // the job as a whole (NOJOB)
    return words;
}

// True when the log gives the same verdict as the record, holds the lines the record calls for and
// none that contradicts it. The order of the lines does not matter.
bool LogTellsRecord(const LogReading& reading, const JournalEntry& e)
{
    if (reading.verdict != VerdictOfRecord(e))
        return false;
    // Each of the three flags starts true when the record has nothing of that kind to tell;
    // otherwise a line in the loop must set it.
    bool receiptTold = e.receipt.empty();
    // A job refused whole has its refusal line alone ("BADNUMBER=2,5").
    const std::string refusal = FirstWord(FailureWords(e.failure));
    const bool refusedWhole = refusal == "BADLINE" || refusal == "BADNUMBER" || refusal == "TOOMANYLINES" ||
                              refusal == "TOOLARGE" || refusal == "NOJOB";
    bool notPrintedTold = e.record != "NOTPRINTED" || refusedWhole;
    bool refusalTold = !refusedWhole;
    for (const ToldLine& told : reading.lines) {
        const std::string& line = told.line;
        // After a Q line the log holds the last receipt's number alone.
        if (!e.receipt.empty() && (line == "PRINTED=" + e.receipt || line == e.receipt))
            receiptTold = true;
        // A record in progress has no number yet; the log may have (a receipt
        // printed, the job's Z report waiting for the operator).
        if (e.final() && line.rfind("PRINTED=", 0) == 0 && line != "PRINTED=" + e.receipt)
            return false;
        if (line == "NOTPRINTED=1")
            notPrintedTold = true;
        // FirstWord cut the refusal at its equals sign, so the sign is put back to match the whole
        // word and not just its beginning.
        if (refusedWhole && line.rfind(refusal + "=", 0) == 0)
            refusalTold = true;
        const std::string failed = "FAILED=" + std::to_string(FailureLine(e.failure));
        // A FAILED line must name the record's line: for "3:L26 STOP 106" only "FAILED=3" fits.
        // Its absence is no contradiction, but its presence is when the record has no failure.
        if (line.rfind("FAILED=", 0) == 0 && (e.failure.empty() || line != failed))
            return false;
    }
    return receiptTold && notPrintedTold && refusalTold;
}

} // namespace kvitor_send
