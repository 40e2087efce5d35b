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

#include <filesystem>
#include <string>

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

} // namespace
} // namespace kvitor
