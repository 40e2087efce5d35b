/*
 * Turns the raw bytes of a data file into numbered lines, and picks fields and numbers out of a
 * line. ReadDataFile settles the encoding from the mark or from the bytes, has UTF-16 rewritten as
 * UTF-8, splits the result and then brings the lines of a Unicode file into code page 1251.
 * GetField and the two number readers then work on text handed to them and keep no state. A
 * malformed number comes back as nothing, an empty one as 0, so a caller can tell the two apart.
 */
#include "data_file.h"

#include "code_pages.h"
#include "utf8_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kvitor {
namespace {

constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr char kCtrlZ = 0x1A;

// The cast matters where char is signed: a Cyrillic byte such as 0xC0 would be negative there,
// count as blank and be trimmed away.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Takes off spaces alone, unlike Trim: a tab before a number stays and makes the number malformed.
std::string_view SkipLeadingSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// Length of a run of digits at the start of s.
std::size_t Digits(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && IsDigit(s[n])) ++n;
    return n;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
// What stands for bytes of UTF-16 that are no character: code page 1251 lacks it.
constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 (after its mark) as UTF-8, so that its lines are read as a UTF-8
// file's. A lone surrogate or a last odd byte stays in its line as U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    // Reads the two bytes at i and i + 1; the caller makes sure that both exist.
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // A high surrogate needs a whole low one after it, hence i + 3. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    if (i < bytes.size()) AppendUtf8(out, kReplacement);
    return out;
}

// Whether the lines are UTF-8 beyond ASCII: every byte in a valid sequence,
// at least one byte above 0x7F.
bool LooksUtf8(const std::vector<DataFileLine>& lines) {
    bool beyondAscii = false;
    for (const DataFileLine& l : lines) {
        for (std::size_t i = 0; i < l.text.size();) {
            // Looked at before NextUtf8 moves i on. One invalid sequence in any line settles it
            // for the whole file: C4 E0 ("Да" in code page 1251) is no UTF-8, as E0 cannot follow
            // C4.
            beyondAscii |= static_cast<unsigned char>(l.text[i]) >= 0x80;
            if (!NextUtf8(l.text, i)) return false;
        }
    }
    return beyondAscii;
}

// A line of UTF-8 text in code page 1251, or the field that cannot be.
void DecodeUtf8Line(DataFileLine& line) {
    // Set even when the line fails below: it tells of the file's encoding, and badField tells
    // whether the text was converted.
    line.cp1251 = true;
    std::string out;
    out.reserve(line.text.size());
    for (std::size_t i = 0; i < line.text.size();) {
        const std::size_t at = i;
        const std::optional<char32_t> cp = NextUtf8(line.text, i);
        const std::optional<std::uint8_t> byte = cp ? Cp1251Of(*cp) : std::nullopt;
        if (!byte) {
            // The semicolons before the character give its field: after "a;b;" there are two, so
            // the field is 3. The text is not touched, as out is dropped.
            line.badField = 1 + CountSemicolons(std::string_view(line.text).substr(0, at));
            return;
        }
        out += static_cast<char>(*byte);
    }
    line.text = std::move(out);
}

} // namespace

std::vector<DataFileLine> SplitDataFile(std::string_view bytes) {
    std::vector<DataFileLine> lines;
    int number = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    auto take = [&](std::size_t end) {
        ++number;
        std::string_view line = Trim(bytes.substr(start, end - start));
        if (!line.empty()) lines.push_back({number, std::string(line)});
    };
    for (; i < bytes.size(); ++i) {
        // Leaves i at the Ctrl-Z, so the text before it is still taken below and nothing after it
        // is read.
        if (bytes[i] == kCtrlZ) break;
        if (bytes[i] == kCr || bytes[i] == kLf) {
            take(i);
            // Steps over the LF of a CR LF; otherwise it would end a second, empty line and throw
            // the numbering out.
            if (bytes[i] == kCr && i + 1 < bytes.size() && bytes[i + 1] == kLf) ++i;
            start = i + 1;
        }
    }
    // The last line may lack a line end. After a final line end start equals i, and no extra line
    // is counted.
    if (start < i) take(i);
    return lines;
}

std::vector<DataFileLine> ReadDataFile(std::string_view bytes) {
    bool marked = true;
    // Owns the converted text that bytes views from then on, so it must live until the lines are
    // split.
    std::string fromUtf16;
    if (bytes.starts_with(kUtf8Mark)) {
        bytes.remove_prefix(kUtf8Mark.size());
    } else if (bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark)) {
        // Converted before splitting, because half of a UTF-16 unit can look like a control byte:
        // "К" (U+041A) holds 0x1A, which would end the file as Ctrl-Z.
        fromUtf16 = Utf16ToUtf8(bytes.substr(2), bytes.starts_with(kUtf16BeMark));
        bytes = fromUtf16;
    } else {
        marked = false;
    }
    std::vector<DataFileLine> lines = SplitDataFile(bytes);
    // A marked file is decoded even if its bytes are invalid, which then shows as badField; an
    // unmarked one must pass LooksUtf8 first.
    if (marked || LooksUtf8(lines))
        for (DataFileLine& l : lines) DecodeUtf8Line(l);
    return lines;
}

int CountSemicolons(std::string_view line) {
    int n = 0;
    for (char c : line) n += (c == ';');
    return n;
}

// For "12;Milk;3.50" and n = 2 one semicolon is skipped, pos is 3, end is 7 and the result is
// "Milk". A missing field and an empty one look the same to the caller.
std::string GetField(std::string_view line, int n) {
    if (n < 1) return {};
    std::size_t pos = 0;
    for (int skip = 1; skip < n; ++skip) {
        std::size_t semi = line.find(';', pos);
        if (semi == std::string_view::npos) return {};
        pos = semi + 1;
    }
    std::size_t end = line.find(';', pos);
    return std::string(line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
}

std::optional<double> ReadNumber(std::string_view text) {
    if (text.empty()) return 0.0;
    std::string_view s = SkipLeadingSpaces(text);
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no "+". A second sign then fails
    // the digit check.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Check the whole form first: from_chars alone would accept a prefix.
    std::size_t n = Digits(s);
    // Digits are needed on both sides of the point: ".5" and "5." are both malformed.
    if (n == 0) return std::nullopt;
    std::size_t len = n;
    if (len < s.size() && s[len] == '.') {
        std::size_t frac = Digits(s.substr(len + 1));
        if (frac == 0) return std::nullopt;
        len += 1 + frac;
    }
    if (len < s.size() && (s[len] == 'E' || s[len] == 'e')) {
        std::size_t e = len + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        std::size_t exp = Digits(s.substr(e));
        if (exp == 0) return std::nullopt;
        len = e + exp;
    }
    // Whatever is left over spoils the number: "3,50" stops at the comma, while "1.5E+3" is used
    // up whole and gives 1500.
    if (len != s.size()) return std::nullopt;
    double value = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int32_t> ReadWholeNumber(std::string_view text) {
    if (text.empty()) return 0;
    std::string_view s = SkipLeadingSpaces(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || Digits(s) != s.size()) return std::nullopt;
    long long value = 0;
    for (char c : s) {
        value = value * 10 + (c - '0');
        // Checked at each digit, so value cannot overflow however long the text is. One more than
        // the maximum is let through here for the sake of -2147483648; without the minus the range
        // check below refuses it.
        if (value > static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace kvitor
