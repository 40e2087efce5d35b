// Windows: the files the engine writes in the data folder, planted
// beforehand as a symbolic link to another file (where the system lets this
// user make one): the file the link points to is never written. Wine (8.0)
// opens a link of its own as a file of its own even without
// FILE_FLAG_OPEN_REPARSE_POINT, so there this shows only that the engine's
// Windows code meets a link without harm; on Windows it is the attack.
#include "engine_test_support.h"
#include "journal.h"
#include "program_state.h"
#include "reply_log.h"
#include "reply_trace.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kvitor {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

CmdReply SomeReply() {
    CmdReply r{};
    r.Command = 48;
    r.SentData = "00001,5286,00001,I";
    r.ReplyText = "0001";
    return r;
}

struct WriterCase {
    const char* name;
    const char* file;
    void (*write)();
};

const WriterCase kWriters[] = {
    {"error.log written", "error.log", [] { WriteErrorLog("S2,3=1\r\n"); }},
    {"error.log appended", "error.log", [] { AppendErrorLog("PRINTED=0000012\r\n"); }},
    {"journal appended", "kvitor.journal", [] { AppendJournal(JournalRecord{}); }},
    {"submitted job kept", "kvitor-submitted.job", [] { KeepSubmittedJob("X\r\nE\r\n"); }},
    {"trace appended", "trace.log",
     [] {
         StartReplyTrace(Program.DataFileFolder);
         TraceReply(SomeReply());
         StopReplyTrace();
     }},
};

TEST(DataFolderFileWin32, APlantedSymbolicLinkNeverWritesItsTarget) {
    for (const WriterCase& c : kWriters) {
        TempDir dir;
        TempDir elsewhere;
        Engine::instance().reset();
        Engine::instance().setClock(test::TestClock());
        Program.DataFileFolder = dir.path() + "/";
        const std::string victim = elsewhere.file("victim.txt");
        WriteAll(victim, "PRECIOUS");
        const std::wstring at = std::filesystem::path(dir.file(c.file)).wstring();
        const std::wstring to = std::filesystem::path(victim).wstring();
        if (!CreateSymbolicLinkW(at.c_str(), to.c_str(), 0x2 /* SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE */))
            GTEST_SKIP() << "this user may not make symbolic links here (error " << GetLastError() << ")";
        ASSERT_NE(GetFileAttributesW(at.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << c.name;
        c.write();
        EXPECT_EQ(ReadAll(victim), "PRECIOUS") << c.name << ": the file the link points to was written";
    }
}

// The trace shows every sale of the shop: it is made with an access list
// that grants its user alone, whatever the folder grants.
TEST(TraceFileWin32, MadeForItsUserAlone) {
    TempDir dir;
    Engine::instance().reset();
    Program.DataFileFolder = dir.path() + "/";
    StartReplyTrace(Program.DataFileFolder);
    TraceReply(SomeReply());
    StopReplyTrace();
    const std::wstring trace = std::filesystem::path(dir.file("trace.log")).wstring();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(trace.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    HANDLE process = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process));
    DWORD size = 0;
    GetTokenInformation(process, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    ASSERT_TRUE(GetTokenInformation(process, TokenUser, user.data(), size, &size));
    CloseHandle(process);
    ACL_SIZE_INFORMATION info{};
    ASSERT_TRUE(GetAclInformation(dacl, &info, sizeof info, AclSizeInformation));
    // Besides the user, SYSTEM and the Administrators may be listed (wine
    // adds SYSTEM), as they may read any file; no one else.
    bool forTheUser = false;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        ASSERT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        forTheUser |= EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != 0;
        EXPECT_TRUE(EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) ||
                    IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            << "access for another than the user: " << [&] {
                   LPSTR text = nullptr;
                   ConvertSidToStringSidA(sid, &text);
                   std::string t = text ? text : "?";
                   LocalFree(text);
                   return t;
               }();
    }
    EXPECT_TRUE(forTheUser);
    LocalFree(sd);
    EXPECT_FALSE(ReadAll(dir.file("trace.log")).empty());
}

} // namespace
} // namespace kvitor
