// The data file reader fed any bytes a sales program might leave in the file.
//
// Checked: every line is non-empty, trimmed, free of CR, LF and Ctrl-Z,
// numbered in increasing order; no printable byte before the first Ctrl-Z is
// lost or invented; and the fields of every line, joined with ";", give the
// line. The lines as read whatever their encoding are numbered the same way,
// a line that cannot be carried names a field it has, and a file of ASCII
// alone is read byte for byte.
#include "data_file.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string printableBytes(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (static_cast<unsigned char>(c) > 0x20) {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto lines = kvitor::SplitDataFile(bytes);

    std::string_view beforeEnd = bytes.substr(0, bytes.find('\x1A'));
    std::size_t lineEnds = 0;
    for (char c : beforeEnd) {
        lineEnds += (c == '\r' || c == '\n');
    }
    std::string joinedLines;
    int lastNumber = 0;
    for (const auto& line : lines) {
        FUZZ_REQUIRE(!line.text.empty());
        FUZZ_REQUIRE(static_cast<unsigned char>(line.text.front()) > 0x20);
        FUZZ_REQUIRE(static_cast<unsigned char>(line.text.back()) > 0x20);
        FUZZ_REQUIRE(line.text.find('\r') == std::string::npos);
        FUZZ_REQUIRE(line.text.find('\n') == std::string::npos);
        FUZZ_REQUIRE(line.text.find('\x1A') == std::string::npos);
        FUZZ_REQUIRE(line.number > lastNumber);
        FUZZ_REQUIRE(static_cast<std::size_t>(line.number) <= lineEnds + 1);
        FUZZ_REQUIRE(beforeEnd.find(line.text) != std::string_view::npos);
        lastNumber = line.number;
        joinedLines += line.text;

        const int semicolons = kvitor::CountSemicolons(line.text);
        std::string rebuilt;
        for (int n = 1; n <= semicolons + 1; ++n) {
            const std::string field = kvitor::GetField(line.text, n);
            FUZZ_REQUIRE(field.find(';') == std::string::npos);
            if (n > 1) {
                rebuilt += ';';
            }
            rebuilt += field;
        }
        FUZZ_REQUIRE(rebuilt == line.text);
        FUZZ_REQUIRE(kvitor::GetField(line.text, semicolons + 2).empty());
        FUZZ_REQUIRE(kvitor::GetField(line.text, 0).empty());
    }
    FUZZ_REQUIRE(printableBytes(joinedLines) == printableBytes(beforeEnd));

    const auto read = kvitor::ReadDataFile(bytes);
    bool ascii = true;
    for (char c : bytes) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) FUZZ_REQUIRE(read.size() == lines.size());
    lastNumber = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto& line = read[i];
        FUZZ_REQUIRE(!line.text.empty());
        FUZZ_REQUIRE(line.number > lastNumber);
        lastNumber = line.number;
        FUZZ_REQUIRE(line.badField >= 0 && line.badField <= kvitor::CountSemicolons(line.text) + 1);
        if (ascii) {
            FUZZ_REQUIRE(line.number == lines[i].number && line.text == lines[i].text);
            FUZZ_REQUIRE(!line.cp1251 && line.badField == 0);
        }
    }
    return 0;
}
