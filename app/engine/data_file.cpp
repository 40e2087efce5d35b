#include "data_file.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kvitor {
namespace {

constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr char kCtrlZ = 0x1A;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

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
        if (bytes[i] == kCtrlZ) break;
        if (bytes[i] == kCr) {
            take(i);
            if (i + 1 < bytes.size() && bytes[i + 1] == kLf) ++i;
            start = i + 1;
        }
    }
    if (start < i) take(i);
    return lines;
}

int CountSemicolons(std::string_view line) {
    int n = 0;
    for (char c : line) n += (c == ';');
    return n;
}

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
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Check the whole form first: from_chars alone would accept a prefix.
    std::size_t n = Digits(s);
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
        if (value > static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace kvitor
