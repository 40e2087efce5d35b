#include "journal.h"

#include "durable_file.h"
#include "local_time.h"
#include "paths.h"
#include "program_state.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kvitor {
namespace {

constexpr std::array<const char*, 10> kKindNames = {"BEGUN",   "OPENING",    "PAYING", "CLOSING", "LINE",
                                                    "PRINTED", "NOTPRINTED", "DONE",   "FAILED",  "LEFTOVER"};
// A shop prints a few hundred receipts a day: the journal keeps the last
// few thousand jobs and is cut back at start-up.
constexpr std::size_t kTrimAbove = 20000;
constexpr std::size_t kKeep = 10000;

// A regular file's bytes; nothing for anything else (a folder in its place, a
// device) or when it cannot be read. Reads through istream::read, which
// reports a failed read in the stream's state where a stream buffer's
// iterator would throw.
std::optional<std::string> ReadRegularFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(PathFromText(path), ec)) return std::nullopt;
    std::ifstream in(PathFromText(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return text;
}

// The journal's whole lines: a last line without its line end was cut short
// (a full disk, a power cut while it was written) and is no record.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = ReadRegularFile(path).value_or(std::string());
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// A job without a file is named by its key in the path's place; no data
// file path begins so.
constexpr const char* kKeyPrefix = "http-key:";

std::string PathField(const JobIdentity& identity) {
    return identity.path.empty() && !identity.key.empty() ? kKeyPrefix + identity.key : identity.path;
}

} // namespace

const char* JournalKindName(JournalRecord::Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string FormatJournalRecord(const JournalRecord& r) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, r.identity.hash);
    std::string failure = r.failure;
    for (char& c : failure)
        if (c == ';' || c == '\r' || c == '\n') c = ' ';
    return r.time + ";" + JournalKindName(r.kind) + ";" + r.receiptNumber + ";" + failure + ";" + r.ending + ";" +
           r.documentBefore + ";" + std::to_string(r.identity.size) + ";" + std::to_string(r.identity.modified) +
           ";" + hash + ";" + PathField(r.identity) + "\r\n";
}

std::optional<JournalRecord> ParseJournalRecord(const std::string& line) {
    std::vector<std::string> f;
    std::size_t start = 0;
    while (f.size() < 9) {
        const std::size_t semi = line.find(';', start);
        if (semi == std::string::npos) return std::nullopt;
        f.push_back(line.substr(start, semi - start));
        start = semi + 1;
    }
    JournalRecord r;
    r.time = f[0];
    bool known = false;
    for (std::size_t k = 0; k < kKindNames.size(); ++k) {
        if (f[1] == kKindNames[k]) {
            r.kind = static_cast<JournalRecord::Kind>(k);
            known = true;
        }
    }
    if (!known) return std::nullopt;
    r.receiptNumber = f[2];
    r.failure = f[3];
    r.ending = f[4];
    r.documentBefore = f[5];
    char* end = nullptr;
    r.identity.size = std::strtoull(f[6].c_str(), &end, 10);
    if (f[6].empty() || *end) return std::nullopt;
    r.identity.modified = ModifiedFromJournal(std::strtoll(f[7].c_str(), &end, 10));
    if (f[7].empty() || *end) return std::nullopt;
    r.identity.hash = std::strtoull(f[8].c_str(), &end, 16);
    if (f[8].empty() || *end) return std::nullopt;
    r.identity.path = line.substr(start);
    if (r.identity.path.rfind(kKeyPrefix, 0) == 0) {
        r.identity.key = r.identity.path.substr(std::string_view(kKeyPrefix).size());
        r.identity.path.clear();
    }
    return r;
}

JournalRecord FinalRecord(const JobIdentity& identity, const JobOutcome& o, const std::string& documentBefore) {
    JournalRecord r;
    r.identity = identity;
    r.documentBefore = documentBefore;
    switch (o.receipt) {
    case JobOutcome::Receipt::None: r.kind = o.firstFailure ? JournalRecord::Kind::Failed : JournalRecord::Kind::Done; break;
    case JobOutcome::Receipt::Printed: r.kind = JournalRecord::Kind::Printed; break;
    case JobOutcome::Receipt::NotPrinted: r.kind = JournalRecord::Kind::NotPrinted; break;
    case JobOutcome::Receipt::Unresolved: r.kind = JournalRecord::Kind::Closing; break; // not final: never written
    }
    if (o.ending == JobOutcome::Ending::Leftover) r.kind = JournalRecord::Kind::Leftover;
    if (o.ending == JobOutcome::Ending::Abandoned) r.ending = "ABANDONED";
    if (o.ending == JobOutcome::Ending::Interrupted) r.ending = "INTERRUPTED";
    r.receiptNumber = o.receiptNumber;
    if (o.firstFailure) r.failure = std::to_string(o.firstFailure->line) + ":" + FailureSummary(*o.firstFailure);
    return r;
}

std::string AbandonedJobLine(const JobOutcome& o) {
    const JournalRecord r = FinalRecord(JobIdentity{}, o, "");
    std::string line = std::string("ABANDONED=") + JournalKindName(r.kind);
    if (!r.receiptNumber.empty()) line += " " + r.receiptNumber;
    if (!r.failure.empty()) line += " " + r.failure;
    return line + "\r\n";
}

std::optional<JobOutcome> OutcomeOfRecord(const JournalRecord& r) {
    JobOutcome o;
    switch (r.kind) {
    case JournalRecord::Kind::Begun:
    case JournalRecord::Kind::Opening:
    case JournalRecord::Kind::Paying:
    case JournalRecord::Kind::Closing:
    case JournalRecord::Kind::Line: return std::nullopt;
    case JournalRecord::Kind::Printed: o.receipt = JobOutcome::Receipt::Printed; break;
    case JournalRecord::Kind::NotPrinted: o.receipt = JobOutcome::Receipt::NotPrinted; break;
    case JournalRecord::Kind::Done:
    case JournalRecord::Kind::Failed: break;
    case JournalRecord::Kind::Leftover: o.ending = JobOutcome::Ending::Leftover; break;
    }
    if (r.ending == "ABANDONED") o.ending = JobOutcome::Ending::Abandoned;
    if (r.ending == "INTERRUPTED") o.ending = JobOutcome::Ending::Interrupted;
    o.receiptNumber = r.receiptNumber;
    o.firstFailure = FailureOfRecord(r);
    return o;
}

std::optional<LineFailure> FailureOfRecord(const JournalRecord& r) {
    const std::size_t colon = r.failure.find(':');
    if (colon == std::string::npos) return std::nullopt;
    if (std::optional<LineFailure> f =
            ParseFailureSummary(std::atoi(r.failure.substr(0, colon).c_str()), r.failure.substr(colon + 1)))
        return f;
    // Words of a newer kvitor: a failure all the same, of a kind not known here.
    LineFailure unknown;
    unknown.line = std::atoi(r.failure.c_str());
    unknown.kind = FailureKind::Unfinished;
    return unknown;
}

std::optional<JournalRecord> JobInProgress(const std::vector<JournalRecord>& records) {
    // Newest first: the first job met whose last record is a step, not an outcome.
    std::vector<const JobIdentity*> ended;
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        bool seen = false;
        for (const JobIdentity* e : ended) seen |= *e == r->identity;
        if (seen) continue;
        if (r->inProgress()) return *r;
        ended.push_back(&r->identity);
    }
    return std::nullopt;
}

std::string SubmittedJobPath() { return Program.DataFileFolder + "kvitor-submitted.job"; }

bool KeepSubmittedJob(std::string_view bytes) { return ReplaceWhole(SubmittedJobPath(), bytes, FileWriting{}); }

std::optional<std::string> KeptSubmittedJob(const JobIdentity& identity) {
    std::optional<std::string> bytes = ReadRegularFile(SubmittedJobPath());
    if (!bytes || bytes->size() != identity.size || ContentHash(*bytes) != identity.hash) return std::nullopt;
    return bytes;
}

std::string JournalPath() { return Program.DataFileFolder + "kvitor.journal"; }

// A last line without its line end was cut short while it was written: it is
// cut off before the next record, which would otherwise end it as a record
// of a wrong path (or be swallowed by it). Where the journal cannot be read
// or cut, it is left as it is.
void CutOffUnendedLine(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(PathFromText(path), ec)) return;
    {
        std::ifstream in(PathFromText(path), std::ios::binary | std::ios::ate);
        if (!in || in.tellg() <= 0) return;
        // The last byte tells, without reading the rest (it is read only when cut).
        in.seekg(-1, std::ios::end);
        char last = 0;
        if (!in.get(last) || last == '\n') return;
    }
    const std::optional<std::string> read = ReadRegularFile(path);
    if (!read) return;
    const std::string& text = *read;
    if (text.empty() || text.back() == '\n') return;
    const std::size_t end = text.rfind('\n');
    CutFile(path, end == std::string::npos ? 0 : end + 1);
}

bool AppendJournal(JournalRecord record) {
    record.time = LocalTimeText();
    CutOffUnendedLine(JournalPath());
    return AppendDurably(JournalPath(), FormatJournalRecord(record));
}

std::vector<JournalRecord> ReadJournal() {
    std::vector<JournalRecord> records;
    for (const std::string& line : ReadLines(JournalPath()))
        if (std::optional<JournalRecord> r = ParseJournalRecord(line)) records.push_back(*r);
    return records;
}

void TrimJournal() {
    const std::vector<std::string> lines = ReadLines(JournalPath());
    if (lines.size() <= kTrimAbove) return;
    std::string kept;
    for (std::size_t i = lines.size() - kKeep; i < lines.size(); ++i) kept += lines[i] + "\r\n";
    // A rename replaces the journal whole: a crash leaves the old or the new one.
    ReplaceWhole(JournalPath(), kept, FileWriting{});
}

} // namespace kvitor
