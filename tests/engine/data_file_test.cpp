// The data file reader: lines, fields and numbers, as tables.
#include "data_file.h"
#include "reply_log.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace kvitor {
namespace {

// Follows a job file from raw bytes to values: SplitDataFile cuts it into numbered lines,
// ReadDataFile also settles the encoding, GetField and CountSemicolons take a line apart, and
// ReadNumber and ReadWholeNumber turn a field's text into a value or into nothing. Tables of
// inputs hold most of the cases, and a loop prints the name or text of one that fails. ByteToBits,
// from the reply log, is checked at the end.
TEST(DataFile, Lines) {
    struct Case {
        const char* name;
        std::string bytes;
        // Line numbers count from 1 and include the empty lines that are dropped, so a number
        // still points to the right place in the file.
        std::vector<std::pair<int, std::string>> lines;
    };
    const Case cases[] = {
        {"CR LF", "G;1\r\nS;1\r\n", {{1, "G;1"}, {2, "S;1"}}},
        {"CR alone", "G;1\rS;1\r", {{1, "G;1"}, {2, "S;1"}}},
        {"last line without end", "X\r\nE", {{1, "X"}, {2, "E"}}},
        {"LF only", "X\nG;a\n", {{1, "X"}, {2, "G;a"}}},
        {"CR LF, CR and LF in one file", "X\r\nE\nQ\rD;1\r\n", {{1, "X"}, {2, "E"}, {3, "Q"}, {4, "D;1"}}},
        {"CR CR LF: an empty line between", "X\r\r\nE\r\r\n", {{1, "X"}, {3, "E"}}},
        {"trimmed both ends", " \t X;1 \x01\r\n", {{1, "X;1"}}},
        {"empty lines skipped but counted", "\r\n   \r\nE\r\n", {{3, "E"}}},
        {"LF CR: two line ends", "X\n\rE", {{1, "X"}, {3, "E"}}},
        {"Ctrl-Z ends the file", "X\r\n\x1A" "E\r\n", {{1, "X"}}},
        {"Ctrl-Z inside a line", "XY\x1AZ\r\n", {{1, "XY"}}},
        {"empty file", "", {}},
        {"CR LF LF: an empty line between", "X\r\n\nE", {{1, "X"}, {3, "E"}}},
    };
    for (const Case& c : cases) {
        const std::vector<DataFileLine> got = SplitDataFile(c.bytes);
        // The sizes must agree before the loop indexes both vectors, so a mismatch ends the test
        // here.
        ASSERT_EQ(got.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].number, c.lines[i].first) << c.name;
            EXPECT_EQ(got[i].text, c.lines[i].second) << c.name;
        }
    }
}

// The bytes of a job file as its writer meant them: a file in UTF-8 or
// UTF-16 is brought into code page 1251 line by line; one in the setting's
// code page is left byte for byte.
TEST(DataFile, Encodings) {
    struct Line {
        int number;
        std::string text;
        // Tells whether the file was read as Unicode, not whether this line needed converting: a
        // plain "X" has true in a UTF-8 file and false in a file of ASCII alone. It stays true for
        // a line that could not be converted.
        bool cp1251;
        // The field, counted from 1, with a character that has no place in code page 1251 or bytes
        // that do not decode; 0 when there is none. Such a line is not converted even in part:
        // "G;А;ХЛІБ ½;1" keeps its UTF-8 text and reports field 3.
        int badField;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Line> lines;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::string milk1251 = "\xCC\xCE\xCB\xCE\xCA\xCE"; // МОЛОКО
    const std::string milkUtf8 = "МОЛОКО";
    // The UTF-16 inputs contain zero bytes, so their length is given: a mark of 2 bytes and six
    // characters of 2 make 14. Without it the string would end at the first zero. A lone surrogate
    // comes out as U+FFFD in UTF-8 (EF BF BD) and marks its field as bad.
    const Case cases[] = {
        {"code page 1251, as written", "G;\xC0;" + milk1251 + ";1\r\n", {{1, "G;\xC0;" + milk1251 + ";1", false, 0}}},
        {"code page 1125, tax group А, as written", "G;\x80;\xE1\xA0\xA4;1\r\n", {{1, "G;\x80;\xE1\xA0\xA4;1", false, 0}}},
        {"ASCII alone, as written", "X\r\nE\r\n", {{1, "X", false, 0}, {2, "E", false, 0}}},
        {"UTF-8 mark: the first line is kept", bom + "X\r\nE\r\n", {{1, "X", true, 0}, {2, "E", true, 0}}},
        {"UTF-8 mark, LF", bom + "G;А;" + milkUtf8 + "\nE\n",
         {{1, "G;\xC0;" + milk1251, true, 0}, {2, "E", true, 0}}},
        {"UTF-8 without a mark", "G;А;" + milkUtf8 + ";ЄІЇҐ\r\n", {{1, "G;\xC0;" + milk1251 + ";\xAA\xB2\xAF\xA5", true, 0}}},
        {"UTF-8: a character 1251 lacks, its field", "X\r\nG;А;ХЛІБ ½;1\r\n",
         {{1, "X", true, 0}, {2, "G;А;ХЛІБ ½;1", true, 3}}},
        {"UTF-8 mark, then a byte that is not UTF-8", bom + "G;А;" + milk1251 + "\r\n",
         {{1, "G;А;" + milk1251, true, 3}}},
        {"a second mark inside the file", bom + "X\r\n" + bom + "E\r\n", {{1, "X", true, 0}, {2, bom + "E", true, 1}}},
        {"UTF-16LE mark", std::string("\xFF\xFEX\0;\0\x10\x04\r\0\n\0E\0", 14), {{1, "X;\xC0", true, 0}, {2, "E", true, 0}}},
        {"UTF-16BE mark", std::string("\xFE\xFF\0X\0;\x04\x10\0\r\0\n\0E", 14), {{1, "X;\xC0", true, 0}, {2, "E", true, 0}}},
        {"UTF-16: a lone surrogate", std::string("\xFF\xFEX\0;\0\x00\xD8", 8), {{1, "X;\xEF\xBF\xBD", true, 2}}},
    };
    for (const Case& c : cases) {
        const std::vector<DataFileLine> got = ReadDataFile(c.bytes);
        ASSERT_EQ(got.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].number, c.lines[i].number) << c.name;
            EXPECT_EQ(got[i].text, c.lines[i].text) << c.name;
            EXPECT_EQ(got[i].cp1251, c.lines[i].cp1251) << c.name;
            EXPECT_EQ(got[i].badField, c.lines[i].badField) << c.name;
        }
    }
}

TEST(DataFile, LongLineHasNoLimit) {
    // 100,002 characters, to show that no fixed buffer cuts a line short.
    const std::string line = "D;" + std::string(100000, 'a');
    const auto got = SplitDataFile(line + "\r\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text.size(), line.size());
}

TEST(DataFile, Fields) {
    struct Case {
        std::string line;
        int n;
        std::string field;
    };
    // Fields count from 1, and "G;;;" has an empty fourth one after its last semicolon. Field 0
    // and a field past the end are empty too, so GetField alone can't tell a missing field from an
    // empty one. Spaces inside a field are kept.
    const Case cases[] = {
        {"G;A;Milk;2;12.50;0;0;101", 1, "G"},  {"G;A;Milk;2;12.50;0;0;101", 3, "Milk"},
        {"G;A;Milk;2;12.50;0;0;101", 8, "101"}, {"G;A;Milk;2;12.50;0;0;101", 9, ""},
        {"G;;;", 2, ""},                       {"G;;;", 4, ""},
        {"", 1, ""},                           {"X", 1, "X"},
        {"X", 2, ""},                          {"I; cash ;P;", 2, " cash "},
        {"S;1", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetField(c.line, c.n), c.field) << c.line << " field " << c.n;
    // A line has one field more than it has semicolons, which is how a caller can tell whether a
    // field is there at all.
    EXPECT_EQ(CountSemicolons(""), 0);
    EXPECT_EQ(CountSemicolons("G;;;;;"), 5);
    EXPECT_EQ(CountSemicolons("I;a;P;1;"), 4);
}

TEST(DataFile, Numbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Empty text reads as 0, but a lone space is refused. Leading spaces are accepted, a tab or a
    // trailing space is not, and a decimal point needs digits on both sides. "1e400" is too large
    // for a double and gives nothing instead of infinity.
    const Case cases[] = {
        {"", true, 0},         {"0", true, 0},         {"12.50", true, 12.5},  {"-10", true, -10},
        {"+3", true, 3},       {"  1.5", true, 1.5},   {"1E2", true, 100},     {"2.5e-1", true, 0.25},
        {"1E+3", true, 1000},  {"007", true, 7},       {"1,5", false, 0},      {"1.5 ", false, 0},
        {"$5", false, 0},      {"1.", false, 0},       {".5", false, 0},       {"-", false, 0},
        {" ", false, 0},       {"1e", false, 0},       {"1e+", false, 0},      {"\t1", false, 0},
        {"1 000", false, 0},   {"inf", false, 0},      {"nan", false, 0},      {"1e400", false, 0},
        {"0x10", false, 0},    {"--1", false, 0},      {"10.005", true, 10.005},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = ReadNumber(c.text);
        EXPECT_EQ(got.has_value(), c.ok) << '"' << c.text << '"';
        // A wrong has_value is already reported above; reading an empty optional would be
        // undefined behaviour.
        if (got && c.ok) {
            EXPECT_DOUBLE_EQ(*got, c.value) << c.text;
        }
    }
}

TEST(DataFile, NumbersIgnoreTheLocale) {
    // A computer set to a comma decimal separator still reads ".".
    if (std::setlocale(LC_NUMERIC, "uk_UA.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        // A parser that followed the locale would stop at the point and see 12, or accept "12,50".
        EXPECT_EQ(ReadNumber("12.50"), std::optional<double>(12.5));
        EXPECT_FALSE(ReadNumber("12,50"));
        // The locale belongs to the whole process, so it is set back to "C" for the tests that run
        // after this one.
        std::setlocale(LC_NUMERIC, "C");
    } else {
        // Neither locale is installed here, so only the plain reading is checked and the test does
        // not fail for it.
        EXPECT_EQ(ReadNumber("12.50"), std::optional<double>(12.5));
    }
}

TEST(DataFile, WholeNumbers) {
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    // The limits are those of 32 bits: 2147483647 is read, one more gives nothing instead of
    // wrapping to a negative number, and -2147483648 is still accepted. "1.0" and "1e2", which
    // ReadNumber takes, are refused here even though their values are whole.
    const Case cases[] = {
        {"", true, 0},           {"101", true, 101},          {" 7", true, 7},
        {"+5", true, 5},         {"-3", true, -3},            {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}, {"99999999999", false, 0},
        {"1.0", false, 0},       {"1e2", false, 0},           {"12 ", false, 0},
        {"a1", false, 0},        {"-", false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<std::int32_t> got = ReadWholeNumber(c.text);
        EXPECT_EQ(got.has_value(), c.ok) << '"' << c.text << '"';
        if (got && c.ok) {
            EXPECT_EQ(*got, c.value) << c.text;
        }
    }
}

TEST(ReplyLog, ByteToBits) {
    // The lowest bit comes first: 200 is 128 + 64 + 8, so bits 3, 6 and 7 are set and the text is
    // "00010011". 165 reads the same in both directions and would not show a reversed order; 1,
    // 100 and 200 do.
    const std::pair<int, const char*> cases[] = {
        {165, "10100101"}, {200, "00010011"}, {100, "00100110"}, {255, "11111111"}, {0, "00000000"}, {1, "10000000"},
    };
    for (const auto& [value, bits] : cases) EXPECT_EQ(ByteToBits(static_cast<std::uint8_t>(value)), bits) << value;
}

} // namespace
} // namespace kvitor
