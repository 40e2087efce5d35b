// kvitor-send's calls of the system: the hand-over lock is held by one at a
// time, and nothing is written through a link or over a job in place.
#include "send_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kvitor_send;

namespace {

// Each test gets a directory of its own, removed with all it holds when the test ends, even when
// an ASSERT leaves the test early.
struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the chosen name over the six X, so it needs a buffer it may change.
        std::string name = (fs::temp_directory_path() / "kvitor-send-XXXXXX").string();
        path = mkdtemp(name.data());
    }
    ~Folder() {
        // With an error code, file system errors are not thrown; an exception leaving a destructor
        // would end the test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A file that cannot be opened reads as empty, the same as an empty one. Binary mode keeps CR LF
// as written.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SendPlatform, OneHandOverAtATime) {
    Folder f;
    const fs::path lockFile = f.path / "out.txt.lock";
    std::string why;
    // Two objects in one process stand for two senders, so the lock has to hold between objects; a
    // POSIX record lock, owned by the whole process, would let the second through.
    HandOverLock first, second;
    ASSERT_EQ(first.tryTake(lockFile, why), HandOverLock::Try::Taken) << why;
    EXPECT_EQ(second.tryTake(lockFile, why), HandOverLock::Try::Busy);
    first.release();
    EXPECT_EQ(second.tryTake(lockFile, why), HandOverLock::Try::Taken) << why;
}

TEST(SendPlatform, TheLockIsNeverTakenThroughALink) {
    Folder f;
    // The link points at nothing yet: an open that followed it and created the file would make
    // elsewhere appear.
    fs::create_symlink(f.path / "elsewhere", f.path / "out.txt.lock");
    std::string why;
    HandOverLock lock;
    EXPECT_EQ(lock.tryTake(f.path / "out.txt.lock", why), HandOverLock::Try::Failed);
    EXPECT_FALSE(fs::exists(f.path / "elsewhere"));
    fs::create_directory(f.path / "folder.lock");
    HandOverLock onFolder;
    EXPECT_EQ(onFolder.tryTake(f.path / "folder.lock", why), HandOverLock::Try::Failed);
}

TEST(SendPlatform, ANewFileIsNeverWrittenOverAnotherNorThroughALink) {
    Folder f;
    EXPECT_EQ(WriteNewFile(f.path / "a.tmp", "JOB\r\n"), Written::Done);
    EXPECT_EQ(Read(f.path / "a.tmp"), "JOB\r\n");
    EXPECT_EQ(WriteNewFile(f.path / "a.tmp", "OTHER\r\n"), Written::Exists);
    EXPECT_EQ(Read(f.path / "a.tmp"), "JOB\r\n");
    // The link's own name counts as taken although it leads nowhere. fs::exists follows links, so
    // target shows up only if something was written through link.tmp.
    fs::create_symlink(f.path / "target", f.path / "link.tmp");
    EXPECT_EQ(WriteNewFile(f.path / "link.tmp", "JOB\r\n"), Written::Exists);
    EXPECT_FALSE(fs::exists(f.path / "target"));
}

TEST(SendPlatform, AJobInPlaceIsNeverReplaced) {
    Folder f;
    std::ofstream(f.path / "mine.tmp") << "MINE";
    std::ofstream(f.path / "out.txt") << "THEIRS";
    EXPECT_EQ(PlaceWithoutReplacing(f.path / "mine.tmp", f.path / "out.txt"), Placed::Occupied);
    EXPECT_EQ(Read(f.path / "out.txt"), "THEIRS");
    EXPECT_EQ(Read(f.path / "mine.tmp"), "MINE");
    fs::remove(f.path / "out.txt");
    EXPECT_EQ(PlaceWithoutReplacing(f.path / "mine.tmp", f.path / "out.txt"), Placed::Done);
    EXPECT_EQ(Read(f.path / "out.txt"), "MINE");
    EXPECT_FALSE(fs::exists(f.path / "mine.tmp"));
}

// Neither out.txt nor sub exists here, so the comparison must not depend on them being there.
TEST(SendPlatform, SamePlaceOfTwoSpellings) {
    Folder f;
    EXPECT_TRUE(SamePlace(f.path / "out.txt", f.path / "." / "out.txt"));
    EXPECT_TRUE(SamePlace(f.path / "out.txt", f.path / "sub" / ".." / "out.txt"));
    EXPECT_FALSE(SamePlace(f.path / "out.txt", f.path / "out2.txt"));
}

} // namespace
