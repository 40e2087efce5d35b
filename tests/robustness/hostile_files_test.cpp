// Data files that a careless or hostile sales program might write, through a
// running kvitor against fpsim: a line of 10 MB, a million lines, NUL and
// other control bytes, frame bytes inside names, binary junk, numbers of 400
// digits, and a data file in a read-only folder.
//
// For every file: kvitor keeps running, deletes the file (where it may), the
// printer receives exactly what the file's acting lines ask for and no
// control byte beyond the TAB and LF that split long texts, kvitor's memory
// stays bounded, and error.log says what happened when something was refused.
#include "job_check.h"
#include "job_model.h"
#include "rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

soak::RigOptions rigOptions(bool readOnly = false) {
    soak::RigOptions o;
    o.kvitorExecutable = KVITOR_EXECUTABLE;
    o.program = o.kvitorExecutable.empty() ? soak::Program::Engine : soak::Program::Real;
    o.fpsimOptions = {"--processing-ms", "1", "--print-ms", "5", "--report-ms", "20",
                      "--line-ms", "1", "--feed-ms", "1", "--cut-ms", "5"};
    o.readOnlyDataFolder = readOnly;
    return o;
}

long peakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Request bytes other than the TAB of a long name and the LF of a long payment text.
bool onlyPrintableRequests(const std::vector<fpsim::Event>& events, std::string& which) {
    for (const auto& e : events) {
        for (std::size_t i = 0; i + 1 < e.dataHex.size(); i += 2) {
            const int b = std::stoi(e.dataHex.substr(i, 2), nullptr, 16);
            if (b < 0x20 && b != 0x09 && b != 0x0A) {
                which = std::to_string(e.cmd) + " " + e.dataHex;
                return false;
            }
        }
    }
    return true;
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// One sale of article `number`, as the checker expects it.
soak::SoakJob saleOf(int number, double quantity, double price) {
    soak::SoakJob job;
    job.index = number;
    soak::JobArticle a;
    a.number = number;
    a.quantity = quantity;
    a.price = price;
    job.articles.push_back(a);
    return job;
}

const std::string kSaleLine = "G;\xC0;MILK;1.000;2.50;0;0.00;";

struct HostileCase {
    const char* name;
    std::string bytes;
    // What the printer must have carried out: a receipt (its one sale), or
    // nothing at all.
    bool receipt;
    soak::SoakJob expected;
    const char* logLine; // a line error.log must hold; empty: none required
    bool display = false; // the file holds a display line: the display commands are asked for
};

std::string junk(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    // Not one line may begin with a kind letter: junk asks for nothing.
    const std::string kinds = "GVSIOCEQDXZNFgvsiocectqdxznf";
    bool lineStart = true;
    for (auto& c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\x1A') {
            lineStart = true;
            continue;
        }
        if (lineStart && u > 0x20) {
            if (kinds.find(c) != std::string::npos) c = '#';
            lineStart = false;
        }
    }
    return s;
}

std::vector<HostileCase> cases() {
    std::vector<HostileCase> v;
    v.push_back({"a line of 10 MB inside a sale",
                 "G;\xC0;" + std::string(10 * 1024 * 1024, 'A') + ";1.000;2.50;0;0.00;301\r\n", true,
                 saleOf(301, 1, 2.5), ""});
    v.push_back({"a display line of 10 MB", "D;" + std::string(10 * 1024 * 1024, 'B') + "\r\n", false, {}, "", true});
    {
        std::string million;
        million.reserve(12 * 1000000);
        for (int i = 0; i < 1000000; ++i) million += "#" + std::to_string(i) + "\r\n";
        v.push_back({"a million ignored lines before a sale", million + kSaleLine + "302\r\n", true,
                     saleOf(302, 1, 2.5), ""});
    }
    {
        std::string million;
        for (int i = 0; i < 1000000; ++i) million += "G;\xC0;X;1;1;0;0;1\r\n";
        // The 100th sale line is one more than a receipt takes.
        v.push_back({"a million sale lines", million, false, {}, "TOOMANYLINES=100\r\n"});
    }
    {
        // 16 MiB of display lines would hold the printer and the program for an hour.
        std::string display;
        while (display.size() < 16u * 1024 * 1024) display += "D;SHOW THIS TEXT ON THE CUSTOMER DISPLAY\r\n";
        v.push_back({"16 MiB of display lines", display, false, {}, "TOOMANYLINES=201\r\n"});
    }
    v.push_back({"NUL and control bytes in names and texts",
                 "G;\xC0;MI\0LK\x07\x08\x0B\x0C\x1B\x7F;1.000;2.50;0;0.00;303\r\nI;CA\0SH\x02;P;;\r\n"s,
                 true, [] {
                     auto j = saleOf(303, 1, 2.5);
                     j.payments.push_back({'P', "CA SH ", 0});
                     return j;
                 }(),
                 ""});
    v.push_back({"frame bytes inside names",
                 "G;\xC0;\x01\x03\x04\x05\x15\x16NAME\x10;1.000;2.50;0;0.00;304\r\nD;\x01\x03\x05\x15\r\n", true,
                 saleOf(304, 1, 2.5), "", true});
    v.push_back({"binary junk of 256 kB", junk(256 * 1024, 11), false, {}, "NOJOB=1"});
    v.push_back({"a quantity of 400 digits",
                 "G;\xC0;MILK;" + std::string(400, '9') + ";2.50;0;0.00;305\r\n", false, {}, "BADNUMBER=1,4"});
    v.push_back({"an article number of 400 digits", kSaleLine + std::string(400, '7') + "\r\n", false, {},
                 "BADNUMBER=1,8"});
    v.push_back({"a price of 400 digits that is 2.50",
                 "G;\xC0;MILK;1.000;2.50" + std::string(396, '0') + ";0;0.00;306\r\n", true, saleOf(306, 1, 2.5),
                 ""});
    return v;
}

class HostileFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rig_ = new soak::Rig(rigOptions());
        ASSERT_TRUE(rig_->start()) << rig_->error();
    }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    static soak::Rig* rig_;
};
soak::Rig* HostileFiles::rig_ = nullptr;

TEST_F(HostileFiles, EachFileDoesOnlyWhatItsLinesAskAndMemoryStaysBounded) {
    ASSERT_NE(rig_, nullptr);
    soak::Ledger ledger;
    const pid_t pid = rig_->kvitorPid();
    const long rssBefore = soak::residentKb(pid);
    long peakBefore = peakKb(pid);
    for (auto& c : cases()) {
        SCOPED_TRACE(c.name);
        rig_->newEvents();
        ASSERT_TRUE(rig_->submit(c.bytes));
        ASSERT_TRUE(rig_->waitDeleted(120s)) << "the file was not deleted";
        const auto events = rig_->newEvents();
        ASSERT_TRUE(rig_->kvitorRunning()) << "kvitor ended";
        const std::string log = rig_->errorLog();
        std::string bad;
        EXPECT_TRUE(onlyPrintableRequests(events, bad)) << "control byte sent: " << bad;
        if (c.receipt) {
            const soak::Judgement j = ledger.judge(c.expected, events, log);
            EXPECT_EQ(j.verdict, soak::Verdict::Correct) << j.why;
        }
        for (const auto& e : events) {
            // 113 reads the last document's number before the receipt opens and after it closes.
            static const std::set<int> receiptCommands = {74, 107, 113, 48, 52, 51, 53, 54, 56};
            const bool asked = (c.receipt && receiptCommands.count(e.cmd)) || (c.display && (e.cmd == 33 || e.cmd == 100));
            EXPECT_TRUE(asked) << "unasked command " << e.cmd << " " << e.data;
            if (e.cmd == 100) {
                EXPECT_LE(e.data.size(), 40u);
            }
        }
        if (*c.logLine) {
            EXPECT_NE(log.find(c.logLine), std::string::npos) << "error.log: " << log;
        }
        const long peak = peakKb(pid);
        std::printf("[ memory ] %-40s rss %ld kB, peak %ld kB (+%ld kB for %zu bytes)\n", c.name,
                    soak::residentKb(pid), peak, peak - peakBefore, c.bytes.size());
        peakBefore = std::max(peakBefore, peak);
    }
    const long rssAfter = soak::residentKb(pid);
    std::printf("[ memory ] kvitor resident before %ld kB, after %ld kB\n", rssBefore, rssAfter);
#ifndef KVITOR_SANITIZED // the address sanitizer's allocator holds freed memory back
    // The largest file is 17 MB; kvitor holds one job at a time and lets it
    // go. (With the engine in this process, the files themselves are counted
    // too: judged only for the kvitor program.)
    if (!std::string(KVITOR_EXECUTABLE).empty()) {
        EXPECT_LT(peakKb(pid) - rssBefore, 400 * 1024);
        EXPECT_LT(rssAfter - rssBefore, 64 * 1024);
    }
#endif
}

// A data file in a folder kvitor may read but not change: kvitor cannot keep
// its journal there, so the job is not begun (it could not be known again
// after a restart) and waits, told in the error.log that the sales program
// left writable; once the folder can be written the job runs, once.
TEST(HostileFolder, ReadOnlyDataFolderJobWaitsForItsJournalThenRunsOnce) {
    soak::RigOptions options = rigOptions(true);
    if (options.program == soak::Program::Engine && geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder; the kvitor program is needed to run as another user";
    soak::Rig rig(options);
    ASSERT_TRUE(rig.start()) << rig.error();
    rig.newEvents();
    // The sales program's own error.log, writable by kvitor, in the read-only folder.
    namespace fs = std::filesystem;
    fs::permissions(rig.folder(), fs::perms::owner_write, fs::perm_options::add);
    {
        std::ofstream(rig.errorLogPath()) << "";
    }
    fs::permissions(rig.errorLogPath(), fs::perms::all);
    ASSERT_TRUE(rig.submit(crlf({kSaleLine + "307"})));
    fs::permissions(rig.dataFilePath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(rig.folder(), fs::perms::owner_write, fs::perm_options::remove);

    rig.waitTicks(5);
    ASSERT_TRUE(rig.kvitorRunning());
    EXPECT_TRUE(rig.dataFileExists());
    EXPECT_NE(rig.errorLog().find("JOURNALFAILED=1"), std::string::npos) << rig.errorLog();
    for (const auto& e : rig.newEvents())
        EXPECT_NE(e.cmd, 48) << "no receipt is begun without its journal";

    // Writable by kvitor again, whichever user it runs as.
    fs::permissions(rig.folder(), fs::perms::all);
    rig.waitTicks(5);
    EXPECT_FALSE(rig.dataFileExists());
    soak::Ledger ledger;
    const soak::Judgement j = ledger.judge(saleOf(307, 1, 2.5), rig.newEvents(), rig.errorLog());
    EXPECT_EQ(j.verdict, soak::Verdict::Correct) << j.why;
}

} // namespace
