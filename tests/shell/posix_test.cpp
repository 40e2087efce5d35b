// The Linux platform services: the password file, the lock per port, the
// executable's folder.
#include "posix/posix_platform.h"
#include "shell_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kvitor::ui;
using shelltest::ReadAll;
using shelltest::TempDir;
using shelltest::WriteAll;

namespace {

// Checks the password store and the platform class against real files, links, modes and processes.
// Most tests work in a TempDir that serves as the password or lock folder, with plain files
// standing in for devices. Whether a lock keeps others out is asked of a forked child, which tries
// to take it while the parent holds its own and answers by its exit status. The lock lives as long
// as the returned object, so inner blocks mark where it is released.
mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    ::stat(path.c_str(), &st);
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return st.st_mode & 0777;
}

TEST(SecretFile, MissingFileIsCreatedOwnerOnlyWithTheDefault)
{
    TempDir dir;
    FileSecretStore store(dir.path() + "/");
    // The file is created by this call, so the checks of its content and mode must come after it.
    EXPECT_EQ(store.operatorPassword("5286"), "5286");
    EXPECT_EQ(store.problem(), "");
    EXPECT_EQ(ReadAll(dir / "kvitor.secret"), "5286\n");
    EXPECT_EQ(ModeOf(dir / "kvitor.secret"), 0600u);
}

TEST(SecretFile, StoredPasswordIsUsed)
{
    TempDir dir;
    FileSecretStore store(dir.path() + "/");
    ASSERT_TRUE(store.setOperatorPassword("7312"));
    EXPECT_EQ(ModeOf(dir / "kvitor.secret"), 0600u);
    // The stored password differs from the default passed in, so the result shows which of the two
    // was used.
    EXPECT_EQ(store.operatorPassword("5286"), "7312");
    EXPECT_FALSE(store.setOperatorPassword("12345"));
    EXPECT_FALSE(store.setOperatorPassword("12a4"));
}

// Each case has one fault: either a good password under a mode that is too open, or a bad password
// under 0600.
struct Refused {
    const char* name;
    const char* content;
    mode_t mode;
};

class SecretRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(SecretRefused, DefaultIsUsedAndTheProblemNamed)
{
    TempDir dir;
    const std::string path = dir / "kvitor.secret";
    // The mode is set after writing, because the mode of a newly created file depends on the
    // umask.
    WriteAll(path, GetParam().content);
    ::chmod(path.c_str(), GetParam().mode);
    FileSecretStore store(dir.path() + "/");
    EXPECT_EQ(store.operatorPassword("5286"), "5286");
    EXPECT_NE(store.problem(), "");
    EXPECT_EQ(store.problem().find("7312"), std::string::npos) << "the problem never holds the password";
}

// The last argument turns a case's name into the test's name, so it may hold only letters, digits
// and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, SecretRefused,
                         ::testing::Values(Refused{"ReadableByOthers", "7312\n", 0644},
                                           Refused{"ReadableByGroup", "7312\n", 0640},
                                           Refused{"WritableByOthers", "7312\n", 0602},
                                           Refused{"NotFourDigits", "73120\n", 0600},
                                           Refused{"Letters", "abcd\n", 0600}),
                         [](const auto& param) { return std::string(param.param.name); });

// The link's target has a good password and mode 0600, so only the link itself can be the reason
// for the refusal.
TEST(SecretFile, SymbolicLinkIsRefused)
{
    TempDir dir;
    WriteAll(dir / "elsewhere", "7312\n");
    ::chmod((dir / "elsewhere").c_str(), 0600);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "kvitor.secret").c_str()), 0);
    FileSecretStore store(dir.path() + "/");
    EXPECT_EQ(store.operatorPassword("5286"), "5286");
    EXPECT_NE(store.problem(), "");
}

// Whether another process can take the lock for this port now.
bool OtherProcessGetsLock(PosixPlatform& platform, int port, const std::string& device)
{
    // A real second process is needed, as the lock is meant to work between processes.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child leaves with _exit, so its copies of the parent's objects run no destructors
        // and buffered test output is not written twice.
        auto lock = platform.lockInstance(port, device);
        ::_exit(lock ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal counts as not having got the lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, OnePerPortAcrossProcesses)
{
    TempDir dir;
    PosixPlatform platform(dir.path());
    {
        // Held until the block ends: port 1 is refused to the child meanwhile while port 2 is
        // free, and port 1 is free again afterwards.
        auto lock = platform.lockInstance(1, "");
        ASSERT_NE(lock, nullptr);
        EXPECT_FALSE(OtherProcessGetsLock(platform, 1, ""));
        EXPECT_TRUE(OtherProcessGetsLock(platform, 2, ""));
    }
    EXPECT_TRUE(OtherProcessGetsLock(platform, 1, ""));
}

TEST(InstanceLock, LinkAndDeviceAreOnePort)
{
    TempDir dir;
    WriteAll(dir / "ttyFAKE0", "");
    ASSERT_EQ(::symlink((dir / "ttyFAKE0").c_str(), (dir / "by-id-link").c_str()), 0);
    PosixPlatform platform(dir.path());
    // The link is resolved before the lock's name is made, so both spellings lead to one lock
    // file. Otherwise two copies could serve one device.
    EXPECT_EQ(platform.lockPath(2, dir / "by-id-link"), platform.lockPath(2, dir / "ttyFAKE0"));
    auto lock = platform.lockInstance(2, dir / "ttyFAKE0");
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(OtherProcessGetsLock(platform, 2, dir / "by-id-link"));
}

// The serial-port lock follows the system's convention: LCK..name in the
// lock folder, the holder's process id as ten ASCII digits and a line end,
// readable by every program that checks it.
TEST(InstanceLock, UucpLockFileNamesTheDeviceAndHoldsOurProcessId)
{
    TempDir dir;
    PosixPlatform platform(dir.path());
    EXPECT_EQ(platform.lockPath(1, "/dev/ttyUSB0"), dir.path() + "/LCK..ttyUSB0");
    // What follows "/dev/" names the lock, with the slash turned into an underscore so that the
    // name stays within the lock folder.
    EXPECT_EQ(platform.lockPath(1, "/dev/pts/7"), dir.path() + "/LCK..pts_7");
    {
        auto lock = platform.lockInstance(2, dir / "ttyFAKE1");
        ASSERT_NE(lock, nullptr);
        const std::string path = platform.lockPath(2, dir / "ttyFAKE1");
        char expected[16];
        // The number is padded with spaces to ten places: process id 1234 gives six spaces, the
        // four digits and a line end, 11 bytes in all.
        std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(::getpid()));
        EXPECT_EQ(ReadAll(path), expected);
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    EXPECT_FALSE(std::filesystem::exists(platform.lockPath(2, dir / "ttyFAKE1"))) << "removed when released";
}

// Lock files left by others: a live process (another program, another
// login, a service) keeps the port; a process that is gone left a stale lock.
struct ForeignLockCase {
    const char* name;
    bool holderAlive;
    bool binaryPid; // old-style lock: the process id as a binary int
    // Opposite to holderAlive in all the cases: the way the process id is written must not change
    // the answer.
    bool expectLock;
};

class ForeignLocks : public ::testing::TestWithParam<ForeignLockCase> {};

TEST_P(ForeignLocks, LiveHolderKeepsThePortAndAStaleLockIsTakenOver)
{
    const ForeignLockCase& c = GetParam();
    TempDir dir;
    PosixPlatform platform(dir.path());
    pid_t holder = 0;
    if (c.holderAlive) {
        // It must be a process other than this one, so that the lock cannot pass for our own.
        holder = ::getppid(); // the test runner: alive while we run
    } else {
        // The child ends at once and is then waited for. Until that wait its process id would
        // still exist, and the lock would not look stale.
        holder = ::fork();
        if (holder == 0)
            ::_exit(0);
        ::waitpid(holder, nullptr, 0);
    }
    // The foreign file must lie exactly where lockInstance() will look, so its path comes from the
    // platform itself.
    const std::string path = platform.lockPath(1, "/dev/ttyS0");
    if (c.binaryPid) {
        // The old style is the int's bytes as they lie in memory, without text or line end.
        const int pid = holder;
        WriteAll(path, std::string(reinterpret_cast<const char*>(&pid), sizeof pid));
    } else {
        char line[16];
        std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(holder));
        WriteAll(path, line);
    }
    auto lock = platform.lockInstance(1, "/dev/ttyS0");
    EXPECT_EQ(lock != nullptr, c.expectLock);
}

INSTANTIATE_TEST_SUITE_P(InstanceLock, ForeignLocks,
                         ::testing::Values(ForeignLockCase{"live_holder", true, false, false},
                                           ForeignLockCase{"live_holder_binary_pid", true, true, false},
                                           ForeignLockCase{"gone_holder", false, false, true},
                                           ForeignLockCase{"gone_holder_binary_pid", false, true, true}),
                         [](const ::testing::TestParamInfo<ForeignLockCase>& p) { return std::string(p.param.name); });

// Whether another process can take the data file's lock now.
bool OtherProcessGetsDataFile(PosixPlatform& platform, const std::string& path)
{
    // Same scheme as OtherProcessGetsLock(), with the data file's path in place of the port.
    const pid_t child = ::fork();
    if (child == 0) {
        auto lock = platform.lockDataFile(path);
        ::_exit(lock ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, OnePerDataFileAcrossProcessesWhateverItsSpelling)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "shop");
    ASSERT_EQ(::symlink((dir / "shop").c_str(), (dir / "shared").c_str()), 0);
    PosixPlatform platform(dir.path());
    {
        // The test never writes out.txt itself: the lock is asked for by path, and only the folder
        // is made beforehand.
        auto lock = platform.lockDataFile(dir / "shop/out.txt");
        ASSERT_NE(lock, nullptr);
        EXPECT_FALSE(OtherProcessGetsDataFile(platform, dir / "shop/out.txt"));
        EXPECT_FALSE(OtherProcessGetsDataFile(platform, dir / "shared/out.txt")) << "a link to the folder";
        EXPECT_FALSE(OtherProcessGetsDataFile(platform, dir / "shop/../shop/out.txt"));
        // Another file in the same folder stays free, so the lock is for the file and not for its
        // folder.
        EXPECT_TRUE(OtherProcessGetsDataFile(platform, dir / "shop/other.txt"));
    }
    EXPECT_TRUE(OtherProcessGetsDataFile(platform, dir / "shop/out.txt")) << "free once the first one ended";
}

TEST(PosixPlatform, PortListStartsWithTheTwoComPorts)
{
    PosixPlatform platform;
    const auto ports = platform.serialPorts();
    // Must hold before the first two entries are read by index.
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[0], (kvitor::ui::SerialPort{"COM1", "/dev/ttyS0"}));
    EXPECT_EQ(ports[1], (kvitor::ui::SerialPort{"COM2", "/dev/ttyS1"}));
    // Starts after the two fixed entries, which are listed whether or not their devices exist; the
    // others must be there.
    for (std::size_t i = 2; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].name.rfind("/dev/", 0), 0u) << ports[i].name;
        EXPECT_TRUE(std::filesystem::exists(ports[i].name)) << ports[i].name;
    }
    EXPECT_TRUE(platform.isDevicePath("/dev/ttyUSB0"));
    EXPECT_FALSE(platform.isDevicePath("COM7"));
}

// Why a port does not open, as the start-up check tells the operator.
TEST(PosixPlatform, CheckPortNamesTheCause)
{
    PosixPlatform platform;
    EXPECT_EQ(platform.checkPort("/dev/kvitor-no-such-port").problem, kvitor::ui::PortProblem::Missing);
    // /dev/null can be opened by any user, so it stands for a port without problems.
    EXPECT_EQ(platform.checkPort("/dev/null").problem, kvitor::ui::PortProblem::None);
    // Root may open a file whatever its mode, so this part would fail when run as root.
    if (::geteuid() != 0) {
        // A device that its group may not use either: joining the group
        // would not help, so no usermod is advised (ask the administrator).
        TempDir dir;
        const std::string path = dir / "ttyLocked";
        WriteAll(path, "");
        ::chmod(path.c_str(), 0000);
        const kvitor::ui::PortCheck check = platform.checkPort(path);
        EXPECT_EQ(check.problem, kvitor::ui::PortProblem::NoPermission);
        EXPECT_EQ(check.fix, "") << check.fix;
        EXPECT_FALSE(check.user.empty());
    }
}

// A port that opens but whose flock another program holds (as the link
// library takes it) is told as held, and free again once it lets go.
TEST(PosixPlatform, CheckPortTellsAPortHeldByAnotherProgramsFlock)
{
    PosixPlatform platform;
    TempDir dir;
    const std::string path = dir / "ttyHeld";
    WriteAll(path, "");
    // A flock belongs to the opened file and not to the process, so checkPort(), opening the path
    // anew, meets the lock even though this same process holds it.
    const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const kvitor::ui::PortCheck held = platform.checkPort(path);
    EXPECT_EQ(held.problem, kvitor::ui::PortProblem::Busy);
    EXPECT_TRUE(held.locked);
    ::close(holder);
    // Closing the only descriptor released the lock.
    EXPECT_EQ(platform.checkPort(path).problem, kvitor::ui::PortProblem::None);
}

TEST(PosixPlatform, ExecutableFolderEndsWithASeparator)
{
    PosixPlatform platform;
    const std::string folder = platform.executableFolder();
    // back() on an empty string is undefined, so the test must stop here if there is no folder.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The name is joined on without a slash, which works only because the folder ends with one.
    EXPECT_TRUE(shelltest::Exists(folder + "shell_posix_test"));
}

} // namespace
