// kvitor stopped in the middle of a job: asked to (SIGTERM: a service
// stopped, a session ending, an upgrade), it ends before the printer's next
// command, as if it were killed there; killed, it leaves the journal's record
// of the step it had reached. Either way the next start settles the job and
// tells it, line by line as far as the journal knows.
#include "rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string Crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

TEST(StopDuringAJob, EndsBeforeTheNextCommandAndTheJobIsSettledAtTheNextStart) {
    soak::RigOptions o;
    o.kvitorExecutable = KVITOR_EXECUTABLE;
    // Each request takes the printer a while: the job's 80 display lines would take many seconds.
    o.fpsimOptions = {"--processing-ms", "40", "--print-ms", "5", "--report-ms", "20",
                      "--line-ms", "1", "--feed-ms", "1", "--cut-ms", "5"};
    soak::Rig rig(o);
    ASSERT_TRUE(rig.start()) << rig.error();
    rig.newEvents();
    std::vector<std::string> lines;
    for (int i = 0; i < 80; ++i) lines.push_back("D;LINE " + std::to_string(i));
    lines.push_back("G;\xC0;BREAD;1;4.20;0;0;102");
    lines.push_back("I;;P;;");
    ASSERT_TRUE(rig.submit(Crlf(lines)));

    std::size_t seen = 0;
    for (int i = 0; i < 200 && seen < 10; ++i) {
        std::this_thread::sleep_for(20ms);
        seen += rig.newEvents().size();
    }
    ASSERT_GE(seen, 10u) << "the job began";
    ASSERT_EQ(kill(rig.kvitorPid(), SIGTERM), 0);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        std::this_thread::sleep_for(50ms);
        ended = !rig.kvitorRunning();
    }
    ASSERT_TRUE(ended) << "kvitor still runs after SIGTERM";
    std::this_thread::sleep_for(300ms);
    const std::vector<fpsim::Event> during = rig.newEvents();
    EXPECT_LT(seen + during.size(), 160u) << "the job's display lines did not all run";
    for (const auto& e : during) EXPECT_NE(e.cmd, 48) << "no receipt was begun after the stop";
    EXPECT_TRUE(rig.dataFileExists()) << "the job is not over: its file stays for the next start";

    // The next start settles it: nothing of its receipt was begun, so it is told not carried out.
    ASSERT_TRUE(rig.restartKvitor()) << rig.error();
    ASSERT_TRUE(rig.waitDeleted(30s));
    const std::string log = rig.errorLog();
    EXPECT_NE(log.find("INTERRUPTED=1"), std::string::npos) << log;
    EXPECT_NE(log.find("NOTPRINTED=1"), std::string::npos) << log;
    for (const auto& e : rig.newEvents()) EXPECT_NE(e.cmd, 48) << "the interrupted job is not run again";
}

// Killed while the printer opens the drawer, the job's last line: the copy
// before it is known done from its record, the drawer is the line told
// unfinished, and nothing is carried out a second time.
TEST(KilledAfterTheReceipt, TheLineInProgressIsToldAndTheOnesBeforeItAreKnownDone) {
    soak::RigOptions o;
    o.kvitorExecutable = KVITOR_EXECUTABLE;
    o.fpsimOptions = {"--processing-ms", "1", "--print-ms", "5", "--report-ms", "20",
                      "--line-ms", "1", "--feed-ms", "1", "--cut-ms", "5"};
    soak::Rig rig(o);
    ASSERT_TRUE(rig.start()) << rig.error();
    rig.newEvents();
    ASSERT_TRUE(rig.printer().control("hold cmd 106"));
    ASSERT_TRUE(rig.submit(Crlf({"G;\xC0;BREAD;1;4.20;0;0;102", "I;;P;;", "C;1;", "E"})));
    bool held = false;
    std::vector<fpsim::Event> events;
    for (int i = 0; i < 500 && !held; ++i) {
        std::this_thread::sleep_for(20ms);
        for (const auto& e : rig.newEvents()) {
            events.push_back(e);
            held |= e.cmd == 106;
        }
    }
    ASSERT_TRUE(held) << "the drawer was asked for; " << events.size() << " requests; error.log: " << rig.errorLog();
    ASSERT_TRUE(rig.killKvitor());
    ASSERT_TRUE(rig.printer().control("release"));
    ASSERT_TRUE(rig.restartKvitor()) << rig.error();
    ASSERT_TRUE(rig.waitDeleted(30s));
    for (const auto& e : rig.newEvents()) events.push_back(e);
    const std::string log = rig.errorLog();
    EXPECT_NE(log.find("INTERRUPTED=1\r\nPRINTED="), std::string::npos) << log;
    EXPECT_NE(log.find("FAILED=4\r\nUNFINISHED=1\r\n"), std::string::npos) << log;
    int copies = 0, drawers = 0, receipts = 0;
    for (const auto& e : events) {
        copies += e.cmd == 109;
        drawers += e.cmd == 106;
        receipts += e.cmd == 48;
    }
    EXPECT_EQ(receipts, 1);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(drawers, 1) << "the drawer is not opened again";
}

} // namespace
