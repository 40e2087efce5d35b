// Windows: whether a handle holds the job file open for writing, as a sales
// program writing it in place would (with or without sharing reading).
#include "job_file_access.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A row gives the handle the test itself holds while it asks, and the answer expected. The answer
// follows the access alone: the three GENERIC_WRITE rows expect true under different sharing
// modes, the GENERIC_READ row expects false although it shares writing.
struct Holder {
    const char* name;
    DWORD access;   // 0: no handle held
    DWORD sharing;
    bool writing;
};

class JobFileWritersWin32 : public ::testing::TestWithParam<Holder> {};

TEST_P(JobFileWritersWin32, AWriterIsSeenWhateverItSharesAReaderIsNot) {
    const Holder& holder = GetParam();
    const auto path = std::filesystem::temp_directory_path() /
                      ("kvitor-writers-" + std::to_string(GetCurrentProcessId()) + ".txt");
    // The temporary stream is destroyed at the end of this statement, so the test's own writer is
    // gone before the question is asked.
    std::ofstream(path) << "X\r\n";
    // Stays invalid for the row with access 0, which skips both CreateFileW and CloseHandle.
    HANDLE h = INVALID_HANDLE_VALUE;
    if (holder.access != 0) {
        h = CreateFileW(path.c_str(), holder.access, holder.sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(kvitor::OpenForWritingElsewhere(path), holder.writing) << holder.name;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Asked after CloseHandle, so a true answer here would mean that a finished writer still
    // blocks the job.
    EXPECT_FALSE(kvitor::OpenForWritingElsewhere(path)) << "once closed";
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, JobFileWritersWin32,
    ::testing::Values(Holder{"none", 0, 0, false},
                      Holder{"a reader sharing everything", GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
                      Holder{"a writer sharing reading", GENERIC_WRITE, FILE_SHARE_READ, true},
                      Holder{"a writer sharing nothing", GENERIC_WRITE, 0, true},
                      Holder{"a writer sharing everything", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true}));

} // namespace
