/*
 * Turns request bodies into the bytes of a job, and job records, answers and printer snapshots
 * into JSON. The two body readers give either code page bytes or a refusal with a code and its
 * text in English and Ukrainian. On the way out AnswerToJson is nested in RecordToJson, and
 * RecordToJournal starts from that same object, so renaming a field for the HTTP answer also
 * changes the journal's lines. RecordFromJournal reads those lines back and must keep accepting
 * the names written earlier. Nothing here keeps state between calls.
 */
#include "job_json.h"

#include "code_pages.h"
#include "text_charsets.h"
#include "utf8_text.h"

#include <cstdio>

namespace kvitor::http {
namespace {

using nlohmann::json;

// These words also go into the key journal, where StateFromName reads them back: change both
// together, or an old line loads as done.
const char* StateName(JobState s)
{
    switch (s) {
    case JobState::Queued:
        return "queued";
    case JobState::Running:
        return "running";
    case JobState::Done:
        return "done";
    case JobState::Withdrawn:
        return "withdrawn";
    }
    return "done";
}

// The match is exact, and a word not listed falls through to Done, so JobDesk's constructor does
// not take such a record for a queued or interrupted job.
JobState StateFromName(const std::string& s)
{
    if (s == "queued")
        return JobState::Queued;
    if (s == "running")
        return JobState::Running;
    if (s == "withdrawn")
        return JobState::Withdrawn;
    return JobState::Done;
}

JobBodyError Refusal(std::string code, std::string en, std::string uk)
{
    return {std::move(code), std::move(en), std::move(uk)};
}

// A line holding a line end or Ctrl-Z would become several lines, or end the job.
std::optional<JobBodyError> CheckLine(const std::string& line, std::size_t index)
{
    // This runs on the UTF-8 text, where bytes below 0x80 are never part of a longer character, so
    // a match is a real control character. The index counts from 0, the message from 1.
    for (char c : line)
        if (c == '\r' || c == '\n' || c == '\x1A')
            return Refusal("bad_line",
                           "line " + std::to_string(index + 1) + " holds a line end or Ctrl-Z: one line a string",
                           "рядок " + std::to_string(index + 1) + " містить кінець рядка або Ctrl-Z");
    return std::nullopt;
}

} // namespace

// Reads each byte as code page 1251 through Cp1251Character; a byte for which that gives 0 becomes
// a question mark. The result has to be valid UTF-8, because nlohmann::json throws by default when
// it dumps a string that is not.
std::string Latin1ishToUtf8(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        const char32_t character = Cp1251Character(c);
        AppendUtf8(out, character ? character : U'?');
    }
    return out;
}

// Stops at the first fault and returns only that one, so no partly built job leaves this function.
std::variant<std::string, JobBodyError> JobFromJson(const std::string& body, bool windowsCodePage)
{
    // With exceptions switched off, malformed input gives a discarded value, which must be tested
    // before anything else is asked of it.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded())
        return Refusal("bad_json", "the body is not valid JSON", "тіло запиту не є правильним JSON");
    if (!j.is_object())
        return Refusal("bad_json", "the body must be a JSON object {\"lines\": [...]}",
                       "тіло запиту має бути об'єктом JSON {\"lines\": [...]}");
    // Runs before the test for a missing "lines", so a misspelt {"line": []} is told its unknown
    // field by name instead of only hearing that "lines" is absent.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "lines")
            return Refusal("unknown_field", "unknown field \"" + it.key() + "\"; a job holds only \"lines\"",
                           "невідоме поле \"" + it.key() + "\"; завдання має лише \"lines\"");
    // The order matters: operator[] on a non-const object would insert a null under a key that is
    // not there, so contains() is asked first.
    if (!j.contains("lines") || !j["lines"].is_array())
        return Refusal("missing_lines", "\"lines\" must be an array of strings",
                       "\"lines\" має бути масивом рядків");
    const json& lines = j["lines"];
    if (lines.empty())
        return Refusal("empty_job", "the job has no lines", "завдання не має рядків");
    std::string bytes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].is_string())
            return Refusal("bad_line", "line " + std::to_string(i + 1) + " is not a string",
                           "рядок " + std::to_string(i + 1) + " не є текстом");
        // get_ref gives the string without a copy but throws on another type, so the is_string
        // test above has to stay ahead of it.
        const std::string& text = lines[i].get_ref<const std::string&>();
        if (auto bad = CheckLine(text, i))
            return *bad;
        std::optional<std::string> converted = Utf8ToCodePage(text, windowsCodePage);
        if (!converted)
            return Refusal("bad_character",
                           "line " + std::to_string(i + 1) + " holds a character the code page " +
                               (windowsCodePage ? "1251" : "1125") + " lacks",
                           "рядок " + std::to_string(i + 1) + " містить символ, якого немає в кодовій сторінці " +
                               (windowsCodePage ? "1251" : "1125"));
        // The last line gets its CR LF too: ["a","b"] becomes a, CR, LF, b, CR, LF, six bytes. As
        // CheckLine refused embedded line ends, the number of lines equals the number of strings.
        bytes += *converted + "\r\n";
    }
    return bytes;
}

// Unlike JobFromJson, this keeps the body's own line ends and adds none. Without utf8 the bytes
// pass through unconverted and windowsCodePage has no effect.
std::variant<std::string, JobBodyError> JobFromText(const std::string& body, bool utf8, bool windowsCodePage)
{
    std::string bytes = body;
    if (utf8) {
        std::size_t at = 0;
        std::optional<std::string> converted = Utf8ToCodePage(body, windowsCodePage, &at);
        if (!converted)
            return Refusal("bad_character",
                           "byte " + std::to_string(at) + " is not UTF-8 or has no place in the code page " +
                               (windowsCodePage ? "1251" : "1125"),
                           "байт " + std::to_string(at) + " не є UTF-8 або його немає в кодовій сторінці");
        bytes = *converted;
    }
    // Text means at least one byte above 0x20, so a body of only spaces, tabs, line ends or Ctrl-Z
    // (0x1A) is an empty job. The loop needs unsigned char: where char is signed, Cyrillic bytes
    // from 0x80 up would be negative and not count as text.
    bool anyText = false;
    for (unsigned char c : bytes)
        anyText |= c > 0x20;
    if (!anyText)
        return Refusal("empty_job", "the job has no lines", "завдання не має рядків");
    return bytes;
}

json AnswerToJson(const JobAnswer& a)
{
    json j;
    j["verdict"] = a.verdict;
    j["carried_out"] = a.carriedOut;
    j["printed"] = a.printed;
    j["receipt"] = a.receipt;
    j["interrupted"] = a.interrupted;
    // An unknown number is null, while a known 0 would still be written as 0. For failing_line, 0
    // itself means none and becomes null.
    j["receipt_number"] = a.receiptNumber ? json(*a.receiptNumber) : json(nullptr);
    j["failing_line"] = a.failingLine ? json(a.failingLine) : json(nullptr);
    j["reason"] = a.reason;
    j["reason_uk"] = a.reasonUk;
    json log = json::array();
    for (const std::string& l : a.log)
        log.push_back(Latin1ishToUtf8(l));
    j["log"] = log;
    return j;
}

json RecordToJson(const JobRecord& r)
{
    json j;
    j["job"] = r.id;
    j["key"] = r.key;
    j["state"] = StateName(r.state);
    // Shown only for a running job, so text left in a record of another state is not reported as
    // something being waited for.
    j["waiting_for"] = r.state == JobState::Running && !r.waitingFor.empty() ? json(r.waitingFor) : json(nullptr);
    j["received"] = r.received;
    j["finished"] = r.finished.empty() ? json(nullptr) : json(r.finished);
    j["location"] = "/jobs/" + std::to_string(r.id);
    // Null while the job has no answer; a withdrawn job has one too, set by JobDesk::withdraw.
    j["outcome"] = r.answer ? AnswerToJson(*r.answer) : json(nullptr);
    return j;
}

// Drops the location, which follows from the job number, and adds what only a restart needs:
// body_sha lets submit tell a repeated key from a conflicting one, and content_fnv with size
// identifies the job in the engine's journal.
json RecordToJournal(const JobRecord& r)
{
    json j = RecordToJson(r);
    j.erase("location");
    j["body_sha"] = r.bodyHash;
    j["content_fnv"] = r.contentHash;
    j["size"] = r.size;
    return j;
}

// Fields read with at() are required: job, key and state. Those read with value() may be absent
// and take the default, but one present with the wrong type throws, and the whole line is then
// given up.
std::optional<JobRecord> RecordFromJournal(const json& j)
{
    try {
        JobRecord r;
        // A job number kvitor never gives (0, negative, beyond 2^53 - 1, not
        // whole) would wrap the next number round and overwrite records: the
        // line is not a record.
        const json& job = j.at("job");
        // The type is tested first because get() would convert silently: -1 would wrap to a huge
        // number and 1.5 would become 1.
        if (!job.is_number_unsigned() || job.get<std::uint64_t>() < 1 || job.get<std::uint64_t>() > JobDesk::kMaxJobId)
            return std::nullopt;
        r.id = job.get<std::uint64_t>();
        r.key = j.at("key").get<std::string>();
        r.bodyHash = j.value("body_sha", std::string());
        r.contentHash = j.value("content_fnv", std::uint64_t{0});
        r.size = j.value("size", std::uint64_t{0});
        r.state = StateFromName(j.at("state").get<std::string>());
        r.received = j.value("received", std::string());
        // An unfinished job has null here, on which value() with a string default would throw and
        // lose the record; hence the type test. The receipt number and failing line are guarded
        // for the same reason.
        if (j.contains("finished") && j["finished"].is_string())
            r.finished = j["finished"].get<std::string>();
        // The outcome is null in the line of a queued or running job, so its answer stays empty.
        if (j.contains("outcome") && j["outcome"].is_object()) {
            const json& o = j["outcome"];
            JobAnswer a;
            a.carriedOut = o.value("carried_out", false);
            a.interrupted = o.value("interrupted", false);
            if (o.contains("receipt_number") && o["receipt_number"].is_number())
                a.receiptNumber = o["receipt_number"].get<long>();
            // Records of an earlier kvitor lack these: a receipt number meant printed.
            a.printed = o.value("printed", a.receiptNumber.has_value());
            // Each default builds on the one before: the receipt number decides printed, and
            // printed decides receipt and verdict. With only receipt_number 57 and carried_out
            // false stored, printed is true, receipt is "printed" and the verdict is "partly".
            a.receipt = o.value("receipt", std::string(a.printed ? "printed" : "none"));
            a.verdict = o.value("verdict", std::string(a.carriedOut ? "carried_out" : a.printed ? "partly" : "uncertain"));
            // Has to follow the verdict's default, which needs carried_out as it was stored:
            // raised earlier, the example above would come out as "carried_out" instead of
            // "partly".
            if (a.printed)
                a.carriedOut = true;
            if (o.contains("failing_line") && o["failing_line"].is_number())
                a.failingLine = o["failing_line"].get<int>();
            a.reason = o.value("reason", std::string());
            a.reasonUk = o.value("reason_uk", std::string());
            if (o.contains("log") && o["log"].is_array())
                for (const json& l : o["log"])
                    if (l.is_string())
                        a.log.push_back(l.get<std::string>());
            r.answer = a;
        }
        return r;
    } catch (const json::exception&) {
        // A damaged line yields no record instead of an exception, so the caller can go on with
        // the next one.
        return std::nullopt;
    }
}

namespace {

// The byte must be 0 to 5 and the bit 0 to 7, since Bit indexes statusBytes without a check.
struct BitWords {
    int byte, bit;
    const char* en;
    const char* uk;
};

// The printer's status bits that mean something to a shop.
constexpr BitWords kBits[] = {
    {0, 0, "syntax error in the last command", "синтаксична помилка в останній команді"},
    {0, 1, "invalid command code", "неправильний код команди"},
    {0, 2, "the clock is not set", "годинник не встановлено"},
    {0, 4, "printing mechanism fault", "несправність друкувального механізму"},
    {0, 5, "general error", "загальна помилка"},
    {1, 0, "a sum overflowed", "переповнення суми"},
    {1, 1, "command not allowed now", "команда зараз не дозволена"},
    {1, 2, "working memory was cleared", "оперативну пам'ять очищено"},
    {1, 4, "working memory failed at power-on", "збій оперативної пам'яті при увімкненні"},
    {1, 5, "the cover is open", "кришку відкрито"},
    {2, 0, "out of paper", "немає паперу"},
    {2, 1, "paper nearly finished", "папір закінчується"},
    {2, 2, "journal paper finished", "контрольна стрічка закінчилась"},
    {2, 3, "a fiscal receipt is open", "відкритий фіскальний чек"},
    {2, 4, "journal paper nearly finished", "контрольна стрічка закінчується"},
    {2, 5, "a non-fiscal receipt is open", "відкритий нефіскальний чек"},
    {4, 0, "error writing the fiscal memory", "помилка запису фіскальної пам'яті"},
    {4, 1, "tax registration number programmed", "податковий номер запрограмовано"},
    {4, 2, "serial number programmed", "заводський номер запрограмовано"},
    {4, 3, "fiscal memory nearly full", "фіскальна пам'ять майже заповнена"},
    {4, 4, "fiscal memory full", "фіскальна пам'ять заповнена"},
    {4, 5, "fiscal memory error", "помилка фіскальної пам'яті"},
    {5, 0, "fiscal memory is read-only", "фіскальна пам'ять лише для читання"},
    {5, 1, "fiscal memory formatted", "фіскальну пам'ять відформатовано"},
    {5, 2, "the last fiscal closure failed", "останнє фіскальне закриття не вдалося"},
    {5, 3, "the printer is in fiscal mode", "реєстратор у фіскальному режимі"},
    {5, 4, "tax rates entered", "податкові ставки введено"},
    {5, 5, "fiscal memory read error", "помилка читання фіскальної пам'яті"},
    {5, 6, "training mode", "навчальний режим"},
};

// Bit 0 is the lowest. With 0x24 in byte 2, bits 2 and 5 are set: journal paper finished and a
// non-fiscal receipt open.
bool Bit(const PrinterSnapshot& s, int byte, int bit)
{
    return ((s.statusBytes[byte] >> bit) & 1) != 0;
}

json Words(const char* en, const char* uk)
{
    return json{{"en", en}, {"uk", uk}};
}

} // namespace

// The flags report each condition by itself, while the words beside them name just one, picked by
// the order of the nested choices.
json SnapshotToJson(const PrinterSnapshot& s)
{
    json j;
    j["as_of"] = s.asOf;
    j["printer_ready"] = s.printerReady;
    // A failed start-up outranks a link fault: the words about the last command are used only when
    // printerReady is true.
    const bool linkOk = s.printerReady && !s.linkFault;
    j["link"] = {{"ok", linkOk},
                 {"words", linkOk ? Words("the printer answers", "ЕККА на зв'язку")
                                  : (s.printerReady ? Words("the printer did not answer the last command",
                                                            "ЕККА не відповів на останню команду")
                                                    : Words("the printer did not answer at start-up; jobs are not "
                                                            "taken until kvitor is started again",
                                                            "ЕККА не відповів під час запуску; завдання не "
                                                            "виконуються до перезапуску"))}};
    // Both flags may be true together: 0x03 in byte 2 sets out and nearly_finished, and the words
    // say out of paper.
    const bool paperOut = Bit(s, 2, 0), paperLow = Bit(s, 2, 1);
    j["paper"] = {{"out", paperOut},
                  {"nearly_finished", paperLow},
                  {"words", paperOut ? Words("out of paper", "немає паперу")
                                     : (paperLow ? Words("paper nearly finished", "папір закінчується")
                                                 : Words("paper in", "папір є"))}};
    const bool cover = Bit(s, 1, 5);
    j["cover"] = {{"open", cover},
                  {"words", cover ? Words("the cover is open", "кришку відкрито")
                                  : Words("the cover is closed", "кришку закрито")}};
    // If both bits are set, the words name the fiscal receipt.
    const bool fiscal = Bit(s, 2, 3), nonFiscal = Bit(s, 2, 5);
    j["receipt_open"] = {{"fiscal", fiscal},
                         {"non_fiscal", nonFiscal},
                         {"words", fiscal ? Words("a fiscal receipt is open", "відкритий фіскальний чек")
                                          : (nonFiscal ? Words("a non-fiscal receipt is open",
                                                               "відкритий нефіскальний чек")
                                                       : Words("no receipt is open", "чек не відкрито"))}};
    j["last_receipt_number"] = s.lastReceiptNumber ? json(*s.lastReceiptNumber) : json(nullptr);
    json bytes = json::array();
    for (int k = 0; k < 6; ++k) {
        std::string bits;
        // The lowest bit is written first, the reverse of usual binary notation: 0x05 gives
        // "10100000".
        for (int b = 0; b < 8; ++b)
            bits += Bit(s, k, b) ? '1' : '0';
        bytes.push_back(bits);
    }
    j["status_bytes"] = bytes; // character b of byte k is bit b, as ByteToBits writes it
    // The text takes 10 characters and a terminator, so 16 bytes suffice; 0x1F is written as
    // 0x0000001F.
    char word[16];
    std::snprintf(word, sizeof word, "0x%08X", static_cast<unsigned>(s.statusWord));
    j["status_word"] = word;
    json set = json::array();
    // Lists the set bits in kBits order; {2, 0} gets the log text "S2,0=1". These are not only
    // faults: fiscal mode (5, 3) is listed too. A set bit without an entry, such as any in byte 3,
    // shows only in status_bytes.
    for (const BitWords& w : kBits)
        if (Bit(s, w.byte, w.bit))
            set.push_back({{"byte", w.byte}, {"bit", w.bit}, {"log", "S" + std::to_string(w.byte) + "," +
                                                                          std::to_string(w.bit) + "=1"},
                           {"en", w.en}, {"uk", w.uk}});
    j["bits"] = set;
    return j;
}

} // namespace kvitor::http
