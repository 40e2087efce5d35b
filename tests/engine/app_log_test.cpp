// kvitor's own log file: the lines said before it starts are in it, it stays
// below its size with one older file, a link put in its place is neither
// written through nor moved, and a line it could not write says so.
#include "app_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Drives kvitor's log through free functions and judges it by the files left on disk. The fixture
// makes a new folder for each test, and since the log's state belongs to the process and not to
// the fixture, teardown stops the log before it removes that folder. Read takes a file in binary
// mode, so that CR LF arrives unchanged, and gives an empty string when the file can't be opened.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AppLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("kvitor-applog-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
        // The trailing slash is part of the folder's name here: AppLogPath is expected to be this
        // string with the file name put straight after it.
        folder = dir.string() + "/";
    }
    void TearDown() override
    {
        kvitor::StopAppLogFile();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::string folder;
};

TEST_F(AppLog, LinesSaidBeforeTheStartAreWrittenWhenItStarts)
{
    kvitor::StopAppLogFile();
    kvitor::Log("early line one");
    EXPECT_FALSE(fs::exists(dir / "kvitor.log"));
    kvitor::StartAppLogFile(folder);
    kvitor::Log("later line two");
    EXPECT_EQ(kvitor::AppLogPath(), folder + "kvitor.log");
    const std::string text = Read(dir / "kvitor.log");
    const auto early = text.find("early line one\r\n"), later = text.find("later line two\r\n");
    ASSERT_NE(early, std::string::npos) << text;
    ASSERT_NE(later, std::string::npos) << text;
    EXPECT_LT(early, later);
    // Each line begins with its local time: "2026-12-25 16:40:01 ".
    const std::string first = text.substr(text.rfind('\n', early) + 1);
    // Without an earlier line rfind gives npos, and npos + 1 wraps to 0, so the text is taken from
    // its start. The stamp fills indexes 0 to 19, hence at least 20 characters before they are
    // read.
    ASSERT_GE(first.size(), 20u);
    EXPECT_EQ(first[4], '-');
    EXPECT_EQ(first[10], ' ');
    EXPECT_EQ(first[13], ':');
    EXPECT_EQ(first[19], ' ');
    EXPECT_TRUE(kvitor::AppLogFileWritten());
}

TEST_F(AppLog, ItsFileStaysBelowItsSizeWithOneOlderFile)
{
    kvitor::StartAppLogFile(folder, 4096);
    // With stamp and line end a line takes 64 to 66 bytes, so 300 of them make over 19,000 bytes
    // and the 4096 limit is reached several times.
    for (int i = 0; i < 300; ++i)
        kvitor::Log("line " + std::to_string(i) + " of the test of the log file's bound");
    ASSERT_TRUE(fs::exists(dir / "kvitor.1.log"));
    EXPECT_LE(fs::file_size(dir / "kvitor.log"), 4096u);
    EXPECT_LE(fs::file_size(dir / "kvitor.1.log"), 4096u);
    // A file moved aside too early would also stay below the limit; more than 3000 bytes shows
    // that it was well filled first.
    EXPECT_GT(fs::file_size(dir / "kvitor.1.log"), 3000u);
    EXPECT_NE(Read(dir / "kvitor.log").find("line 299 of"), std::string::npos) << "the latest line is in kvitor.log";
    EXPECT_FALSE(fs::exists(dir / "kvitor.2.log"));
}

#if !defined(_WIN32)
TEST_F(AppLog, ALinkInItsPlaceIsNeitherWrittenThroughNorMoved)
{
    const fs::path target = dir / "elsewhere.txt";
    {
        std::ofstream(target) << "someone else's file\n";
    }
    fs::create_symlink(target, dir / "kvitor.log");
    kvitor::StartAppLogFile(folder, 1024);
    // The text alone comes to 2200 bytes, past the limit of 1024, so a log that counted these
    // lines as written would have reason to move the link.
    for (int i = 0; i < 50; ++i)
        kvitor::Log("a line that must not reach the link's target");
    EXPECT_FALSE(kvitor::AppLogFileWritten()) << "the refused write reads as a failure";
    EXPECT_EQ(Read(target), "someone else's file\n");
    EXPECT_TRUE(fs::is_symlink(dir / "kvitor.log")) << "the link was moved away";
    EXPECT_FALSE(fs::exists(dir / "kvitor.1.log"));
}
#endif

} // namespace
