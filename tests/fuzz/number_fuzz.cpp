// The data file's number reading against the form that the sales program is
// told to write: leading spaces, an optional sign, digits, optionally "." and
// digits, optionally E, a sign and digits; "." whatever the locale.
//
// Checked both ways: a value only for that form, and for every text of that
// form whose value a double holds, exactly the value that strtod gives.
// Whole numbers: a value exactly for spaces, a sign and digits within 32 bits.
#include "data_file.h"
#include "fuzz_check.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t digitRun(std::string_view s, std::size_t at) {
    std::size_t n = 0;
    while (at + n < s.size() && isDigit(s[at + n])) {
        ++n;
    }
    return n;
}

struct Form {
    bool matches = false;
    std::string unsignedPart; // from the first digit on
    bool negative = false;
    bool mantissaZero = true;
};

// Leading spaces and sign, then the rest must be exactly `body`.
Form decimalForm(std::string_view s) {
    Form f;
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        f.negative = s[i] == '-';
        ++i;
    }
    const std::size_t start = i;
    const std::size_t whole = digitRun(s, i);
    if (whole == 0) {
        return f;
    }
    i += whole;
    if (i < s.size() && s[i] == '.') {
        const std::size_t frac = digitRun(s, i + 1);
        if (frac == 0) {
            return f;
        }
        i += 1 + frac;
    }
    const std::size_t mantissaEnd = i;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            ++j;
        }
        const std::size_t exp = digitRun(s, j);
        if (exp == 0) {
            return f;
        }
        i = j + exp;
    }
    if (i != s.size()) {
        return f;
    }
    f.matches = true;
    f.unsignedPart = std::string(s.substr(start));
    for (std::size_t k = start; k < mantissaEnd; ++k) {
        if (s[k] != '0' && s[k] != '.') {
            f.mantissaZero = false;
        }
    }
    return f;
}

void checkDecimal(std::string_view text) {
    const auto value = kvitor::ReadNumber(text);
    if (text.empty()) {
        FUZZ_REQUIRE(value && *value == 0.0);
        return;
    }
    const Form f = decimalForm(text);
    if (!f.matches) {
        FUZZ_REQUIRE(!value);
        return;
    }
    errno = 0;
    const double expected = std::strtod(f.unsignedPart.c_str(), nullptr);
    const bool representable =
        errno == 0 && std::isfinite(expected) && (f.mantissaZero || std::fpclassify(expected) == FP_NORMAL);
    if (representable) {
        FUZZ_REQUIRE(value.has_value());
    }
    if (value) {
        FUZZ_REQUIRE(std::isfinite(*value));
        if (representable) {
            FUZZ_REQUIRE(*value == (f.negative ? -expected : expected));
        }
    }
}

void checkWhole(std::string_view text) {
    const auto value = kvitor::ReadWholeNumber(text);
    if (text.empty()) {
        FUZZ_REQUIRE(value && *value == 0);
        return;
    }
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t n = digitRun(text, i);
    if (n == 0 || i + n != text.size()) {
        FUZZ_REQUIRE(!value);
        return;
    }
    std::string_view digits = text.substr(i);
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    // Within 32 bits: compare as decimal texts, no arithmetic that could overflow.
    const std::string_view limit = negative ? "2147483648" : "2147483647";
    const bool fits = digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
    FUZZ_REQUIRE(value.has_value() == fits);
    if (value) {
        std::int64_t expected = 0;
        for (char c : digits) {
            expected = expected * 10 + (c - '0');
        }
        FUZZ_REQUIRE(*value == (negative ? -expected : expected));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkDecimal(text);
    checkWhole(text);
    return 0;
}
