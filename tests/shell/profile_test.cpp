// Our profile file reads and writes "kvitor.ini" as the Windows profile
// functions do.
#include "common/ini_profile.h"
#include "shell_support.h"

#include <gtest/gtest.h>

using kvitor::ui::IniProfileFile;
using shelltest::ReadAll;
using shelltest::TempDir;
using shelltest::WriteAll;

namespace {

// Each row is a whole profile file as text, one lookup in it and the value that lookup must give.
// GoogleTest puts name into the test's name, so it must be unique within the table and hold only
// letters, digits and underscores.
struct ReadCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    // "ERROR" is also the fallback passed to the read, so here it means the key was not found. An
    // empty string means the key was found with nothing after its "=".
    const char* expected;
};

class ProfileReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileReads, Value)
{
    TempDir dir;
    WriteAll(dir / "kvitor.ini", GetParam().file);
    IniProfileFile ini(dir / "kvitor.ini");
    EXPECT_EQ(ini.readString(GetParam().section, GetParam().key, "ERROR"), GetParam().expected);
}

// Blanks around key and value go, so "  PORT =  COM2 \t" gives "COM2". Quotes go only as a pair: a
// lone leading one stays in the value. The split is at the first "=", so "DATAFILE=a=b" gives
// "a=b".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReads,
    ::testing::Values(ReadCase{"Plain", "[INIT]\nPORT=COM2\n", "INIT", "PORT", "COM2"},
                      ReadCase{"CrLf", "[INIT]\r\nPORT=COM2\r\n", "INIT", "PORT", "COM2"},
                      ReadCase{"Backslash", "[INIT]\nDATAFILE=c:\\out.txt\n", "INIT", "DATAFILE", "c:\\out.txt"},
                      ReadCase{"Blanks", "[INIT]\n  PORT =  COM2 \t\n", "INIT", "PORT", "COM2"},
                      ReadCase{"Quotes", "[INIT]\nPORT=\"COM 2\"\n", "INIT", "PORT", "COM 2"},
                      ReadCase{"OneQuoteKept", "[INIT]\nPORT=\"COM2\n", "INIT", "PORT", "\"COM2"},
                      ReadCase{"CaseOfNames", "[init]\nport=COM2\n", "INIT", "PORT", "COM2"},
                      ReadCase{"CaseOfValueKept", "[INIT]\nPORT=com2\n", "INIT", "PORT", "com2"},
                      ReadCase{"EmptyValue", "[INIT]\nPORT=\n", "INIT", "PORT", ""},
                      ReadCase{"FirstOfTwo", "[INIT]\nPORT=COM1\nPORT=COM2\n", "INIT", "PORT", "COM1"},
                      ReadCase{"EqualsInValue", "[INIT]\nDATAFILE=a=b\n", "INIT", "DATAFILE", "a=b"},
                      ReadCase{"Cp1251Bytes", "[INIT]\nDATAFILE=c:\\\xCA\xE0\xF1\xE0\\out.txt\n", "INIT",
                               "DATAFILE", "c:\\\xCA\xE0\xF1\xE0\\out.txt"},
                      ReadCase{"OtherSection", "[A]\nPORT=COM2\n", "INIT", "PORT", "ERROR"},
                      ReadCase{"CommentLine", "[INIT]\n;PORT=COM2\n", "INIT", "PORT", "ERROR"},
                      ReadCase{"NoEquals", "[INIT]\nPORT\n", "INIT", "PORT", "ERROR"},
                      ReadCase{"BeforeAnySection", "PORT=COM2\n[INIT]\n", "INIT", "PORT", "ERROR"},
                      ReadCase{"NoLineEndAtEnd", "[INIT]\nPORT=COM2", "INIT", "PORT", "COM2"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Profile, MissingFileGivesTheFallback)
{
    TempDir dir;
    IniProfileFile ini(dir / "kvitor.ini");
    EXPECT_EQ(ini.readString("INIT", "PORT", "ERROR"), "ERROR");
}

TEST(Profile, WriteMakesTheFileAndTheSection)
{
    TempDir dir;
    IniProfileFile ini(dir / "kvitor.ini");
    ASSERT_TRUE(ini.writeString("INIT", "PORT", "COM1"));
    // The section exists by now, so this key must join it after PORT rather than start a second
    // [INIT].
    ASSERT_TRUE(ini.writeString("INIT", "DATAFILE", "c:\\out.txt"));
    EXPECT_EQ(ReadAll(dir / "kvitor.ini"), "[INIT]\nPORT=COM1\nDATAFILE=c:\\out.txt\n");
    EXPECT_EQ(ini.readString("INIT", "DATAFILE", "ERROR"), "c:\\out.txt");
}

TEST(Profile, WriteReplacesInPlaceAndKeepsTheRest)
{
    TempDir dir;
    // PORT stands in two sections, so a write that ignored the section could change the wrong one.
    // The CRLF ends show whether added lines follow the file's own style.
    WriteAll(dir / "kvitor.ini", "; shop 3\r\n[INIT]\r\nport=COM1\r\nX=1\r\n\r\n[OTHER]\r\nPORT=7\r\n");
    IniProfileFile ini(dir / "kvitor.ini");
    // The key matches "port" whatever its case, and the line takes the caller's spelling:
    // "port=COM1" becomes "PORT=COM2".
    ASSERT_TRUE(ini.writeString("INIT", "PORT", "COM2"));
    // A new key goes after the section's last entry, X=1, and before the blank line that parts it
    // from [OTHER].
    ASSERT_TRUE(ini.writeString("INIT", "WIN", "1"));
    // An unknown section is added at the end of the file, with no blank line before it.
    ASSERT_TRUE(ini.writeString("NEW", "A", "b"));
    EXPECT_EQ(ReadAll(dir / "kvitor.ini"),
              "; shop 3\r\n[INIT]\r\nPORT=COM2\r\nX=1\r\nWIN=1\r\n\r\n[OTHER]\r\nPORT=7\r\n[NEW]\r\nA=b\r\n");
}

TEST(Profile, WriteIntoAFolderFails)
{
    TempDir dir;
    // The path is the folder itself, which cannot be opened as a file for writing, so the write
    // must return false.
    IniProfileFile ini(dir.path());
    EXPECT_FALSE(ini.writeString("INIT", "PORT", "COM1"));
}

} // namespace
