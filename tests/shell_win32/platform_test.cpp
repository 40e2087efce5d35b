// The Windows platform services of kvitor.exe against the real Win32 API
// (under wine): "kvitor.ini" through the profile functions, the operator
// password under DPAPI, one instance per COM port.
#include "platform_win32.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using kvitor::win32::DpapiSecretStore;
using kvitor::win32::IsOperatorPassword;
using kvitor::win32::Narrow;
using kvitor::win32::DataFileMutexName;
using kvitor::win32::PlatformWin32;
using kvitor::win32::ProfileFileWin32;
using kvitor::win32::Widen;

namespace {

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        // The process id keeps test programs running at the same time apart, and the counter keeps
        // the folders of one run apart. GetTempPathW hands back a path that ends in a backslash
        // and the name built here ends in one too, so tests append a file name to path() directly.
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        const std::string name = Narrow(std::wstring(base)) + "kvitor-win32-" +
                                 std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count_) + "\\";
        CreateDirectoryW(Widen(name).c_str(), nullptr);
        path_ = name;
    }
    ~TempFolder()
    {
        // RemoveDirectoryW removes only an empty folder, so this list has to name every file a
        // test can leave behind. A test that makes a file of another name must add it here, or its
        // folder stays in the temp directory. Names that were never created just make DeleteFileW
        // fail, which is ignored.
        for (const char* f : {"kvitor.ini", "other.ini", "kvitor.secret", "kvitor.secret.new"})
            DeleteFileW(Widen(path_ + f).c_str());
        RemoveDirectoryW(Widen(path_).c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    // Shared by all folders of the process and raised before use, so the first folder is numbered
    // 1.
    static inline int count_ = 0;
};

// Binary mode keeps "\r\n" as the two bytes on disk. A file that cannot be opened yields an empty
// string, so a check that some text is absent also passes when the file is missing; tests pair it
// with a check that would notice. Inside this namespace the name hides the Win32 function
// ReadFile.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(std::filesystem::path(Widen(path)), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file. Binary mode stops the "\r\n" in the test data from becoming "\r\r\n",
// and the stream closes on return, so the bytes are on hand when the code under test opens the
// file.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(std::filesystem::path(Widen(path)), std::ios::binary);
    out << bytes;
}

TEST(ProfileFileWin32, ReadsValuesAsTheProfileFunctionsDo)
{
    TempFolder dir;
    const std::string ini = dir.path() + "kvitor.ini";
    // PORT stands in two sections with different values, so a lookup that ignored the section
    // could return COM2 instead of COM7.
    WriteFile(ini, "[INIT]\r\nPORT=COM7\r\nDATAFILE=c:\\shop\\out.txt\r\nWIN=ERROR\r\nST= 1 \r\n"
                   "QUOTED=\"d:\\x y\\job.txt\"\r\n[OTHER]\r\nPORT=COM2\r\n");
    ProfileFileWin32 profile(ini);
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"PORT", "COM7"},
        {"DATAFILE", "c:\\shop\\out.txt"}, // backslashes kept
        {"WIN", "ERROR"},                  // read as absent by the form
        {"ST", "1"},                       // blanks trimmed
        {"QUOTED", "d:\\x y\\job.txt"},    // one pair of quotes removed
        {"port", "COM7"},                  // keys without regard to case
        {"MISSING", "ERROR"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profile.readString("INIT", c.key, "ERROR"), c.expected) << c.key;
    // PORT exists in both sections of the file, so only the unknown section can bring the default
    // back.
    EXPECT_EQ(profile.readString("NOSECTION", "PORT", "ERROR"), "ERROR");
    // No test step creates other.ini: a missing file reads like a missing key.
    EXPECT_EQ(ProfileFileWin32(dir.path() + "other.ini").readString("INIT", "PORT", "ERROR"), "ERROR");
}

TEST(ProfileFileWin32, WritesReachTheFileAtOnceAndKeepOtherLines)
{
    TempFolder dir;
    const std::string ini = dir.path() + "kvitor.ini";
    WriteFile(ini, "; shop settings\r\n[INIT]\r\nPORT=COM1\r\nEXTRA=kept\r\n");
    ProfileFileWin32 profile(ini);
    // PORT already has a line and is replaced; DATAFILE and WIN have none and must be added to the
    // existing section.
    ASSERT_TRUE(profile.writeString("INIT", "PORT", "COM2"));
    ASSERT_TRUE(profile.writeString("INIT", "DATAFILE", "c:\\out.txt"));
    ASSERT_TRUE(profile.writeString("INIT", "WIN", "1"));
    // Read through a separate stream while the profile object is still alive, so a write held back
    // until its destructor would fail here.
    const std::string text = ReadFile(ini);
    EXPECT_NE(text.find("PORT=COM2"), std::string::npos) << text;
    EXPECT_NE(text.find("DATAFILE=c:\\out.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("EXTRA=kept"), std::string::npos) << text;
    EXPECT_NE(text.find("; shop settings"), std::string::npos) << text;
    // A second PORT line appended after the old one would pass the checks above; this one demands
    // that the old value is gone.
    EXPECT_EQ(text.find("COM1"), std::string::npos) << text;
}

TEST(ProfileFileWin32, ReportsAFileThatCannotBeWritten)
{
    TempFolder dir;
    // Constructing the profile on an impossible path is allowed; the failure has to come back from
    // the write.
    ProfileFileWin32 profile(dir.path() + "no such folder\\kvitor.ini");
    EXPECT_FALSE(profile.writeString("INIT", "PORT", "COM1"));
}

TEST(DpapiSecretStore, KeepsTheDefaultProtectedWhenNothingIsStored)
{
    TempFolder dir;
    const std::string secret = dir.path() + "kvitor.secret";
    DpapiSecretStore store(secret);
    EXPECT_EQ(store.operatorPassword("5286"), "5286");
    EXPECT_EQ(store.problem(), "");
    const std::string text = ReadFile(secret);
    // The size is checked first because a missing file would also contain no "5286". A bare
    // four-digit password is far below 100 bytes, while its protected form is well above.
    EXPECT_GT(text.size(), 100u) << "no protected password written";
    EXPECT_EQ(text.find("5286"), std::string::npos) << "the password is in the file in the clear";
    // A second start reads the protected value back.
    DpapiSecretStore again(secret);
    // The default differs from the first one on purpose: getting "5286" proves that the value came
    // from the file and not from the argument.
    EXPECT_EQ(again.operatorPassword("0000"), "5286");
    EXPECT_EQ(again.problem(), "");
    PlatformWin32 platform;
    // Here only the folder is given, so the platform must arrive at the same file name by itself.
    EXPECT_EQ(platform.openSecretStore(dir.path())->operatorPassword("0000"), "5286");
}

TEST(DpapiSecretStore, ChangedPasswordIsReadBackAndNeverInTheClear)
{
    TempFolder dir;
    const std::string secret = dir.path() + "kvitor.secret";
    DpapiSecretStore store(secret);
    ASSERT_TRUE(store.setOperatorPassword("4711"));
    EXPECT_EQ(ReadFile(secret).find("4711"), std::string::npos);
    // A fresh store object has to read the file; asking the old one could merely return what it
    // remembers.
    EXPECT_EQ(DpapiSecretStore(secret).operatorPassword("5286"), "4711");
    // Only four digits reach the printer's commands.
    for (const char* bad : {"", "123", "12345", "12a4", " 123"})
        EXPECT_FALSE(store.setOperatorPassword(bad)) << bad;
    // The refused values must leave the stored password as it was. The last of them, " 123", has
    // the right length and fails only for its blank.
    EXPECT_EQ(DpapiSecretStore(secret).operatorPassword("5286"), "4711");
    // Leading zeros count, since the password is text of four digits and not a number.
    EXPECT_TRUE(IsOperatorPassword("0042"));
}

TEST(DpapiSecretStore, TakesAPasswordTypedIntoTheFileAndProtectsIt)
{
    TempFolder dir;
    const std::string secret = dir.path() + "kvitor.secret";
    // The line end is part of the test: an editor leaves one after the digits, and it must not
    // make the password invalid.
    WriteFile(secret, "1234\r\n");
    EXPECT_EQ(DpapiSecretStore(secret).operatorPassword("5286"), "1234");
    EXPECT_EQ(ReadFile(secret).find("1234"), std::string::npos) << ReadFile(secret);
    // The first read replaced the typed digits by the protected form, so this second read takes
    // the other path and must give the same answer.
    EXPECT_EQ(DpapiSecretStore(secret).operatorPassword("5286"), "1234");
}

TEST(DpapiSecretStore, ADamagedValueGivesTheDefaultAndSaysWhy)
{
    // Each value fails at a different step: characters that are not hex, a digit count that makes
    // no whole bytes, sixteen whole bytes that DPAPI rejects, and a file that exists but holds
    // nothing. The last differs from a missing file, which gets the default written into it.
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"not hex", "not a blob"},
        {"odd length", "ABC"},
        {"hex but no DPAPI blob", "00112233445566778899AABBCCDDEEFF"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        const std::string secret = dir.path() + "kvitor.secret";
        WriteFile(secret, c.value);
        DpapiSecretStore store(secret);
        EXPECT_EQ(store.operatorPassword("5286"), "5286") << c.name;
        EXPECT_NE(store.problem(), "") << c.name;
        // The reason is meant to be shown, so it must not carry the password that is in use.
        EXPECT_EQ(store.problem().find("5286"), std::string::npos) << c.name;
        EXPECT_EQ(ReadFile(secret), c.value) << c.name << ": a damaged store is left for the operator to see";
    }
}

TEST(DpapiSecretStore, AFolderThatCannotBeWrittenGivesTheDefault)
{
    TempFolder dir;
    DpapiSecretStore store(dir.path() + "no such folder\\kvitor.secret");
    EXPECT_EQ(store.operatorPassword("5286"), "5286");
    // The password alone looks like a normal first start; the reason is what tells that nothing
    // could be stored.
    EXPECT_NE(store.problem(), "");
}

TEST(PlatformWin32, OneInstancePerComPort)
{
    PlatformWin32 platform;
    auto first = platform.lockInstance(1, "");
    ASSERT_NE(first, nullptr);
    // Both requests come from one thread, and a Win32 mutex lets its owning thread take it again.
    // The refusal therefore has to rest on the name already existing, not on waiting for
    // ownership.
    EXPECT_EQ(platform.lockInstance(1, ""), nullptr) << "a second kvitor on COM1";
    auto other = platform.lockInstance(2, "");
    EXPECT_NE(other, nullptr) << "COM2 is another port";
    // The lock lives as long as the returned object, so dropping it stands for the end of the
    // first instance.
    first.reset();
    EXPECT_NE(platform.lockInstance(1, ""), nullptr) << "free again once the first instance ended";
}

// One kvitor per data file whatever spelling of its path the settings hold;
// the mutex lives in the Global namespace, so it holds across sessions.
TEST(PlatformWin32, OneInstancePerDataFileWhateverItsSpelling)
{
    PlatformWin32 platform;
    // rfind with position 0 tests for a prefix: it looks at the start of the text only.
    EXPECT_EQ(DataFileMutexName("c:\\Shop\\out.txt").rfind("Global\\kvitor.data.", 0), 0u);
    EXPECT_EQ(DataFileMutexName("c:\\Shop\\out.txt"), DataFileMutexName("C:/SHOP/OUT.TXT"));
    // The ".." has to be resolved before the name is formed, and no such folder is created for it
    // here.
    EXPECT_EQ(DataFileMutexName("c:\\Shop\\out.txt"), DataFileMutexName("c:\\Shop\\sub\\..\\out.txt"));
    EXPECT_NE(DataFileMutexName("c:\\Shop\\out.txt"), DataFileMutexName("c:\\Shop\\out2.txt"));
    auto first = platform.lockDataFile("c:\\Shop\\out.txt");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform.lockDataFile("C:/shop/OUT.txt"), nullptr) << "a second kvitor on the same data file";
    EXPECT_NE(platform.lockDataFile("c:\\Shop\\out2.txt"), nullptr) << "another data file";
    first.reset();
    EXPECT_NE(platform.lockDataFile("c:\\Shop\\out.txt"), nullptr) << "free again once the first instance ended";
}

TEST(PlatformWin32, ExecutableFolderEndsWithItsSeparator)
{
    PlatformWin32 platform;
    const std::string folder = platform.executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The folder must be a leading part of the running program's own path, which
    // GetModuleFileNameW gives for a null module.
    EXPECT_EQ(Narrow(std::wstring(self)).rfind(folder, 0), 0u);
}

// COM1 and COM2 lead the list; the other COM ports of the system follow in
// number order (the test prefix links COM1 to a terminal; the harness may
// announce more in HARDWARE\DEVICEMAP\SERIALCOMM).
TEST(PlatformWin32, PortListHasTheComPortsOfTheSystem)
{
    PlatformWin32 platform;
    const auto ports = platform.serialPorts();
    // An ASSERT rather than an EXPECT, because the next lines index the first two entries.
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "COM1");
    EXPECT_EQ(ports[1].name, "COM2");
    // Starting at 2 makes a repeated COM1 or COM2 fail as well. Numbers are compared, so COM10
    // belongs after COM9, where an order by text would put it first.
    int last = 2;
    for (std::size_t i = 2; i < ports.size(); ++i) {
        ASSERT_EQ(ports[i].name.rfind("COM", 0), 0u) << ports[i].name;
        const int n = std::atoi(ports[i].name.c_str() + 3);
        EXPECT_GT(n, last) << ports[i].name;
        last = n;
    }
    EXPECT_EQ(platform.checkPort("COM199").problem, kvitor::ui::PortProblem::Missing);
}

} // namespace
