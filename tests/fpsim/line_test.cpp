// fpsim's side of the line, driven with raw frames over its pseudo-terminal:
// framing, NAK, repeats with the same SEQ, SYN while working, pacing, the
// faults and the pty's life across a client's close.
#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fpsim_process.h"
#include "frame_codec.h"
#include "raw_line.h"

using fpsim::FpsimProcess;
using fpsim_test::Bytes;
using fpsim_test::RawLine;

namespace {

// For tests that do not measure the speed of the line; those about SYN and baud spell out their
// own options.
const std::vector<std::string> kFast = {"--baud", "0", "--zero-time"};

// Takes its argument by value and builds a new list, so kFast stays as it is for the next test.
// The added options come after the common ones.
std::vector<std::string> fastWith(std::vector<std::string> more) {
    std::vector<std::string> o = kFast;
    o.insert(o.end(), more.begin(), more.end());
    return o;
}

// Built with fpsim's own encoder, so a mistake there would be shared by both ends of the line
// here; the byte examples in the codec's own test are what pin it down.
Bytes request(uint8_t seq, uint8_t cmd, const std::string& data = "") { return fpsim::encodeRequest(seq, cmd, data); }

// Data for command 48, which opens a receipt. It is 18 characters long, and the byte positions in
// the BadFrames cases depend on that length.
const std::string kOpenSale = "00001,5286,00001,I";

// Each test starts its own printer through startWith, not SetUp, because the options differ. A
// failed ASSERT inside startWith returns from startWith only, not from the test that called it.
// line is declared after printer, so it is destroyed first and the client's end closes before the
// process object goes.
class Line : public ::testing::Test {
protected:
    void startWith(std::vector<std::string> options) {
        printer = std::make_unique<FpsimProcess>(std::move(options));
        ASSERT_TRUE(printer->start()) << printer->error();
        line = std::make_unique<RawLine>(printer->slavePath());
        ASSERT_TRUE(line->ok());
    }
    std::unique_ptr<FpsimProcess> printer;
    std::unique_ptr<RawLine> line;
};

TEST_F(Line, ReplyCopiesSeqAndCommandAndCarriesSixStatusBytes) {
    startWith(kFast);
    auto r = line->exchange(request(0x21, 90, "1"));
    ASSERT_TRUE(r.complete);
    Bytes f = r.frame();
    EXPECT_TRUE(fpsim_test::replyCheckOk(f));
    EXPECT_EQ(f[2], 0x21);
    EXPECT_EQ(f[3], 90);
    EXPECT_FALSE(fpsim_test::replyData(f).empty());
    auto status = fpsim_test::replyStatus(f);
    ASSERT_EQ(status.size(), 6u);
    // The top bit is set in each status byte, so none of them can be mistaken for a control byte
    // such as 01, 03 or 05.
    for (uint8_t s : status) EXPECT_EQ(s & 0x80, 0x80);

    auto events = printer->waitForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e.seq, 0x21);
    EXPECT_EQ(e.cmd, 90);
    EXPECT_EQ(e.data, "1");
    EXPECT_EQ(e.dataHex, "31");
    EXPECT_EQ(e.outcome, "executed");
    EXPECT_EQ(e.reply, fpsim_test::replyData(f));
    EXPECT_EQ(e.status.size(), 12u);
    // An empty request takes 10 bytes on the wire, and the one data byte makes 11.
    EXPECT_EQ(e.wireBytesIn, 11);
    EXPECT_EQ(e.wireBytesOut, static_cast<long>(f.size()));
    for (const char* key : {"time", "seq", "cmd", "data", "data_hex", "outcome", "reply", "reply_hex", "status",
                            "wire_bytes_in", "wire_bytes_out", "display"})
        EXPECT_TRUE(e.values.count(key)) << key;
}

struct BadFrame {
    const char* name;
    Bytes bytes;
};

// Line already derives from ::testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class BadFrames : public Line, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(BadFrames, GetNakAndAreNotExecuted) {
    startWith(kFast);
    auto r = line->exchange(GetParam().bytes);
    ASSERT_TRUE(r.complete);
    // The whole answer must be the single NAK byte, with no SYN and no frame around it. exchange
    // counts a lone NAK as a complete answer.
    EXPECT_EQ(r.bytes, Bytes{0x15});
    // The open was not carried out: no receipt is open now.
    auto s = line->exchange(request(0x30, 74, "W"));
    ASSERT_TRUE(s.complete);
    // Bit 0x08 of the third status byte tells that a receipt is open; the tests below read it the
    // same way.
    EXPECT_EQ(fpsim_test::replyStatus(s.frame())[2] & 0x08, 0);
    auto events = printer->waitForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].outcome, "nak");
    EXPECT_FALSE(events[0].values["reason"].empty());
}

// Works on a copy and leaves the check characters alone. at must lie inside the frame, since
// operator[] does not check it.
Bytes corrupt(Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}

// With 18 data bytes the 05 is at index 22, the check at 23 to 26 and the 03 at 27. The bytes from
// LEN through 05 add up to 0x410, sent as 30 34 31 30, so putting 3F at index 24 turns the 34 into
// a wrong digit. LEN 0x22 is below the 0x24 of a request without data.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrames,
    ::testing::Values(BadFrame{"WrongCheck", corrupt(request(0x21, 48, kOpenSale), 24, 0x3F)},
                      BadFrame{"LengthBelowTheEmptyFrame", corrupt(request(0x21, 48, kOpenSale), 1, 0x22)},
                      BadFrame{"NoMarkAfterTheData", corrupt(request(0x21, 48, kOpenSale), 22, 0x06)},
                      BadFrame{"NoEndByte", corrupt(request(0x21, 48, kOpenSale), 27, 0x05)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Line, SameSeqAsThePreviousRequestRepeatsItsReplyWithoutExecuting) {
    startWith(kFast);
    auto first = line->exchange(request(0x21, 48, kOpenSale));
    ASSERT_TRUE(first.complete);
    EXPECT_EQ(fpsim_test::replyData(first.frame()), "0001");
    auto again = line->exchange(request(0x21, 48, kOpenSale));
    ASSERT_TRUE(again.complete);
    // The repeat must match byte for byte, status included. Had the open been carried out again,
    // its status would show the refusal that the next request gets.
    EXPECT_EQ(again.frame(), first.frame());
    // A new SEQ is executed: a second open is refused (S1.1) while one is open.
    auto next = line->exchange(request(0x22, 48, kOpenSale));
    ASSERT_TRUE(next.complete);
    EXPECT_EQ(fpsim_test::replyStatus(next.frame())[1] & 0x02, 0x02);
    auto events = printer->waitForEvents(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].outcome, "executed");
    EXPECT_EQ(events[1].outcome, "repeated");
    EXPECT_EQ(events[2].outcome, "executed");
}

TEST_F(Line, SynEvery60msWhilePrintingNoneForAQuickCommand) {
    // 300 ms for every printing command, whatever it prints.
    startWith({"--baud", "0", "--zero-time", "--print-ms", "300"});
    auto open = line->exchange(request(0x21, 48, kOpenSale));
    ASSERT_TRUE(open.complete);
    // 60, 120, 180 and 240 ms into the 300 ms of printing.
    EXPECT_EQ(open.synCount(), 4u);
    auto status = line->exchange(request(0x22, 74, "W"));
    ASSERT_TRUE(status.complete);
    EXPECT_EQ(status.synCount(), 0u);
    auto events = printer->waitForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    // The log counts every byte sent, so the four SYN bytes are in the figure for the open as well
    // as the reply frame.
    EXPECT_EQ(events[0].wireBytesOut, static_cast<long>(open.bytes.size()));
    EXPECT_EQ(events[1].wireBytesOut, static_cast<long>(status.bytes.size()));
}

TEST_F(Line, BytesGoOutNoFasterThanTheBaud) {
    startWith({"--baud", "1200", "--processing-ms", "0"});
    // The timeout has to allow for the slow line: at 8.33 ms a byte, 3000 ms is enough for about
    // 360 bytes.
    auto r = line->exchange(request(0x21, 90, "1"), std::chrono::milliseconds(3000));
    ASSERT_TRUE(r.complete);
    ASSERT_GT(r.bytes.size(), 40u);
    // 10 bits a byte at 1200 baud: 8.33 ms a byte.
    double span = r.arrivalsMs.back() - r.arrivalsMs.front();
    // Between the first and the last arrival there are size - 1 byte times. For 41 bytes that is
    // 333 ms, and the 0.9 lowers the bound to about 300 ms to allow for timer jitter. Only sending
    // too fast fails the test.
    EXPECT_GE(span, 0.9 * 8.33 * static_cast<double>(r.bytes.size() - 1));
}

TEST_F(Line, KeepsAnsweringAfterTheClientClosesAndReopens) {
    startWith(kFast);
    // SEQ changes each round so that every request is a new one and not a repeat of the last
    // reply.
    for (uint8_t seq = 0x21; seq < 0x24; ++seq) {
        line = std::make_unique<RawLine>(printer->slavePath());
        ASSERT_TRUE(line->ok());
        auto r = line->exchange(request(seq, 74, "W"));
        EXPECT_TRUE(r.complete) << "open number " << int(seq - 0x20);
        // Closes before the next round opens, so the printer goes through a moment without a
        // client. Assignment alone would open the new line first and close the old one afterwards.
        line.reset();
    }
}

TEST_F(Line, ServesASerialDeviceGivenByPath) {
    // The test holds the master of a pty pair and gives fpsim the slave as
    // its device, as a null-modem cable would connect it.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string device = ptsname(master);
    termios t{};
    tcgetattr(master, &t);
    // On Linux, setting the master's attributes acts on the slave's side of the pair. Raw mode
    // keeps the terminal from echoing the request back to the master and from treating 0x03, the
    // end byte of a frame, as the interrupt character.
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    FpsimProcess p(fastWith({"--device", device}));
    ASSERT_TRUE(p.start()) << p.error();
    EXPECT_EQ(p.slavePath(), device);
    Bytes req = request(0x21, 74, "W");
    ASSERT_EQ(write(master, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    Bytes got;
    // Stops at the 03 that ends a reply, or after 100 polls of 50 ms, about 5 s of silence. 03
    // cannot occur earlier in a reply: control bytes in the data are escaped, check characters are
    // 30 to 3F and status bytes have the top bit set.
    for (int i = 0; i < 100 && (got.empty() || got.back() != 0x03); ++i) {
        pollfd pf{master, POLLIN, 0};
        if (poll(&pf, 1, 50) > 0) {
            uint8_t buf[64];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
    }
    EXPECT_TRUE(fpsim_test::replyCheckOk(got));
    // The simulator stops while the master is still open; closing the master first would hang up
    // the device under a running process.
    p.stop();
    close(master);
}

// In "nak 2" the number counts how many requests are struck. A refused request does not become the
// previous SEQ: the third try carries the same 0x21 and is still executed, not answered as a
// repeat.
TEST_F(Line, NakFaultAnswersNakNTimesWithoutExecuting) {
    startWith(kFast);
    ASSERT_TRUE(printer->control("nak 2"));
    auto a = line->exchange(request(0x21, 48, kOpenSale));
    auto b = line->exchange(request(0x21, 48, kOpenSale));
    auto c = line->exchange(request(0x21, 48, kOpenSale));
    EXPECT_EQ(a.bytes, Bytes{0x15});
    EXPECT_EQ(b.bytes, Bytes{0x15});
    ASSERT_TRUE(c.complete);
    EXPECT_EQ(fpsim_test::replyData(c.frame()), "0001"); // executed once, on the third try
    auto events = printer->waitForEvents(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].fault, "nak");
    EXPECT_EQ(events[1].outcome, "nak");
    EXPECT_EQ(events[2].outcome, "executed");
}

TEST_F(Line, DamagedReplyFailsItsCheckAndTheRepeatIsGood) {
    startWith(kFast);
    ASSERT_TRUE(printer->control("damage 1"));
    auto bad = line->exchange(request(0x21, 90, "1"));
    ASSERT_TRUE(bad.complete);
    EXPECT_FALSE(fpsim_test::replyCheckOk(bad.frame()));
    auto good = line->exchange(request(0x21, 90, "1"));
    ASSERT_TRUE(good.complete);
    EXPECT_TRUE(fpsim_test::replyCheckOk(good.frame()));
    // The damaged reply keeps its length and its end byte, so only the check reveals it. The
    // repeat is sent from the stored reply, which the damage did not touch.
    EXPECT_EQ(good.frame().size(), bad.frame().size());
    auto events = printer->waitForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].fault, "damage");
    EXPECT_EQ(events[1].outcome, "repeated");
}

// The reply is lost after the command was carried out, so the client cannot tell this from a
// request that never arrived. Sending the same SEQ again settles it: the stored reply comes back
// and no second receipt is tried.
TEST_F(Line, DroppedReplyWasExecutedAndTheRepeatBringsIt) {
    startWith(kFast);
    ASSERT_TRUE(printer->control("drop 1"));
    auto lost = line->exchange(request(0x21, 48, kOpenSale), std::chrono::milliseconds(500));
    EXPECT_FALSE(lost.complete);
    auto again = line->exchange(request(0x21, 48, kOpenSale));
    ASSERT_TRUE(again.complete);
    EXPECT_EQ(fpsim_test::replyData(again.frame()), "0001");
    EXPECT_EQ(fpsim_test::replyStatus(again.frame())[2] & 0x08, 0x08); // the receipt is open
    auto events = printer->waitForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].outcome, "dropped");
    EXPECT_EQ(events[1].outcome, "repeated");
}

// In "off 2" the number is the request at which silence begins, not how many are struck. Silent
// requests are still logged, which is why four events are expected for two answers.
TEST_F(Line, OffFromTheNthRequestUntilOn) {
    startWith(fastWith({"--fault", "off 2"}));
    EXPECT_TRUE(line->exchange(request(0x21, 74, "W")).complete);
    EXPECT_TRUE(line->exchange(request(0x22, 48, kOpenSale), std::chrono::milliseconds(400)).bytes.empty());
    EXPECT_TRUE(line->exchange(request(0x23, 74, "W"), std::chrono::milliseconds(400)).bytes.empty());
    ASSERT_TRUE(printer->control("on"));
    auto back = line->exchange(request(0x24, 74, "W"));
    ASSERT_TRUE(back.complete);
    EXPECT_EQ(fpsim_test::replyStatus(back.frame())[2] & 0x08, 0); // the open was never carried out
    auto events = printer->waitForEvents(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].outcome, "silent");
    EXPECT_EQ(events[2].outcome, "silent");
    EXPECT_EQ(events[3].outcome, "executed");
}

// Differs from a dropped reply in what the repeat does: here SEQ 0x22 comes again and is executed
// as new, so the client gets a refusal where a remembered SEQ would have brought back the first
// reply.
TEST_F(Line, PowerCutAtTheNthRequestCarriesItOutAndForgetsItsSeqUntilOn) {
    startWith(fastWith({"--fault", "power 2"}));
    EXPECT_TRUE(line->exchange(request(0x21, 74, "W")).complete);
    EXPECT_TRUE(line->exchange(request(0x22, 48, kOpenSale), std::chrono::milliseconds(400)).bytes.empty());
    EXPECT_TRUE(line->exchange(request(0x22, 48, kOpenSale), std::chrono::milliseconds(400)).bytes.empty());
    ASSERT_TRUE(printer->control("on"));
    // Switched on without the memory of the last SEQ: the repeat is a new
    // request, and the receipt that the lost reply opened is still open.
    auto again = line->exchange(request(0x22, 48, kOpenSale));
    ASSERT_TRUE(again.complete);
    auto status = fpsim_test::replyStatus(again.frame());
    EXPECT_EQ(status[1] & 0x02, 0x02); // a second receipt is not allowed
    EXPECT_EQ(status[2] & 0x08, 0x08); // the first one is open
    auto events = printer->waitForEvents(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].outcome, "dropped");
    EXPECT_EQ(events[1].fault, "power");
    EXPECT_EQ(events[2].outcome, "silent");
    EXPECT_EQ(events[3].outcome, "executed");
}

// The two rules last differently: "drop cmd 48" is used up by one request, while "off cmd 56"
// leaves the printer silent for command 74 as well.
TEST_F(Line, RuleByCommandCodeStrikesTheNextRequestWithThatCode) {
    startWith(fastWith({"--fault", "drop cmd 48", "--fault", "off cmd 56"}));
    EXPECT_TRUE(line->exchange(request(0x21, 74, "W")).complete);
    EXPECT_TRUE(line->exchange(request(0x22, 48, kOpenSale), std::chrono::milliseconds(400)).bytes.empty());
    EXPECT_TRUE(line->exchange(request(0x22, 48, kOpenSale)).complete); // struck once: the repeat is answered
    EXPECT_TRUE(line->exchange(request(0x23, 74, "W")).complete);
    EXPECT_TRUE(line->exchange(request(0x24, 56), std::chrono::milliseconds(400)).bytes.empty());
    EXPECT_TRUE(line->exchange(request(0x25, 74, "W"), std::chrono::milliseconds(400)).bytes.empty());
    auto events = printer->waitForEvents(6);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[1].fault, "drop");
    EXPECT_EQ(events[2].outcome, "repeated");
    EXPECT_EQ(events[4].outcome, "silent"); // the close, and everything after it
    EXPECT_EQ(events[5].outcome, "silent");
}

TEST_F(Line, HeldReplyComesWithSynOnlyAfterRelease) {
    startWith(kFast);
    ASSERT_TRUE(printer->control("hold 2"));
    EXPECT_TRUE(line->exchange(request(0x21, 74, "W")).complete);
    // Only writes, because exchange would wait for a reply that is held until release, and the
    // event has to be looked at before that.
    line->write(request(0x22, 48, kOpenSale));
    auto events = printer->waitForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].fault, "hold");
    EXPECT_EQ(events[1].outcome, "executed"); // carried out before the reply is held
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        printer->control("release");
    });
    auto held = line->read();
    // Joined before any ASSERT can return from the test: destroying a thread that is still
    // joinable ends the whole process.
    releaser.join();
    ASSERT_TRUE(held.complete);
    // A hold of 600 ms has room for about ten SYN at one every 60 ms; 5 and 500 ms leave slack for
    // a late start of the read.
    EXPECT_GE(held.synCount(), 5u);
    EXPECT_GE(held.arrivalsMs.back(), 500.0);
    EXPECT_EQ(fpsim_test::replyData(held.frame()), "0001");
}

// Each call starts a printer of its own, so the draws begin afresh from the seed. The 30 requests
// use SEQ 0x21 to 0x3E without repeating one, so no answer is a stored reply.
TEST_F(Line, SharesOfFaultsRepeatWithTheSameSeed) {
    auto outcomes = [&](const std::string& seed) {
        FpsimProcess p(fastWith({"--seed", seed, "--fault", "nak 40%", "--fault", "damage 30%"}));
        // EXPECT and not ASSERT, because ASSERT contains a bare return, which does not compile in
        // a lambda that returns a string.
        EXPECT_TRUE(p.start()) << p.error();
        RawLine l(p.slavePath());
        std::string seen;
        for (int i = 0; i < 30; ++i) {
            auto r = l.exchange(request(static_cast<uint8_t>(0x21 + i), 74, "W"));
            // N is a lone NAK, D a reply whose check fails and a dot a good one. Comparing the
            // whole string checks the order of the faults as well as their number.
            seen += r.bytes == Bytes{0x15} ? 'N' : fpsim_test::replyCheckOk(r.frame()) ? '.' : 'D';
        }
        return seen;
    };
    std::string a = outcomes("7");
    EXPECT_EQ(a, outcomes("7"));
    EXPECT_NE(a.find('N'), std::string::npos);
    EXPECT_NE(a.find('D'), std::string::npos);
    EXPECT_NE(a.find('.'), std::string::npos);
}

TEST_F(Line, UnknownRuleIsRefusedAtStart) {
    // Made directly because startWith asserts that the start succeeds.
    FpsimProcess p({"--fault", "explode 3"});
    EXPECT_FALSE(p.start(std::chrono::seconds(5)));
}

TEST_F(Line, StopsOnSigtermSavesStateAndRemovesItsLink) {
    std::string linkDir = ::testing::TempDir();
    // The process id and the test's name keep runs in parallel from using the same link.
    std::string link = linkDir + "/fpsim-link-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    startWith(fastWith({"--link", link}));
    char target[256] = {};
    // readlink adds no terminating zero; the zeroed buffer and the size less one make sure there
    // is one.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), printer->slavePath());
    int status = printer->stop();
    // stop() gives back a wait status. WIFEXITED is false when a signal ended the process, so this
    // shows that SIGTERM was handled and led to a normal exit.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st{};
    // lstat looks at the link itself. stat would follow it and also fail on a link left behind
    // whose terminal is gone, so the test would pass wrongly.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    EXPECT_EQ(stat(printer->statePath().c_str(), &st), 0);
}

} // namespace
