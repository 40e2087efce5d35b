// Every file the engine writes in the data folder, planted beforehand as a
// symbolic link or a hard link to a file of someone else's ("victim"): the
// victim is never written, whatever becomes of the write. And "error.log"
// swapped for a link in a loop while it is written, as another user of a
// shared folder would race kvitor between its look and its open.
#include "engine_test_support.h"
#include "journal.h"
#include "program_state.h"
#include "reply_log.h"
#include "reply_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvitor {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// No line end: a journal's last line cut short, which the journal cuts off.
const std::string kVictim = "PRECIOUS";

CmdReply SomeReply() {
    CmdReply r{};
    r.Command = 48;
    r.SentData = "00001,5286,00001,I";
    r.ReplyText = "0001";
    return r;
}

struct WriterCase {
    const char* name;
    const char* file; // in the data folder
    void (*write)();
};

const WriterCase kWriters[] = {
    {"error_log_written", "error.log", [] { WriteErrorLog("S2,3=1\r\n"); }},
    {"error_log_appended", "error.log", [] { AppendErrorLog("PRINTED=0000012\r\n"); }},
    {"journal_appended", "kvitor.journal", [] { AppendJournal(JournalRecord{}); }},
    {"submitted_job_kept", "kvitor-submitted.job", [] { KeepSubmittedJob("X\r\nE\r\n"); }},
    {"trace_appended", "trace.log",
     [] {
         StartReplyTrace(Program.DataFileFolder);
         TraceReply(SomeReply());
         StopReplyTrace();
     }},
    {"older_trace_replaced", "trace.1.log",
     [] {
         StartReplyTrace(Program.DataFileFolder, 1024);
         for (int i = 0; i < 40; ++i) TraceReply(SomeReply());
         StopReplyTrace();
     }},
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

enum class Plant { SymbolicLink, HardLink };

class DataFolderFile : public ::testing::TestWithParam<std::tuple<WriterCase, Plant>> {};

TEST_P(DataFolderFile, APlantedLinkNeverWritesItsTarget) {
    const auto& [c, plant] = GetParam();
    TempDir dir;
    TempDir elsewhere;
    Engine::instance().reset();
    Engine::instance().setClock(test::TestClock()); // the pauses between tries pass at once
    Program.DataFileFolder = dir.path() + "/";
    const std::string victim = elsewhere.file("victim.txt");
    WriteAll(victim, kVictim);
    const std::string at = dir.file(c.file);
    if (plant == Plant::SymbolicLink)
        ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0);
    else
        ASSERT_EQ(::link(victim.c_str(), at.c_str()), 0);
    c.write();
    EXPECT_EQ(ReadAll(victim), kVictim) << c.name << ": the file the link points to was written";
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kVictim.size())) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryFileWritten, DataFolderFile,
    ::testing::Combine(::testing::ValuesIn(kWriters), ::testing::Values(Plant::SymbolicLink, Plant::HardLink)),
    [](const ::testing::TestParamInfo<std::tuple<WriterCase, Plant>>& p) {
        return std::string(std::get<0>(p.param).name) +
               (std::get<1>(p.param) == Plant::SymbolicLink ? "_symbolic_link" : "_hard_link");
    });

// A regular "error.log" and a link to the victim take turns at its name, as
// fast as another process can rename them into place, while the log is
// written and appended to again and again.
TEST(ErrorLogRace, ALinkSwappedInAtAnyMomentIsNeverFollowed) {
    TempDir dir;
    TempDir elsewhere;
    Engine::instance().reset();
    Engine::instance().setClock(test::TestClock()); // the pauses between tries pass at once
    Program.DataFileFolder = dir.path() + "/";
    const std::string victim = elsewhere.file("victim.txt");
    WriteAll(victim, kVictim);
    const std::string log = dir.file("error.log");
    WriteAll(log, "S2,3=1\r\n");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string link = dir.file("planted-link");
        const std::string plain = dir.file("planted-file");
        while (!stop) {
            ::unlink(link.c_str());
            if (::symlink(victim.c_str(), link.c_str()) == 0) ::rename(link.c_str(), log.c_str());
            WriteAll(plain, "S2,3=1\r\n");
            ::rename(plain.c_str(), log.c_str());
        }
    });
    int written = 0;
    for (int i = 0; i < 3000 && ReadAll(victim) == kVictim; ++i) {
        written += WriteErrorLog("S4,1=1\r\n") ? 1 : 0;
        written += AppendErrorLog("STOP=56\r\n") ? 1 : 0;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(ReadAll(victim), kVictim) << "the victim was written through the link";
    EXPECT_GT(written, 0) << "the log was never written while the links came and went";
}

// The trace shows every sale of the shop: its owner alone may read it, also
// a trace an earlier kvitor left readable by others.
TEST(TraceFile, ReadableByItsOwnerOnly) {
    TempDir dir;
    Engine::instance().reset();
    Engine::instance().setClock(test::TestClock()); // the pauses between tries pass at once
    Program.DataFileFolder = dir.path() + "/";
    for (bool leftWide : {false, true}) {
        const std::string trace = dir.file("trace.log");
        ::unlink(trace.c_str());
        if (leftWide) {
            WriteAll(trace, "");
            ASSERT_EQ(::chmod(trace.c_str(), 0644), 0);
        }
        StartReplyTrace(Program.DataFileFolder);
        TraceReply(SomeReply());
        StopReplyTrace();
        struct stat st {};
        ASSERT_EQ(::stat(trace.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << (leftWide ? "left 0644 by an earlier kvitor" : "made anew");
        EXPECT_GT(st.st_size, 0);
    }
}

} // namespace
} // namespace kvitor
