// Reading the sales program's data file: lines, fields and numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvitor {

struct DataFileLine {
    int number;       // 1-based, counting every line end of the file (empty lines too)
    std::string text; // trimmed of bytes 0x20 and below at both ends, never empty
};

// Splits the file's bytes into lines: a CR ends a line (an LF right after it
// belongs to the line end), Ctrl-Z ends the file. Lines empty after trimming
// are left out; a lone LF stays inside its line.
std::vector<DataFileLine> SplitDataFile(std::string_view bytes);

// Number of ";" in the line.
int CountSemicolons(std::string_view line);
// Field n (1-based): the text after the (n-1)-th ";" up to the next ";" or
// the end; empty when the line has fewer fields. Not trimmed.
std::string GetField(std::string_view line, int n);

// A decimal number of the data file: leading spaces, an optional sign,
// digits, optionally "." and digits, optionally E (or e), a sign and digits.
// "." whatever the locale. An empty text is 0. Anything else (a decimal
// comma, a trailing space, a currency sign, a value out of range) gives
// nothing: the number is malformed.
std::optional<double> ReadNumber(std::string_view text);
// A whole number (article numbers): leading spaces, an optional sign, digits,
// within 32 bits. An empty text is 0; anything else gives nothing.
std::optional<std::int32_t> ReadWholeNumber(std::string_view text);

} // namespace kvitor
