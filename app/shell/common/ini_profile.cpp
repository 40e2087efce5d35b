/*
 * Reads and changes single entries of an INI file without holding anything in memory between
 * calls. Each call reads the whole file anew and splits it into lines, which small helpers
 * recognise as section headers or entries. A write changes or adds one entry in that list and puts
 * the whole file back, so comments, blank lines and other sections stay as they were.
 */
#include "common/ini_profile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace kvitor::ui {
namespace {

// Paths are UTF-8 texts; std::filesystem gives them the system's own form.
std::filesystem::path FsPath(const std::string& text)
{
    // The u8string marks the bytes as UTF-8; a plain narrow string would be read in the system's
    // code page on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Text and line end are kept apart so that a rewrite gives untouched lines back byte for byte,
// even in a file with mixed line ends.
struct Line {
    std::string text; // without its line end
    std::string end;  // "\r\n", "\n" or "" for the last line
};

bool ReadLines(const std::string& path, std::vector<Line>& lines)
{
    std::error_code ec;
    // Turns away folders too, which some systems let a stream open.
    if (!std::filesystem::is_regular_file(FsPath(path), ec))
        return false;
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in)
        return false;
    std::string bytes;
    try {
        // These iterators read the stream's buffer directly, so a read error may arrive as an
        // exception.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    std::size_t start = 0;
    // A file that ends with a line end gives no extra empty line, as start then equals the size.
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back({bytes.substr(start), ""});
            break;
        }
        std::size_t stop = lf;
        std::string end = "\n";
        if (stop > start && bytes[stop - 1] == '\r') {
            --stop;
            end = "\r\n";
        }
        lines.push_back({bytes.substr(start, stop - start), end});
        start = lf + 1;
    }
    return true;
}

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return "";
    const auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Folds only the ASCII letters, whatever the locale; other bytes must be equal.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The section name of a "[NAME]" line, or nothing.
bool SectionOf(const std::string& line, std::string& name)
{
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    const auto close = t.find(']');
    if (close == std::string::npos)
        return false;
    // What follows the bracket is ignored: "[ INIT ] x" gives INIT.
    name = Trim(t.substr(1, close - 1));
    return true;
}

// Key and value of a "key=value" line.
bool EntryOf(const std::string& line, std::string& key, std::string& value)
{
    // Splits at the first "=", so a value may hold more of them.
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(line.substr(0, eq));
    if (key.empty() || key[0] == ';')
        return false;
    value = Trim(line.substr(eq + 1));
    // Takes off one matching pair of quotes: "COM3" in quotes gives COM3. The size check keeps a
    // lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return true;
}

} // namespace

std::string IniProfileFile::readString(const std::string& section, const std::string& key,
                                       const std::string& fallback)
{
    std::vector<Line> lines;
    if (!ReadLines(path_, lines))
        return fallback;
    bool inSection = false;
    for (const Line& l : lines) {
        std::string name, k, v;
        if (SectionOf(l.text, name)) {
            inSection = SameName(name, section);
            continue;
        }
        // The first match wins, and an entry with an empty value gives "", not the fallback. A
        // section that appears again further down is searched as well.
        if (inSection && EntryOf(l.text, k, v) && SameName(k, key))
            return v;
    }
    return fallback;
}

bool IniProfileFile::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    std::vector<Line> lines;
    ReadLines(path_, lines); // a missing file is made
    std::string newline = "\n";
    // New lines take the file's first line end, so a CRLF file stays CRLF.
    for (const Line& l : lines)
        if (!l.end.empty()) {
            newline = l.end;
            break;
        }
    const std::string entry = key + "=" + value;

    bool inSection = false, sectionFound = false, done = false;
    std::size_t lastOfSection = 0; // index after the last non-blank line of the section
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        std::string name, k, v;
        if (SectionOf(lines[i].text, name)) {
            // Only the first section of this name is changed; readString reaches it first, so it
            // finds the new entry there.
            if (inSection)
                break;
            inSection = SameName(name, section);
            if (inSection) {
                sectionFound = true;
                lastOfSection = i + 1;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (EntryOf(lines[i].text, k, v) && SameName(k, key)) {
            lines[i].text = entry;
            done = true;
        } else if (!Trim(lines[i].text).empty()) {
            // With "[INIT]", "PORT=1", a blank line and "[X]", this ends as 2, so a new key goes
            // right after PORT and before the blank line.
            lastOfSection = i + 1;
        }
    }
    if (!done) {
        // Without this, the added text would be glued to a last line that has no line end.
        if (!lines.empty() && lines.back().end.empty())
            lines.back().end = newline;
        if (sectionFound) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastOfSection), Line{entry, newline});
        } else {
            lines.push_back({"[" + section + "]", newline});
            lines.push_back({entry, newline});
        }
    }

    std::ostringstream out;
    for (const Line& l : lines)
        out << l.text << l.end;
    // Opening with trunc empties the file, so the new text is put together before this.
    std::ofstream file(FsPath(path_), std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    const std::string bytes = out.str();
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the state is tested, so that an error in writing out the buffer shows in the
    // result.
    file.flush();
    return static_cast<bool>(file);
}

} // namespace kvitor::ui
