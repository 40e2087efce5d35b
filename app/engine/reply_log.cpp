#include "reply_log.h"
#include "reply_trace.h"
#include "printer_counters.h"

#include "data_file.h"
#include "durable_file.h"
#include "engine.h"
#include "paths.h"
#include "engine_internal.h"
#include "engine_state.h"

#include <chrono>
#include <cmath>

namespace kvitor {
namespace {

constexpr std::uint32_t kLinkBits = KASALINK_BIT_CHECK_MISMATCH | KASALINK_BIT_NAK | KASALINK_BIT_NO_REPLY;
// "error.log" held by another program (the sales program reading it) is
// tried again; ten tries 20 ms apart keep the GUI thread responsive.
constexpr int kLogTries = 10;
constexpr auto kLogRetryPause = std::chrono::milliseconds(20);


const char* const kLogLink = "error.log є символьним посиланням";
const char* const kLogNotAFile = "error.log не є звичайним файлом";
const char* const kLogUnwritable = "не вдається записати error.log (диск повний або немає доступу)";
// Left in a log whose new content could not be written, so that it does not
// read as an earlier command's outcome (written in place: it needs no room).
constexpr std::string_view kLogFailedLine = "LOGFAILED=1\r\n";

// One try. The new content is written to a file of its own beside the log
// and renamed over it, so that the sales program reads the old outcome or
// the new one, whole, and nothing that stands at the log's name (a link
// planted there at any moment) is ever written through: a link there is
// not replaced either, it is told. A FIFO or a device is not opened. A failed
// write never leaves a log that reads as success where it can help it: the
// log stays as it was, an existing one saying LOGFAILED=1.
bool WriteOnce(const std::string& path, std::string_view content, bool append, const char*& problem) {
    const FileKind kind = LookAtFile(path);
    if (kind == FileKind::Link) {
        problem = kLogLink;
        return false;
    }
    if (kind == FileKind::Other) {
        problem = kLogNotAFile;
        return false;
    }
    std::string whole;
    if (append && kind == FileKind::Regular) {
        std::optional<std::string> old = ReadOwnFile(path);
        if (!old) {
            problem = LookAtFile(path) == FileKind::Link ? kLogLink : kLogUnwritable;
            return false;
        }
        whole = std::move(*old);
    }
    whole.append(content);
    // Not flushed to the disk: it is rewritten after every printer command.
    if (ReplaceWhole(path, whole, FileWriting{0644, false})) return true;
    // No new file could be made or renamed (a folder the sales program keeps
    // read-only with its log writable, a reader on Windows that lets the log
    // be written but not replaced, a full disk): the log itself is rewritten
    // in place, through a descriptor that was checked not to be a link.
    if (kind == FileKind::Regular && OverwriteInPlace(path, whole)) return true;
    problem = kLogUnwritable;
    if (kind == FileKind::Regular && !OverwriteInPlace(path, kLogFailedLine)) {
        // Not even that: the job's file stays, so the log is not taken as its outcome.
    }
    return false;
}

bool WriteLog(std::string_view content, bool append) {
    ErrorLogState& log = State().log;
    ++State().logWrites;
    if (std::string* capture = State().logCapture) {
        if (!append) capture->clear();
        capture->append(content);
        return true;
    }
    const std::string path = ErrorLogPath();
    const char* problem = kLogUnwritable;
    for (int attempt = 0; attempt < kLogTries; ++attempt) {
        if (attempt > 0) State().clock->sleepFor(kLogRetryPause);
        if (WriteOnce(path, content, append, problem)) {
            log = ErrorLogState{};
            return true;
        }
    }
    if (append && !log.pending.empty() && log.pendingAppend == false) {
        log.pending += content; // the lines still to write come after the unwritten content
    } else {
        log.pending = std::string(content);
        log.pendingAppend = append;
    }
    log.problem = problem;
    return false;
}

void RefreshStatusBits(const CmdReply& reply, std::string* lines) {
    for (int k = 0; k < 6; ++k) {
        Program.StatusBits.bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(reply.StatusBytes[k]);
        for (int b = 0; b < 8; ++b) {
            const int bit = (reply.StatusBytes[k] >> b) & 1;
            // Bytes 3 (switches) and 5 (fiscal memory state) carry no fault.
            if (lines && bit && k != 3 && k != 5)
                *lines += "S" + std::to_string(k) + "," + std::to_string(b) + "=1\r\n";
        }
    }
}

std::string LinkLines(std::uint32_t statusWord) {
    std::string lines;
    for (int bit = 24; bit <= 26; ++bit)
        if (statusWord & (1u << bit)) lines += "L" + std::to_string(bit) + "=1\r\n";
    return lines;
}

// The whole part of a tax rate: digits from the start, after spaces and a sign.
std::int32_t LeadingWholeNumber(const char* text) {
    if (!text) return 0;
    while (*text == ' ') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9' && value < 1000000000; ++text) value = value * 10 + (*text - '0');
    return static_cast<std::int32_t>(negative ? -value : value);
}

// A field of one leading character and an amount in hundredths.
std::optional<double> Hundredths(const char* field) {
    if (!field || !*field) return std::nullopt;
    std::optional<double> value = ReadNumber(field + 1);
    if (!value) return std::nullopt;
    return *value / 100.0;
}

} // namespace

std::string ByteToBits(std::uint8_t value) {
    std::string bits;
    for (unsigned v = value; v != 0; v /= 2) bits += static_cast<char>('0' + v % 2);
    bits.resize(8, '0');
    return bits;
}

std::string StatusLines() {
    std::string lines;
    for (std::size_t k = 0; k < 6; ++k) {
        if (k == 3 || k == 5) continue;
        for (std::size_t b = 0; b < 8; ++b)
            if (Program.StatusBits[k][b])
                lines += "S" + std::to_string(k) + "," + std::to_string(b) + "=1\r\n";
    }
    return lines;
}

std::string ErrorLogPath() { return Program.DataFileFolder + "error.log"; }

ErrorLogCapture::ErrorLogCapture() : outer_(State().logCapture) { State().logCapture = &text_; }
ErrorLogCapture::~ErrorLogCapture() { State().logCapture = outer_; }

bool WriteErrorLog(std::string_view content) {
    // The outcome of a job abandoned since the last one stays readable at
    // the top, so that the next job's lines never hide it (a job of the HTTP
    // interface is told in its answer alone).
    const std::vector<std::string>& abandoned = State().abandonedJobs;
    if (abandoned.empty() || State().logCapture) return WriteLog(content, false);
    std::string lines;
    for (const std::string& line : abandoned) lines += line;
    return WriteLog(lines + std::string(content), false);
}
bool AppendErrorLog(std::string_view content) { return WriteLog(content, true); }

const std::string& ErrorLogProblem() { return State().log.problem; }

std::uint64_t ErrorLogWrites() { return State().logWrites; }

bool RetryErrorLog() {
    const ErrorLogState& log = State().log;
    if (log.problem.empty()) return true;
    const ErrorLogState waiting = log;
    return WriteLog(waiting.pending, waiting.pendingAppend);
}

void KASALINK_CALL PrinterReply(CmdReply* reply) {
    if (!reply) return;
    TraceReply(*reply);
    CountReply(*reply);
    const CmdReply& r = *reply;
    ++Program.ReplyCount;
    Program.LastStatusWord = r.StatusWord;
    Program.LastCommand = r.Command;
    const char* replyText = r.ReplyText ? r.ReplyText : "";
    // A reply with a link bit carries no status the printer vouched for: it
    // is logged as such and leaves StatusBits, TaxRates and SumDue alone.
    const bool linkFault = (r.StatusWord & kLinkBits) != 0;

    // The tax rates are read at start-up, outside any job: their reply must
    // not overwrite what the log says of the last job.
    if (r.Command != 74 && r.Command != 49 && r.Command != 97) {
        Program.LastReplyText = replyText;
        std::string lines;
        if (linkFault) {
            lines = LinkLines(r.StatusWord);
        } else if (r.Command == 113) {
            lines = std::string(replyText) + "\r\n";
        } else {
            RefreshStatusBits(r, &lines);
        }
        WriteErrorLog(lines);
    } else if ((r.Command == 74 || r.Command == 97) && !linkFault) {
        RefreshStatusBits(r, nullptr);
    }
    // The printer's article records the engine keeps (FAST=1) hold only while
    // every reply is as expected: a link fault (silence, a power cut, a
    // garbled line), a refusal, a Z report or an article command the
    // receipt did not send itself makes them read again.
    if (!State().knownArticles.empty()) {
        bool refused = false;
        for (int k = 0; k < 3; ++k) {
            const unsigned byte = static_cast<std::uint8_t>(r.StatusBytes[k]);
            if (k == 0) refused = refused || (byte & 0x33u) != 0; // syntax, invalid, mechanism, general
            if (k == 1) refused = refused || (byte & 0x23u) != 0; // overflow, not allowed, cover open
            if (k == 2) refused = refused || (byte & 0x01u) != 0; // out of paper
        }
        if (linkFault || refused || r.Command == 69 || (r.Command == 107 && !State().articleStep))
            engine_internal::ForgetArticles();
    }
    engine_internal::Reply& kept = State().lastReply;
    kept.command = r.Command;
    kept.statusWord = r.StatusWord;
    kept.statusBytes = Program.StatusBits.bytes;
    kept.text = replyText;
    kept.fields.clear();
    for (int i = 0; i < r.FieldCount; ++i) kept.fields.emplace_back(r.Fields[i] ? r.Fields[i] : "");
    if (linkFault) return;

    const auto field = [&](int i) -> const char* { return i < r.FieldCount ? r.Fields[i] : nullptr; };
    if (r.Command == 97 && *replyText) {
        for (int i = 0; i < 4; ++i) Program.TaxRates[static_cast<std::size_t>(i)] = LeadingWholeNumber(field(i));
    }
    if (r.Command == 76) {
        // Without a third field nothing is known to be due: nothing is paid blindly.
        Program.SumDue = Hundredths(field(2)).value_or(0.0);
    }
    if (r.Command == 51 && *replyText) {
        if (std::optional<double> due = Hundredths(field(0))) Program.SumDue = *due;
    }
}

} // namespace kvitor
