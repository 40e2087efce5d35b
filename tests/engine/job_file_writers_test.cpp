// Whether another process has the job file open for writing: asked of the
// kernel through a read lease, and found by the walk over /proc where the
// lease cannot answer. A child process holds the file as a sales program
// writing it in place would.
#include "job_file_access.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class JobFileWriters : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        path = std::filesystem::temp_directory_path() / ("kvitor-writers-" + std::to_string(getpid()) + ".txt");
        std::ofstream(path) << "X\r\n";
    }
    void TearDown() override {
        if (child > 0) {
            char c = 0;
            (void)!write(release[1], &c, 1);
            waitpid(child, nullptr, 0);
        }
        std::filesystem::remove(path);
    }
    // A child that opens the file with `flags` and holds it until released.
    void holdOpen(int flags) {
        int opened[2];
        ASSERT_EQ(pipe(opened), 0);
        ASSERT_EQ(pipe(release), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open(path.c_str(), flags);
            char c = fd >= 0 ? 1 : 0;
            (void)!write(opened[1], &c, 1);
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        char ok = 0;
        ASSERT_EQ(read(opened[0], &ok, 1), 1);
        ASSERT_EQ(ok, 1);
        close(opened[0]);
        close(opened[1]);
    }
    std::filesystem::path path;
    pid_t child = -1;
    int release[2] = {-1, -1};
};

TEST_P(JobFileWriters, AWriterElsewhereIsSeenAReaderIsNot) {
    const int flags = GetParam();
    if (flags >= 0) holdOpen(flags);
    const bool writing = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    EXPECT_EQ(kvitor::OpenForWritingElsewhere(path), writing);
}

// -1: nobody else has it open.
INSTANTIATE_TEST_SUITE_P(OpenModes, JobFileWriters, ::testing::Values(-1, O_RDONLY, O_WRONLY, O_RDWR, O_WRONLY | O_APPEND));

} // namespace
