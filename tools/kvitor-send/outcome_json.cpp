/*
 * Turns a job's journal record, verdict and log lines into JSON text, joined by hand. OutcomeJson
 * settles the verdict's name first and takes the other fields from it and from the record;
 * UnprovenOutcomeJson gives the same keys with fixed values. JobJson takes such a finished text as
 * its `outcome`. Log lines and reasons pass through JsonString, which keeps the result valid JSON
 * whatever bytes they hold.
 */
#include "outcome_json.h"

#include <cstdio>
#include <cstdlib>

namespace kvitor_send {
namespace {

// The length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t Utf8Length(const std::string& s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms, and
    // 0xF5 upwards would pass U+10FFFF, so these lead bytes give 0.
    const std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                     : (c >= 0xF0 && c <= 0xF4)   ? 4
                                                                  : 0;
    // Must come before the loop, which reads up to s[i + n - 1]: a sequence cut off by the end of
    // the text counts as invalid.
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    const auto d = n > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    // The second byte rules out what the lead byte lets through: overlong forms after E0 and F0,
    // surrogates after ED, values past U+10FFFF after F4. ED A0 80, for instance, would be U+D800
    // and is refused.
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
        return 0;
    return n;
}

bool Digits(const std::string& s)
{
    // Nine digits at most, so that even 999999999 fits a 32-bit long when OutcomeJson hands the
    // text to atol.
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

const char* VerdictName(LogVerdict v, bool printed)
{
    switch (v) {
    case LogVerdict::CarriedOut:
        return "carried_out";
    case LogVerdict::Partly:
        return "partly";
    case LogVerdict::NotCarriedOut:
        return "not_carried_out";
    case LogVerdict::Uncertain:
        return "uncertain";
    case LogVerdict::Waiting:
        return "waiting";
    case LogVerdict::NotUnderstood:
        // Look at the tape first: a printed receipt is never sent again.
        return printed ? "partly" : "uncertain";
    }
    return "uncertain";
}

const char* ReasonOf(LogVerdict v)
{
    switch (v) {
    case LogVerdict::CarriedOut:
        return "";
    case LogVerdict::Partly:
        return "the receipt printed, a later line of the job did not go; do not send it again";
    case LogVerdict::NotCarriedOut:
        return "not carried out: nothing of it printed, and the failing line surely did not act";
    case LogVerdict::Uncertain:
        return "the printer may have carried out the failing line; look at the tape before sending the job again";
    case LogVerdict::Waiting:
        return "not over";
    case LogVerdict::NotUnderstood:
        return "outcome not understood; look at the printer's tape before sending the job again";
    }
    return "";
}

std::string Lines(const std::vector<std::string>& log)
{
    std::string out = "[";
    for (std::size_t i = 0; i < log.size(); ++i)
        out += (i ? ", " : "") + JsonString(log[i]);
    return out + "]";
}

} // namespace

std::string JsonString(const std::string& bytes)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = Utf8Length(bytes, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        } else {
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

std::string OutcomeJson(const JournalEntry& record, LogVerdict verdict, const std::vector<std::string>& log)
{
    const bool printed = record.record == "PRINTED";
    const std::string name = VerdictName(verdict, printed);
    // Taken from the name, not the verdict: a NotUnderstood job whose record says PRINTED is named
    // "partly" and so counts as carried out.
    const bool carriedOut = name == "carried_out" || name == "partly";
    const char* receipt = printed ? "printed" : record.record == "NOTPRINTED" ? "not_printed" : "none";
    // A text that does not begin with a number gives 0, and failing_line is then null.
    const int line = std::atoi(record.failure.c_str());
    std::string reason, reasonUk;
    if (verdict != LogVerdict::CarriedOut) {
        // kvitor-send's words are English; the record's own words stand for both.
        reason = std::string(ReasonOf(verdict)) + " (" + Describe(record) + ")";
        reasonUk = "(" + Describe(record) + ")";
    }
    // The receipt number goes through atol and back because JSON allows no leading zeros:
    // "0000042" becomes 42. It is null without a printed receipt or when Digits refuses the text.
    std::string j = "{\"verdict\": " + JsonString(name) + ", \"carried_out\": " + (carriedOut ? "true" : "false") +
                    ", \"printed\": " + (printed ? "true" : "false") + ", \"receipt\": " + JsonString(receipt) +
                    ", \"interrupted\": " + (record.ending == "INTERRUPTED" ? "true" : "false") +
                    ", \"receipt_number\": " +
                    (printed && Digits(record.receipt) ? std::to_string(std::atol(record.receipt.c_str())) : "null") +
                    ", \"failing_line\": " + (line > 0 ? std::to_string(line) : "null") +
                    ", \"reason\": " + JsonString(reason) + ", \"reason_uk\": " + JsonString(reasonUk) +
                    ", \"log\": " + Lines(log) + "}";
    return j;
}

// The keys and their order match OutcomeJson, so a script can read both alike; a key added there
// belongs here too.
std::string UnprovenOutcomeJson(const std::vector<std::string>& log)
{
    const std::string why = "kvitor.journal holds no record of this job's file: the outcome is not proven; look at "
                            "the printer's tape before sending the job again";
    return "{\"verdict\": \"uncertain\", \"carried_out\": false, \"printed\": false, \"receipt\": \"unresolved\", "
           "\"interrupted\": false, \"receipt_number\": null, \"failing_line\": null, \"reason\": " +
           JsonString(why) + ", \"reason_uk\": \"(kvitor.journal)\", \"log\": " + Lines(log) + "}";
}

// `outcome` goes in unquoted because it is already a JSON object; JsonString would turn it into a
// string. The caller must pass finished JSON or an empty text.
std::string JobJson(const std::string& state, const std::string& waitingFor, const std::string& outcome)
{
    return "{\"state\": " + JsonString(state) +
           ", \"waiting_for\": " + (waitingFor.empty() ? std::string("null") : JsonString(waitingFor)) +
           ", \"outcome\": " + (outcome.empty() ? std::string("null") : outcome) + "}";
}

} // namespace kvitor_send
