// The Linux kvitor started as a user would: a copy of the program and
// libkasalink.so in a folder of their own with "kvitor.ini", on the
// offscreen platform, against the virtual printer on a pseudo-terminal. It
// must find the printer, go to the tray, and carry out a job file dropped
// beside it; a job file renamed into place or written in place wakes it at
// once.
#include "child_process.h"
#include "fpsim_process.h"
#include "shell_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using shelltest::Exists;
using shelltest::ReadAll;
using shelltest::TempDir;
using shelltest::WaitFor;
using shelltest::WriteAll;
namespace fs = std::filesystem;

namespace {

// The example job of the data file's description, in code page 1251 with
// CR LF line ends (the "Код Windows" setting on).
const std::string kExampleJob = "G;\xC0;\xCC\xCE\xCB\xCE\xCA\xCE 2.5%;2;12.50;0;0;101\r\n" // G;А;МОЛОКО 2.5%
                                "G;\xC1;\xD5\xCB\xB2\xC1;1;4.20;0;-10;102\r\n"            // G;Б;ХЛІБ
                                "S;1;0;0;0\r\n"
                                "I;\xC3\xCE\xD2\xB2\xC2\xCA\xC0;P;50.00;\r\n" // I;ГОТІВКА
                                "E\r\n";

class KvitorProcess {
public:
    KvitorProcess(const std::string& folder) : folder_(folder) {}
    bool start()
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const int out = ::open((folder_ + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((folder_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            const std::string exe = folder_ + "/kvitor";
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        process_.adopt(pid);
        return pid > 0;
    }
    bool alive() { return process_.alive(); }
    void stop() { process_.stop(); }

private:
    std::string folder_;
    shelltest::ChildProcess process_;
};

bool HasCommand(const fpsim::FpsimProcess& printer, int cmd)
{
    for (const auto& e : printer.events())
        if (e.cmd == cmd)
            return true;
    return false;
}

TEST(KvitorRun, StartsFindsThePrinterGoesToTheTrayAndPrintsAJob)
{
    TempDir dir;
    fpsim::FpsimProcess printer;
    ASSERT_TRUE(printer.start()) << printer.error();
    // Lock files (and Qt's runtime files) in the test's own folder.
    const std::string runtime = dir.path() + "/run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    fs::create_directory(dir.path() + "/app");
    const std::string app = dir.path() + "/app";
    fs::copy_file(KVITOR_EXECUTABLE, app + "/kvitor");
    fs::copy_file(KASALINK_LIBRARY, app + "/" + fs::path(KASALINK_LIBRARY).filename().string());
    const std::string job = app + "/out.txt";
    WriteAll(app + "/kvitor.ini", "[INIT]\r\nPORT=" + printer.slavePath() + "\r\nDATAFILE=" + job + "\r\nWIN=1\r\n");

    KvitorProcess kvitor(app);
    ASSERT_TRUE(kvitor.start());
    // The start-up check (90), then 1 s later the start-up step reads the tax rates (97).
    ASSERT_TRUE(WaitFor([&] { return HasCommand(printer, 97); }, std::chrono::seconds(60)))
        << ReadAll(app + "/stderr.txt");
    EXPECT_TRUE(kvitor.alive());
    EXPECT_TRUE(WaitFor([&] { return ReadAll(app + "/stderr.txt").find("in the tray") != std::string::npos; },
                        std::chrono::seconds(10)))
        << "the program hides in the tray (the offscreen platform has no notification area)";

    // The password file was made, for its owner only.
    struct stat st{};
    ASSERT_EQ(::stat((app + "/kvitor.secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The sales program writes the job under another name and renames it.
    WriteAll(job + ".tmp", kExampleJob);
    fs::rename(job + ".tmp", job);
    ASSERT_TRUE(WaitFor([&] { return !Exists(job); }, std::chrono::seconds(60))) << ReadAll(app + "/stderr.txt");

    const std::string tape = printer.tape();
    EXPECT_NE(tape.find("МОЛОКО"), std::string::npos) << tape;
    EXPECT_NE(tape.find("ХЛІБ"), std::string::npos) << tape;
    EXPECT_TRUE(HasCommand(printer, 48)) << "a fiscal receipt was opened";
    EXPECT_TRUE(HasCommand(printer, 56)) << "and closed";
    EXPECT_TRUE(Exists(app + "/error.log"));
    EXPECT_TRUE(kvitor.alive());

    kvitor.stop();
    const std::string output = ReadAll(app + "/stdout.txt") + ReadAll(app + "/stderr.txt");
    EXPECT_EQ(output.find("5286"), std::string::npos) << "the password is never logged";
    ::unsetenv("XDG_RUNTIME_DIR");
}

// A printer that is not there when kvitor starts is found without a click
// once it is: one switched off (asked again every 10 s), or a port that
// cannot be opened yet (a USB adapter plugged in later: tried again every
// few seconds). Then a job prints.
struct LateCase {
    const char* name;
    bool portMissing; // else the printer is switched off
};

class KvitorLatePrinter : public ::testing::TestWithParam<LateCase> {};

TEST_P(KvitorLatePrinter, IsFoundWithoutAClickAndPrints)
{
    TempDir dir;
    fpsim::FpsimProcess printer;
    ASSERT_TRUE(printer.start()) << printer.error();
    const std::string runtime = dir.path() + "/run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string app = dir.path() + "/app";
    fs::create_directory(app);
    fs::copy_file(KVITOR_EXECUTABLE, app + "/kvitor");
    fs::copy_file(KASALINK_LIBRARY, app + "/" + fs::path(KASALINK_LIBRARY).filename().string());
    const std::string job = app + "/out.txt";
    const std::string link = dir.path() + "/printer-port";
    const std::string port = GetParam().portMissing ? link : printer.slavePath();
    WriteAll(app + "/kvitor.ini", "[INIT]\r\nPORT=" + port + "\r\nDATAFILE=" + job + "\r\nWIN=1\r\n");
    if (!GetParam().portMissing) {
        ASSERT_TRUE(printer.control("off"));
    }

    KvitorProcess kvitor(app);
    ASSERT_TRUE(kvitor.start());
    if (GetParam().portMissing) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(printer.events().empty());
        fs::create_symlink(printer.slavePath(), link); // plugged in
    } else {
        // Asked at the start and not answered.
        ASSERT_TRUE(WaitFor([&] { return HasCommand(printer, 90); }, std::chrono::seconds(30)));
        ASSERT_TRUE(printer.control("on"));
    }
    ASSERT_TRUE(WaitFor([&] { return HasCommand(printer, 97); }, std::chrono::seconds(60)))
        << "the start goes on once the printer answers\n" << ReadAll(app + "/stderr.txt");
    WriteAll(job + ".tmp", kExampleJob);
    fs::rename(job + ".tmp", job);
    ASSERT_TRUE(WaitFor([&] { return !Exists(job); }, std::chrono::seconds(60))) << ReadAll(app + "/stderr.txt");
    EXPECT_NE(printer.tape().find("ХЛІБ"), std::string::npos) << printer.tape();
    EXPECT_EQ(ReadAll(app + "/error.log").rfind("PRINTED=", 0), 0u) << ReadAll(app + "/error.log");
    EXPECT_TRUE(kvitor.alive());
    kvitor.stop();
    ::unsetenv("XDG_RUNTIME_DIR");
}

INSTANTIATE_TEST_SUITE_P(Starts, KvitorLatePrinter,
                         ::testing::Values(LateCase{"printer_switched_on_later", false},
                                           LateCase{"port_plugged_in_later", true}),
                         [](const ::testing::TestParamInfo<LateCase>& p) { return std::string(p.param.name); });

TEST(KvitorRun, SecondInstanceForTheSamePortLeavesItAlone)
{
    TempDir dir;
    fpsim::FpsimProcess printer;
    ASSERT_TRUE(printer.start()) << printer.error();
    const std::string lockDir = dir.path() + "/run";
    fs::create_directory(lockDir);
    fs::permissions(lockDir, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", lockDir.c_str(), 1);

    std::vector<std::string> apps = {dir.path() + "/a", dir.path() + "/b"};
    for (const auto& app : apps) {
        fs::create_directory(app);
        fs::copy_file(KVITOR_EXECUTABLE, app + "/kvitor");
        fs::copy_file(KASALINK_LIBRARY, app + "/" + fs::path(KASALINK_LIBRARY).filename().string());
        WriteAll(app + "/kvitor.ini", "[INIT]\nPORT=" + printer.slavePath() + "\nDATAFILE=" + app + "/out.txt\n");
    }
    KvitorProcess first(apps[0]);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(WaitFor([&] { return HasCommand(printer, 90); }, std::chrono::seconds(60)));
    const std::size_t before = printer.events().size();

    // The second one's leftover job must survive: the port is taken.
    WriteAll(apps[1] + "/out.txt", "X\r\n");
    KvitorProcess second(apps[1]);
    ASSERT_TRUE(second.start());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(Exists(apps[1] + "/out.txt"));
    std::size_t diag = 0;
    for (const auto& e : printer.events())
        diag += e.cmd == 90;
    EXPECT_EQ(diag, 1u) << "only the first instance asked the printer";
    EXPECT_GE(printer.events().size(), before);
    second.stop();
    first.stop();
    ::unsetenv("XDG_RUNTIME_DIR");
}

// One kvitor per port and per data file for every process of the machine,
// whatever its runtime folder (autostart and a second login, a service and a
// desktop): the second copy sends nothing, leaves the first one's job alone
// and says why on stderr.
struct LockCase {
    const char* name;
    bool secondOnOtherPort;   // its own printer; else the first one's port
    bool secondSharesDataFile;
    bool portLockedByAnother; // a UUCP lock of a live process of another program, no first kvitor
    const char* why;          // on the refused copy's stderr
};

class KvitorLocks : public ::testing::TestWithParam<LockCase> {};

TEST_P(KvitorLocks, SecondCopySendsNothingAndSaysWhy)
{
    const LockCase& c = GetParam();
    TempDir dir;
    fpsim::FpsimProcess printerA, printerB;
    ASSERT_TRUE(printerA.start()) << printerA.error();
    ASSERT_TRUE(printerB.start()) << printerB.error();
    const std::vector<std::string> apps = {dir.path() + "/a", dir.path() + "/b"};
    const std::string sharedJob = apps[0] + "/out.txt";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        fs::create_directories(apps[i] + "/run");
        fs::permissions(apps[i] + "/run", fs::perms::owner_all);
        fs::copy_file(KVITOR_EXECUTABLE, apps[i] + "/kvitor");
        fs::copy_file(KASALINK_LIBRARY, apps[i] + "/" + fs::path(KASALINK_LIBRARY).filename().string());
        const bool second = i == 1;
        const std::string port = second && c.secondOnOtherPort ? printerB.slavePath() : printerA.slavePath();
        const std::string job = second && !c.secondSharesDataFile ? apps[i] + "/out.txt" : sharedJob;
        WriteAll(apps[i] + "/kvitor.ini", "[INIT]\nPORT=" + port + "\nDATAFILE=" + job + "\nWIN=1\n");
    }
    // The system's lock for printer A's line, as another program leaves it.
    std::string foreignLock;
    if (c.portLockedByAnother) {
        std::string name = fs::canonical(printerA.slavePath()).string().substr(5); // below /dev
        for (char& ch : name)
            ch = ch == '/' ? '_' : ch;
        foreignLock = "/run/lock/LCK.." + name;
        char line[16];
        std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(::getpid()));
        WriteAll(foreignLock, line);
    }
    KvitorProcess first(apps[0]);
    if (!c.portLockedByAnother) {
        ::setenv("XDG_RUNTIME_DIR", (apps[0] + "/run").c_str(), 1);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(WaitFor([&] { return HasCommand(printerA, 97); }, std::chrono::seconds(60)))
            << ReadAll(apps[0] + "/stderr.txt");
    }
    const std::size_t eventsA = printerA.events().size();

    // The second copy: its own runtime folder, and a job of its own waiting
    // (or the first one's, in the shared data file) that it must not take.
    const std::string secondJob = c.secondSharesDataFile ? sharedJob : apps[1] + "/out.txt";
    if (c.secondSharesDataFile || c.portLockedByAnother)
        WriteAll(secondJob + ".tmp", "X\r\n");
    ::setenv("XDG_RUNTIME_DIR", (apps[1] + "/run").c_str(), 1);
    KvitorProcess second(apps[1]);
    ASSERT_TRUE(second.start());
    EXPECT_TRUE(WaitFor([&] { return ReadAll(apps[1] + "/stderr.txt").find(c.why) != std::string::npos; },
                        std::chrono::seconds(30)))
        << ReadAll(apps[1] + "/stderr.txt");
    EXPECT_TRUE(second.alive());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(printerA.events().size(), eventsA) << "the second copy talked to the first one's printer";
    EXPECT_TRUE(printerB.events().empty()) << "the second copy talked to its printer";
    if (c.secondSharesDataFile) {
        // The first copy carries the shared job out, once.
        fs::rename(sharedJob + ".tmp", sharedJob);
        ASSERT_TRUE(WaitFor([&] { return !Exists(sharedJob); }, std::chrono::seconds(30)));
        std::size_t reports = 0;
        for (const auto& e : printerA.events())
            reports += e.cmd == 69;
        EXPECT_EQ(reports, 1u);
        EXPECT_TRUE(printerB.events().empty());
    }
    second.stop();
    first.stop();
    if (!foreignLock.empty())
        ::unlink(foreignLock.c_str());
    ::unsetenv("XDG_RUNTIME_DIR");
}

INSTANTIATE_TEST_SUITE_P(
    Kvitor, KvitorLocks,
    ::testing::Values(LockCase{"same_port_other_runtime_folder", false, false, false, "Порт уже зайнятий"},
                      LockCase{"same_data_file_other_port", true, true, false, "Файл даних уже обслуговує"},
                      LockCase{"port_locked_by_another_program", false, false, true, "Порт уже зайнятий"}),
    [](const ::testing::TestParamInfo<LockCase>& p) { return std::string(p.param.name); });

// A one-article receipt paid in cash; the article's name tells the jobs apart.
std::string OneArticleJob(int n)
{
    return "G;\xC0;ARTICLE " + std::to_string(n) + ";1;1." + std::to_string(10 + n) + ";0;0;" + std::to_string(200 + n) +
           "\r\nI;;P;;\r\n";
}

// Milliseconds since the epoch of an event's ISO 8601 UTC time.
long long EventMillis(const std::string& iso)
{
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<long long>(::timegm(&tm)) * 1000 + ms;
}

long long NowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// kvitor_long_tick ticks once an hour: every job it takes here, the job
// file's wake took.
TEST(KvitorWake, AJobRenamedOrWrittenIntoPlaceIsTakenAtOnce)
{
    TempDir dir;
    fpsim::FpsimProcess printer;
    ASSERT_TRUE(printer.start()) << printer.error();
    const std::string runtime = dir.path() + "/run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string app = dir.path() + "/app";
    fs::create_directory(app);
    fs::copy_file(KVITOR_LONG_TICK_EXECUTABLE, app + "/kvitor");
    fs::copy_file(KASALINK_LIBRARY, app + "/" + fs::path(KASALINK_LIBRARY).filename().string());
    const std::string job = app + "/out.txt";
    WriteAll(app + "/kvitor.ini", "[INIT]\r\nPORT=" + printer.slavePath() + "\r\nDATAFILE=" + job + "\r\nWIN=1\r\n");
    KvitorProcess kvitor(app);
    ASSERT_TRUE(kvitor.start());
    ASSERT_TRUE(WaitFor([&] { return HasCommand(printer, 97); }, std::chrono::seconds(60)))
        << ReadAll(app + "/stderr.txt");

    auto renameIntoPlace = [&](const std::string& bytes) {
        WriteAll(app + "/out.tmp", bytes);
        fs::rename(app + "/out.tmp", job);
    };
    std::vector<long long> offered;
    // Timer1 is switched on just after the tax rates: until then a wake does
    // nothing, so the first job is offered again until the program takes it.
    offered.push_back(NowMillis());
    renameIntoPlace(OneArticleJob(1));
    for (int attempt = 0; attempt < 30 && Exists(job); ++attempt) {
        if (WaitFor([&] { return !Exists(job); }, std::chrono::seconds(2)))
            break;
        offered.back() = NowMillis();
        renameIntoPlace(OneArticleJob(1));
    }
    ASSERT_FALSE(Exists(job)) << "the first job was never taken; " << ReadAll(app + "/stderr.txt");

    // Written in place: taken once the sales program closes it.
    offered.push_back(NowMillis());
    WriteAll(job, OneArticleJob(2));
    ASSERT_TRUE(WaitFor([&] { return !Exists(job); }, std::chrono::seconds(60))) << "a job written in place";
    // Each one renamed into place as soon as the one before is gone: the
    // wake comes while, or just after, Timer1 is off for the job before.
    for (int n = 3; n <= 5; ++n) {
        offered.push_back(NowMillis());
        renameIntoPlace(OneArticleJob(n));
        ASSERT_TRUE(WaitFor([&] { return !Exists(job); }, std::chrono::seconds(60))) << "job " << n;
    }
    EXPECT_TRUE(kvitor.alive());
    kvitor.stop();

    // Every job printed once, in order.
    const std::string tape = printer.tape();
    std::size_t at = 0;
    for (int n = 1; n <= 5; ++n) {
        const std::string name = "ARTICLE " + std::to_string(n) + " ";
        const std::size_t found = tape.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << " in order on the tape:\n" << tape;
        EXPECT_EQ(tape.find(name, found + 1), std::string::npos) << name << " printed twice";
        at = found;
    }
    // How soon each job reached the printer (shown, not judged: the test
    // proves the wake by the hour-long tick, not by a time).
    std::vector<long long> opened;
    for (const auto& e : printer.events())
        if (e.cmd == 48)
            opened.push_back(EventMillis(e.time));
    ASSERT_EQ(opened.size(), offered.size());
    for (std::size_t i = 0; i < opened.size(); ++i)
        std::printf("job %zu: receipt opened %lld ms after the file was put into place\n", i + 1,
                    opened[i] - offered[i]);
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
