// Faults of the line through the running kvitor against fpsim: a stale reply
// after a restart of the program, another device babbling on the port, and
// the long SYN of a printer at work, which must still be waited for.
//
// Judged by what the printer received and answered (fpsim's event log), what
// error.log says, and whether the job's file was taken in time.
#include "rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A request frame as the printer reads it: 01 LEN SEQ CMD DATA 05 BCC 03.
std::vector<std::uint8_t> requestFrame(std::uint8_t seq, std::uint8_t cmd, const std::string& data) {
    std::vector<std::uint8_t> f{0x01, static_cast<std::uint8_t>(0x20 + 4 + data.size()), seq, cmd};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0x05);
    unsigned sum = 0;
    for (std::size_t i = 1; i < f.size(); ++i) sum += f[i];
    for (int shift = 12; shift >= 0; shift -= 4) f.push_back(static_cast<std::uint8_t>(((sum >> shift) & 0xF) + 0x30));
    f.push_back(0x03);
    return f;
}

// Another program, before kvitor, asks the printer for its status with SEQ
// 0x21: the SEQ of kvitor's first request, its diagnostic request 90.
void leaveStatusRequestInTheSeqMemory(soak::Rig& rig) {
    fpsim::FpsimProcess& printer = rig.printer();
    const int fd = ::open(printer.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const auto frame = requestFrame(0x21, 74, "W");
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // Read the reply to its end, so that it is not left on the line.
    std::uint8_t b = 0;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 2000) > 0 && ::read(fd, &b, 1) == 1 && b != 0x03) {
    }
    ::close(fd);
    ASSERT_EQ(printer.waitForEvents(1).size(), 1u);
}

const char* kSaleJob = "G;\xC0;MILK;1.000;2.50;0;0.00;701\r\nI;;P;2.50;\r\n";

struct LineFaultCase {
    const char* name;
    std::vector<std::string> fpsimOptions;
    void (*beforeKvitor)(soak::Rig&);
    const char* rule; // written to fpsim's control FIFO before the job; empty: none
    std::string job;
    std::chrono::seconds takenWithin; // the job's file is deleted within this
    std::vector<std::string> logHas;
    std::vector<std::string> logHasNot;
    int executedCommand; // a command the printer must have carried out; 0: none
};

class LineFaults : public ::testing::TestWithParam<LineFaultCase> {};

TEST_P(LineFaults, JobOutcomeIsCertainAndTheProgramNeverHangs) {
    const LineFaultCase& c = GetParam();
    soak::RigOptions o;
    o.kvitorExecutable = KVITOR_EXECUTABLE;
    o.program = soak::Program::Real;
    o.fpsimOptions = c.fpsimOptions;
    if (c.beforeKvitor) o.beforeKvitor = c.beforeKvitor;
    soak::Rig rig(o);
    ASSERT_TRUE(rig.start()) << rig.error();
    rig.newEvents();
    if (*c.rule) {
        ASSERT_TRUE(rig.printer().control(c.rule));
    }
    ASSERT_TRUE(rig.submit(c.job));
    EXPECT_TRUE(rig.waitDeleted(c.takenWithin)) << "the job held kvitor longer than " << c.takenWithin.count() << " s";
    ASSERT_TRUE(rig.kvitorRunning());
    const std::string log = rig.errorLog();
    for (const auto& line : c.logHas) EXPECT_NE(log.find(line), std::string::npos) << line << " in error.log: " << log;
    for (const auto& line : c.logHasNot) EXPECT_EQ(log.find(line), std::string::npos) << line << " in error.log: " << log;
    if (c.executedCommand != 0) {
        bool executed = false;
        for (const auto& e : rig.printer().events())
            executed |= e.cmd == c.executedCommand && e.outcome == "executed";
        EXPECT_TRUE(executed) << "command " << c.executedCommand << " was not carried out";
    }
}

const std::vector<std::string> kQuick = {"--processing-ms", "1", "--print-ms", "5", "--report-ms", "20"};

INSTANTIATE_TEST_SUITE_P(
    Robustness, LineFaults,
    ::testing::Values(
        // Without the mend kvitor took the stale status reply for its
        // diagnostic answer, found no printer, and never polled.
        LineFaultCase{"stale_reply_at_start_up", kQuick, leaveStatusRequestInTheSeqMemory, "", kSaleJob, 30s,
                      {}, {"L2", "STOP"}, 56},
        // A scale on the port for a minute: each command costs 5 s, not the minute.
        LineFaultCase{"another_device_babbles_for_a_minute", kQuick, nullptr, "babble 60", kSaleJob, 40s,
                      {"L26=1", "STOP=74"}, {}, 0},
        // An X report that takes 9 s, SYN all the while: waited for, not cut at 5 s.
        LineFaultCase{"long_report_with_syn", {"--processing-ms", "1", "--print-ms", "5", "--report-ms", "9000"},
                      nullptr, "", "X\r\n", 60s, {}, {"L2", "STOP"}, 69}),
    [](const ::testing::TestParamInfo<LineFaultCase>& p) { return std::string(p.param.name); });

} // namespace
