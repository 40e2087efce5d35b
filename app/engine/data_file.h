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
    // The file was UTF-8 (or UTF-16): the text is in code page 1251, the
    // printer's own, whatever "Код Windows" says.
    bool cp1251 = false;
    // A line of such a file that cannot reach the printer as written: the
    // field (from 1) holding bytes that are not UTF-8, or a character that
    // code page 1251 lacks; the text is then left as read. 0: none.
    int badField = 0;
};

// Splits the file's bytes into lines: a CR LF, a CR or an LF ends a line,
// Ctrl-Z ends the file. Lines empty after trimming are left out.
std::vector<DataFileLine> SplitDataFile(std::string_view bytes);

// The job file's lines as its writer meant them. A file that begins with a
// byte-order mark (UTF-8's EF BB BF, or UTF-16's FF FE or FE FF) is in that
// encoding; one without a mark whose bytes are all valid UTF-8 and not all
// ASCII is UTF-8 too (a text in code page 1251 or 1125 almost never is).
// The lines of such a file are brought into code page 1251; any other file
// is read byte for byte in the code page that "Код Windows" names.
std::vector<DataFileLine> ReadDataFile(std::string_view bytes);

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
