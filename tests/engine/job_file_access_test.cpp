// What the tick's look-up and reading make of what lies at the data file's
// path, as a table; and error.log that is a symbolic link or cannot be
// written. Also run under wine (no FIFOs or foreign writers there).
#include "engine_test_support.h"
#include "job_file_access.h"
#include "engine_steps.h"
#include "program_state.h"
#include "reply_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kvitor {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

struct LookUpCase {
    const char* name;
    void (*make)(const std::string& path);
    JobFileState state;
    JobFileRead read;
    std::size_t bytesRead;
};

void nothing(const std::string&) {}
void folder(const std::string& path) { std::filesystem::create_directory(path); }
void oneByte(const std::string& path) { WriteAll(path, "X"); }
void aJob(const std::string& path) { WriteAll(path, "X\r\nE\r\n"); }
void tooLarge(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "E\r\n" << std::string(static_cast<std::size_t>(kMaxJobFileBytes), '#');
}
#ifndef _WIN32
void fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
#endif

class JobFileLookUp : public ::testing::TestWithParam<LookUpCase> {};

TEST_P(JobFileLookUp, FindsOnlyWhatMayBeTakenAndReadsWithinTheBound) {
    const LookUpCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("out.txt");
    c.make(path);
    EXPECT_EQ(LookUpJobFile(path), c.state);
    std::string bytes;
    EXPECT_EQ(ReadJobFile(path, bytes), c.read); // a FIFO would block here if it were opened
    EXPECT_EQ(bytes.size(), c.bytesRead);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, JobFileLookUp,
    ::testing::Values(LookUpCase{"nothing", nothing, JobFileState::Absent, JobFileRead::Failed, 0},
                      LookUpCase{"a_folder", folder, JobFileState::Absent, JobFileRead::Failed, 0},
#ifndef _WIN32
                      LookUpCase{"a_fifo", fifo, JobFileState::Absent, JobFileRead::Failed, 0},
#endif
                      LookUpCase{"one_byte", oneByte, JobFileState::TooShort, JobFileRead::Read, 1},
                      LookUpCase{"a_job", aJob, JobFileState::Ready, JobFileRead::Read, 6},
                      LookUpCase{"larger_than_the_bound", tooLarge, JobFileState::Ready, JobFileRead::TooLarge,
                                 static_cast<std::size_t>(kMaxJobFileBytes)}),
    [](const ::testing::TestParamInfo<LookUpCase>& p) { return std::string(p.param.name); });

#ifndef _WIN32
// Another process with the file open for writing (the sales program writing
// it in place): not taken. Open for reading only, it is.
TEST(JobFileWriters, AFileOpenForWritingElsewhereIsNotTaken) {
    for (const bool writing : {true, false}) {
        SCOPED_TRACE(writing ? "open for writing" : "open for reading");
        TempDir dir;
        const std::string path = dir.file("out.txt");
        WriteAll(path, "X\r\nE\r\n");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        int release[2];
        ASSERT_EQ(::pipe(release), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            std::fstream f(path, writing ? std::ios::in | std::ios::out : std::ios::in);
            char c = 1;
            [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
            n = ::read(release[0], &c, 1); // until the parent has looked
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(LookUpJobFile(path), writing ? JobFileState::BeingWritten : JobFileState::Ready);
        [[maybe_unused]] ssize_t n = ::write(release[1], &c, 1);
        ::waitpid(child, nullptr, 0);
        EXPECT_EQ(LookUpJobFile(path), JobFileState::Ready) << "once the writer is done";
        for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    }
}

// "error.log" as a symbolic link: the file it points to is never written;
// the log's content waits until it can be written.
TEST(ErrorLogFile, SymbolicLinkIsNotFollowedAndTheContentWaits) {
    TempDir dir;
    Engine::instance().reset(); // its real clock, too
    Program.DataFileFolder = dir.path() + "/";
    WriteAll(dir.file("precious.txt"), "PRECIOUS");
    ASSERT_EQ(::symlink(dir.file("precious.txt").c_str(), dir.file("error.log").c_str()), 0);
    EXPECT_FALSE(WriteErrorLog("S2,3=1\r\n"));
    EXPECT_EQ(ReadAll(dir.file("precious.txt")), "PRECIOUS");
    EXPECT_FALSE(ErrorLogProblem().empty());
    EXPECT_FALSE(RetryErrorLog());
    ASSERT_EQ(::unlink(dir.file("error.log").c_str()), 0);
    EXPECT_TRUE(RetryErrorLog());
    EXPECT_TRUE(ErrorLogProblem().empty());
    EXPECT_EQ(ReadAll(dir.file("error.log")), "S2,3=1\r\n");
}
#endif

// A log that cannot be written at all (a folder of that name) leaves its
// reason; a later write that succeeds clears it.
TEST(ErrorLogFile, AFailedWriteIsKeptUntilALaterOneSucceeds) {
    TempDir dir;
    Engine::instance().reset(); // its real clock, too
    Program.DataFileFolder = dir.path() + "/";
    std::filesystem::create_directory(dir.file("error.log"));
    EXPECT_FALSE(WriteErrorLog("L26=1\r\n"));
    EXPECT_FALSE(ErrorLogProblem().empty());
    std::filesystem::remove(dir.file("error.log"));
    EXPECT_TRUE(RetryErrorLog());
    EXPECT_EQ(ReadAll(dir.file("error.log")), "L26=1\r\n");
    EXPECT_TRUE(ErrorLogProblem().empty());
}

} // namespace
} // namespace kvitor
