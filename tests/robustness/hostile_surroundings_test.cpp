// Odd and hostile things around the data file, through the running kvitor
// against fpsim: a FIFO at the data file's path at start-up, "error.log" as a
// symbolic link or swapped for one while jobs run, a job file written in
// place slowly, an error.log that cannot be written (a folder of that name, a full disk), a job file of
// 100 MB. Nothing may block, nothing outside the log may be written, a job
// still being written is not taken, a job whose outcome cannot be logged
// waits (its file kept) without being carried out twice, and memory stays
// bounded.
#include "rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kSale = "G;\xC0;MILK;1.000;2.50;0;0.00;801\r\nI;;P;2.50;\r\n";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int count(const std::vector<fpsim::Event>& events, int cmd) {
    int n = 0;
    for (const auto& e : events) n += e.cmd == cmd && e.outcome == "executed";
    return n;
}

long peakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// ---- the cases ------------------------------------------------------------

void fifoBefore(soak::Rig& rig) { ASSERT_EQ(::mkfifo(rig.dataFilePath().c_str(), 0600), 0); }

void fifoAtTheDataFilePath(soak::Rig& rig) {
    // kvitor started (the rig saw it read the tax rates) and keeps polling.
    rig.waitTicks(2);
    ASSERT_TRUE(rig.kvitorRunning());
    ASSERT_EQ(::unlink(rig.dataFilePath().c_str()), 0);
    ASSERT_TRUE(rig.submit(kSale));
    EXPECT_TRUE(rig.waitDeleted(30s));
    EXPECT_EQ(count(rig.printer().events(), 56), 1) << "the job after the FIFO is carried out";
}

std::string elsewhere(soak::Rig& rig) { return rig.folder() + "/../elsewhere.txt"; }

void symlinkBefore(soak::Rig& rig) {
    std::ofstream(elsewhere(rig)) << "PRECIOUS";
    ASSERT_EQ(::symlink(elsewhere(rig).c_str(), rig.errorLogPath().c_str()), 0);
}

void errorLogAsASymbolicLink(soak::Rig& rig) {
    ASSERT_TRUE(rig.submit(kSale));
    rig.waitTicks(3);
    EXPECT_EQ(readAll(elsewhere(rig)), "PRECIOUS") << "the file the link points to was written";
    // The start-up's log could not be written already: no job runs whose
    // outcome could not be told.
    EXPECT_TRUE(rig.dataFileExists()) << "a job whose outcome cannot be logged must wait";
    EXPECT_EQ(count(rig.printer().events(), 48), 0);
    // The link taken away: the outcome is written and the job ends, not run again.
    ASSERT_EQ(::unlink(rig.errorLogPath().c_str()), 0);
    EXPECT_TRUE(rig.waitDeleted(15s));
    struct stat st {};
    ASSERT_EQ(::lstat(rig.errorLogPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(count(rig.printer().events(), 56), 1) << "carried out twice";
    EXPECT_EQ(readAll(elsewhere(rig)), "PRECIOUS");
}

// Another user of a shared data folder swaps "error.log" for a link to a
// file of kvitor's user and back, as fast as renames go, while jobs run: the
// file the link points to is never written, and every job still ends once,
// its outcome told.
void errorLogSwappedForALinkWhileJobsRun(soak::Rig& rig) {
    std::ofstream(elsewhere(rig)) << "PRECIOUS";
    const std::string log = rig.errorLogPath();
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string link = rig.folder() + "/planted-link";
        const std::string plain = rig.folder() + "/planted-file";
        while (!stop) {
            ::unlink(link.c_str());
            if (::symlink(elsewhere(rig).c_str(), link.c_str()) == 0) ::rename(link.c_str(), log.c_str());
            std::ofstream(plain, std::ios::binary) << "S2,3=1\r\n";
            ::rename(plain.c_str(), log.c_str());
        }
    });
    int jobs = 0;
    for (; jobs < 4 && readAll(elsewhere(rig)) == "PRECIOUS"; ++jobs) {
        if (!rig.submit(kSale)) break;
        if (!rig.waitDeleted(30s)) {
            ++jobs;
            break;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(readAll(elsewhere(rig)), "PRECIOUS") << "the file the link points to was written";
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(log, ec))) fs::remove(log, ec);
    EXPECT_TRUE(rig.waitDeleted(15s)) << "a job waits for ever";
    EXPECT_GE(jobs, 1);
    EXPECT_EQ(count(rig.printer().events(), 56), jobs) << "each job carried out once";
    EXPECT_EQ(readAll(elsewhere(rig)), "PRECIOUS");
}

void writtenInPlaceSlowly(soak::Rig& rig) {
    // Against the README's advice: written in place, the second article 3 s later.
    {
        std::ofstream out(rig.dataFilePath(), std::ios::binary);
        out << "G;\xC0;MILK;1.000;2.50;0;0.00;801\r\n" << std::flush;
        std::this_thread::sleep_for(3500ms);
        EXPECT_TRUE(rig.dataFileExists()) << "taken while still being written";
        out << "G;\xC0;BREAD;1.000;1.50;0;0.00;802\r\nI;;P;4.00;\r\n";
    }
    ASSERT_TRUE(rig.waitDeleted(30s));
    const auto events = rig.printer().events();
    int sold801 = 0, sold802 = 0;
    for (const auto& e : events) {
        if (e.cmd == 52 && e.data.rfind("801", 0) == 0) ++sold801;
        if (e.cmd == 52 && e.data.rfind("802", 0) == 0) ++sold802;
    }
    EXPECT_EQ(count(events, 48), 1) << "one receipt";
    EXPECT_EQ(sold801, 1);
    EXPECT_EQ(sold802, 1) << "the half-written file was taken";
}

void folderBefore(soak::Rig& rig) { fs::create_directory(rig.errorLogPath()); }

void errorLogThatCannotBeWritten(soak::Rig& rig) {
    ASSERT_TRUE(rig.submit(kSale));
    rig.waitTicks(3);
    EXPECT_TRUE(rig.dataFileExists()) << "a job whose outcome cannot be logged must wait";
    EXPECT_EQ(count(rig.printer().events(), 48), 0);
    fs::remove(rig.errorLogPath());
    EXPECT_TRUE(rig.waitDeleted(15s));
    EXPECT_TRUE(fs::is_regular_file(rig.errorLogPath()));
    EXPECT_EQ(rig.errorLog().find("L2"), std::string::npos) << rig.errorLog();
    EXPECT_EQ(count(rig.printer().events(), 56), 1) << "carried out twice";
}

// The data folder on a small file system of its own, filled to the last page.
void fullDiskBefore(soak::Rig& rig) {
    if (::mount("tmpfs", rig.folder().c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
}

void fullDisk(soak::Rig& rig) {
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{rig.folder()};
    // No log yet: it needs a page of its own, the disk's last one goes to the job.
    fs::remove(rig.errorLogPath());
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(rig.folder().c_str(), &vfs), 0);
    const long long room = static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_bsize);
    {
        std::ofstream filler(rig.folder() + "/filler", std::ios::binary);
        filler << std::string(static_cast<std::size_t>(room - static_cast<long long>(vfs.f_bsize)), 'F');
    }
    ASSERT_TRUE(rig.submit(kSale)); // the last page
    rig.waitTicks(3);
    // Neither its journal record nor its outcome can be written: the job
    // waits, not begun, so that nothing of it is done that a restart could
    // not know of.
    EXPECT_TRUE(rig.dataFileExists()) << "a job whose journal and outcome cannot be written must wait";
    EXPECT_EQ(count(rig.printer().events(), 56), 0) << "no receipt without its journal";
    struct stat st {};
    const bool logThere = ::stat(rig.errorLogPath().c_str(), &st) == 0;
    EXPECT_TRUE(!logThere || st.st_size > 0) << "an empty error.log reads as success";
    fs::remove(rig.folder() + "/filler");
    EXPECT_TRUE(rig.waitDeleted(15s));
    EXPECT_TRUE(fs::is_regular_file(rig.errorLogPath()));
    EXPECT_EQ(count(rig.printer().events(), 56), 1) << "carried out twice";
}

void hundredMegabytes(soak::Rig& rig) {
    const pid_t pid = rig.kvitorPid();
    const long peakBefore = peakKb(pid);
    const std::string temp = rig.folder() + "/big.tmp";
    {
        std::ofstream out(temp, std::ios::binary);
        out << kSale;
        const std::string block(1 << 20, '#');
        for (int i = 0; i < 100; ++i) out << "#" << block << "\r\n";
    }
    fs::rename(temp, rig.dataFilePath());
    ASSERT_TRUE(rig.waitDeleted(60s));
    EXPECT_NE(rig.errorLog().find("TOOLARGE=16777216"), std::string::npos) << rig.errorLog();
    EXPECT_EQ(count(rig.printer().events(), 48), 0) << "nothing of a refused file is carried out";
    const long grew = peakKb(pid) - peakBefore;
    std::printf("[ memory ] a file of 100 MB: peak grew by %ld kB\n", grew);
#ifndef KVITOR_SANITIZED // the address sanitizer's allocator holds freed memory back
    EXPECT_LT(grew, 96 * 1024) << "the file was read whole";
#else
    (void)grew;
#endif
}

struct SurroundingsCase {
    const char* name;
    void (*before)(soak::Rig&); // before kvitor starts; may skip the case
    void (*run)(soak::Rig&);
};

class HostileSurroundings : public ::testing::TestWithParam<SurroundingsCase> {};

TEST_P(HostileSurroundings, NothingBlocksNothingElseIsWrittenAndNoOutcomeIsLost) {
    const SurroundingsCase& c = GetParam();
    soak::RigOptions o;
    o.kvitorExecutable = KVITOR_EXECUTABLE;
    o.program = soak::Program::Real;
    o.fpsimOptions = {"--processing-ms", "1", "--print-ms", "5", "--report-ms", "20"};
    bool skipped = false;
    if (c.before)
        o.beforeKvitor = [&](soak::Rig& rig) {
            c.before(rig);
            skipped = ::testing::Test::IsSkipped();
        };
    soak::Rig rig(o);
    const bool started = rig.start();
    if (skipped) return;
    ASSERT_TRUE(started) << rig.error();
    c.run(rig);
    EXPECT_TRUE(rig.kvitorRunning());
}

INSTANTIATE_TEST_SUITE_P(Robustness, HostileSurroundings,
                         ::testing::Values(SurroundingsCase{"fifo_at_the_data_file_path", fifoBefore, fifoAtTheDataFilePath},
                                           SurroundingsCase{"error_log_as_a_symbolic_link", symlinkBefore,
                                                            errorLogAsASymbolicLink},
                                           SurroundingsCase{"error_log_swapped_for_a_link_while_jobs_run",
                                                            nullptr, errorLogSwappedForALinkWhileJobsRun},
                                           SurroundingsCase{"job_file_written_in_place_slowly", nullptr,
                                                            writtenInPlaceSlowly},
                                           SurroundingsCase{"error_log_a_folder", folderBefore,
                                                            errorLogThatCannotBeWritten},
                                           SurroundingsCase{"full_disk", fullDiskBefore, fullDisk},
                                           SurroundingsCase{"job_file_of_100_mb", nullptr, hundredMegabytes}),
                         [](const ::testing::TestParamInfo<SurroundingsCase>& p) { return std::string(p.param.name); });

} // namespace
