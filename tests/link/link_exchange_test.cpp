// The link's lifetime and exchange, against a printer on a pseudo-terminal.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <sys/ioctl.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "link_fixture.h"

namespace linktest {
namespace {

using ptytest::Answer;
using ptytest::Bytes;
using ptytest::replyFrame;

// Answers with reply data `data` and the request's SEQ and CMD.
ptytest::ScriptedResponder::Script replyWith(std::string data,
                                             std::array<std::uint8_t, 6> status = ptytest::kQuietStatus) {
    // Captures `data` and `status` by value, so the script stays valid after replyWith has
    // returned. SEQ and CMD are read from the request being answered, which lets one script serve
    // repeats and any command code.
    return [data = std::move(data), status](const ptytest::Request& r) {
        return Answer{replyFrame(r.seq(), r.cmd(), data, status), {}, {}};
    };
}

// Flips the lowest bit of the second-last byte. A frame ends in four check digits and 0x03, so
// this spoils the last digit and leaves length, SEQ, CMD and data intact. The frame is taken by
// value; the caller's copy keeps its right check.
Bytes badCheck(Bytes frame) {
    frame[frame.size() - 2] ^= 0x01;
    return frame;
}

// ---- Lifetime -------------------------------------------------------------

// These two need the library as it is at load: each ctest entry runs one test
// in a process of its own; run together in one process they are skipped.
TEST(LinkAtLoad, CommandsBeforeInitFPportAreRefused) {
    // 0 is the value before the first InitFPport. A failed open leaves -1 and closing keeps the
    // old handle, so anything but 0 means the load-time state is gone.
    if (GetRSId() != 0) {
        GTEST_SKIP() << "the link was used earlier in this process";
    }
    // The record is shared by the tests of the process. A plain TEST has no fixture behind it, so
    // it is cleared here by hand.
    gDelivered = {};
    EXPECT_EQ(GetStatus(nullptr, recordReply, 0, 0), -1);
    EXPECT_EQ(SendCmdAll(nullptr, recordReply, 0, 74, "W"), -1);
    EXPECT_EQ(SendLast(0), -1);
    EXPECT_EQ(GetLastSeq(), 0) << "no frame sent yet";
    EXPECT_EQ(gDelivered.count, 0);
    // Page 1, text passed on unconverted, is the setting at load.
    EXPECT_EQ(GetWinDosPage(), 1);
    // 0 means there was nothing to close; a real close gives a nonzero result.
    EXPECT_EQ(CloseFPport(), 0);
}

// Compares the first two frames byte for byte, then sends until the 8-bit counter behind SEQ has
// wrapped. The exact bytes hold only if these are the first requests of the process, since the
// counter is not reset by opening a port.
TEST(LinkAtLoad, FirstRequestsAndTheSequenceWrap) {
    if (GetRSId() != 0) {
        GTEST_SKIP() << "the link was used earlier in this process";
    }
    ptytest::PtyPair pty;
    ptytest::ScriptedResponder printer(pty.master());
    ASSERT_EQ(SetPortDevice(1, pty.slavePath().c_str()), 0);
    ASSERT_GE(InitFPport(1, 19200), 0);

    ASSERT_EQ(CutReceipt(nullptr, recordReply, 0), 0);
    ASSERT_EQ(GetStatus(nullptr, recordReply, 0, 1), 0);
    auto requests = printer.requests();
    ASSERT_EQ(requests.size(), 2u);
    // LEN is 0x20 plus the count of bytes from LEN to 0x05: four here, so 0x24. The check is the
    // sum of those bytes, 0x24+0x21+0x2D+0x05 = 0x0077, sent as four hex digits with 0x30 added to
    // each: 30 30 37 37.
    EXPECT_EQ(requests[0].frame, (Bytes{0x01, 0x24, 0x21, 0x2D, 0x05, 0x30, 0x30, 0x37, 0x37, 0x03}))
        << bytesText(requests[0].frame);
    // One data byte, X, raises LEN to 0x25. The sum is 0x25+0x22+0x4A+0x58+0x05 = 0x00EE, and the
    // digit E goes out as 0x0E+0x30 = 0x3E, not as a letter.
    EXPECT_EQ(requests[1].frame, (Bytes{0x01, 0x25, 0x22, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3E, 0x03}))
        << bytesText(requests[1].frame);

    // Counter 3 up to 257 (wrapped to 1): SEQ runs 0x21..0x7E, 0x20, ... and
    // steps from 0x61 (counter 255) straight to 0x20 (counter 0).
    for (int counter = 3; counter <= 257; ++counter) {
        ASSERT_EQ(CutReceipt(nullptr, recordReply, 0), 0);
    }
    requests = printer.requests();
    ASSERT_EQ(requests.size(), 257u);
    for (int counter = 1; counter <= 257; ++counter) {
        // Request number `counter` lies at index counter - 1. Counter 94 gives 0x7E, 95 gives 0x20
        // again; 255 % 95 is 65, hence 0x61, and 256 wraps to 0, hence 0x20.
        const int wrapped = counter % 256;
        EXPECT_EQ(requests[counter - 1].seq(), wrapped % 95 + 0x20) << "counter " << counter;
    }
    EXPECT_EQ(requests[254].seq(), 0x61);
    EXPECT_EQ(requests[255].seq(), 0x20);
    EXPECT_EQ(requests[256].seq(), 0x21);
    // The port is closed while the pseudo-terminal and its responder still exist; both are
    // destroyed when this scope ends.
    CloseFPport();
    SetPortDevice(1, nullptr);
}

// A failed InitFPport differs from none at all: commands are then accepted with 0 and the callback
// runs with the no-reply bit, where before the first InitFPport they return -1 and deliver
// nothing. The record must be empty, with no text, fields or status left from earlier.
TEST(LinkLifetime, PortWithoutDeviceGivesNoReplyAtOnce) {
    gDelivered = {};
    EXPECT_EQ(InitFPport(0, 19200), -1);
    EXPECT_EQ(GetRSId(), -1);
    EXPECT_EQ(GetStatus(nullptr, recordReply, 0, 0), 0);
    ASSERT_EQ(gDelivered.count, 1);
    EXPECT_EQ(statusWord(*gDelivered.record), KASALINK_BIT_NO_REPLY);
    EXPECT_STREQ(gDelivered.record->ReplyText, "");
    EXPECT_EQ(fieldCount(*gDelivered.record), 0);
    for (auto s : gDelivered.record->StatusBytes) {
        EXPECT_EQ(s, 0);
    }
    EXPECT_EQ(CloseFPport(), 0);
}

// Ports count from 1, so 0 and -1 are refused whatever the path. An empty or null path is accepted
// and returns 0.
TEST(LinkLifetime, SetPortDeviceRefusesBadPortsAndLongPaths) {
    EXPECT_EQ(SetPortDevice(0, "/dev/null"), -1);
    EXPECT_EQ(SetPortDevice(-1, "/dev/null"), -1);
    EXPECT_EQ(SetPortDevice(1, std::string(300, 'a').c_str()), -1);
    EXPECT_EQ(SetPortDevice(1, ""), 0);
    EXPECT_EQ(SetPortDevice(1, nullptr), 0);
}

// Counts the open descriptors from 0 to 1023: F_GETFD fails on a number that is not open. The
// figure means something only when compared with another one taken in the same process.
int openDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        n += fcntl(fd, F_GETFD) != -1;
    }
    return n;
}

// /dev/null can be opened but has no terminal settings, so a refusal that comes after the open has
// a descriptor to give back. One left open would raise the count by one.
TEST(LinkLifetime, DeviceThatIsNoSerialLineFailsWithoutLeaking) {
    ASSERT_EQ(SetPortDevice(2, "/dev/null"), 0);
    const int before = openDescriptors();
    EXPECT_EQ(InitFPport(2, 19200), -1);
    EXPECT_EQ(GetRSId(), -1);
    EXPECT_EQ(openDescriptors(), before);
    SetPortDevice(2, nullptr);
}

class LinkOnPtyLifetime : public LinkOnPty {};

// The handle value outlives the close, so GetRSId cannot tell whether the port is open. The result
// of CloseFPport can: nonzero for a real close, 0 when nothing was open.
TEST_F(LinkOnPtyLifetime, GetRSIdIsTheHandleAndCloseTwiceFails) {
    EXPECT_EQ(GetRSId(), handle);
    EXPECT_NE(CloseFPport(), 0);
    EXPECT_EQ(CloseFPport(), 0);
    EXPECT_EQ(GetRSId(), handle) << "the handle keeps its value after closing";
}

TEST_F(LinkOnPtyLifetime, LineIsRaw19200EightNoParityOneStopWhateverTheSpeed) {
    // The port is closed first so that `before` holds the line's settings as they are without the
    // link, which the last check needs for its comparison.
    CloseFPport();
    termios before{};
    ASSERT_EQ(tcgetattr(pty->slave(), &before), 0);
    ASSERT_GE(InitFPport(1, 9600), 0);
    termios tio{};
    // Terminal settings belong to the line and not to a descriptor, so what the library set
    // through its own handle can be read through the test's slave descriptor. InitFPport was asked
    // for 9600, yet 19200 is expected.
    ASSERT_EQ(tcgetattr(pty->slave(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_EQ(cfgetispeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    ASSERT_NE(CloseFPport(), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(pty->slave(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "closing restores the old settings";
}

// Another process cannot open the port while the link holds it, and can
// once the link closed it.
TEST_F(LinkOnPtyLifetime, PortIsExclusive) {
    // The forked child inherits the device path set for port 1 and needs no setup. It leaves
    // through _exit, so neither the test framework's nor static cleanup runs a second time.
    // Results: 0 opened, 1 refused, 2 the child did not end normally.
    auto initInChild = [] {
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(InitFPport(1, 19200) >= 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    };
    EXPECT_EQ(initInChild(), 1) << "second open while the link holds the port";
    ASSERT_NE(CloseFPport(), 0);
    EXPECT_EQ(initInChild(), 0) << "open after CloseFPport";
}

TEST_F(LinkOnPtyLifetime, InitDiscardsInputThatWasWaiting) {
    CloseFPport();
    printer->sendNow(replyFrame(0x21, 0x4A, "STALE"));
    int waiting = 0;
    // Bytes written on the master side take a moment to become readable on the slave side, so this
    // polls for up to 200 rounds of 1 ms.
    for (int i = 0; i < 200 && waiting == 0; ++i) {
        ioctl(pty->slave(), FIONREAD, &waiting);
        usleep(1000);
    }
    // Without this check the 0 expected after InitFPport would prove nothing, as the stale frame
    // might not have arrived yet.
    ASSERT_GT(waiting, 0);
    ASSERT_GE(InitFPport(1, 19200), 0);
    ioctl(pty->slave(), FIONREAD, &waiting);
    EXPECT_EQ(waiting, 0);
}

TEST_F(LinkOnPtyLifetime, InitWhileOpenReopensThePort) {
    EXPECT_GE(InitFPport(1, 19200), 0) << "the earlier handle is closed first";
    EXPECT_EQ(GetStatus(nullptr, recordReply, 0, 0), 0);
    EXPECT_EQ(statusWord(reply()), 0u);
}

// A closed port behaves like one that failed to open: the command returns 0 and the callback gets
// the no-reply bit. The request count of 0 shows that no frame reached the printer.
TEST_F(LinkOnPtyLifetime, CommandAfterCloseGivesNoReplyWithoutTouchingTheLine) {
    ASSERT_NE(CloseFPport(), 0);
    EXPECT_EQ(GetStatus(nullptr, recordReply, 0, 0), 0);
    EXPECT_EQ(statusWord(reply()), KASALINK_BIT_NO_REPLY);
    EXPECT_EQ(printer->requestCount(), 0u);
}

// ---- Exchange -------------------------------------------------------------

class Exchange : public LinkOnPty {};

// SendLast takes only a flag, so user value, command and sent text in the delivered record must
// come from what the library kept of the GetStatus call. Flag 0 repeats the frame as it was; flag
// 1 builds it anew under the next SEQ.
TEST_F(Exchange, SendLastRepeatsWithTheSameOrTheNextSeq) {
    ASSERT_EQ(GetStatus(nullptr, recordReply, 5, 1), 0);
    ASSERT_EQ(SendLast(0), 0);
    ASSERT_EQ(SendLast(1), 0);
    const auto r = printer->requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].frame, r[0].frame) << "flag 0: exactly the same bytes";
    ASSERT_EQ(r[2].frame.size(), r[0].frame.size());
    EXPECT_EQ(r[2].seq(), r[0].seq() + 1);
    for (std::size_t i = 0; i < r[0].frame.size(); ++i) {
        // Index 2 is SEQ; the four bytes before the closing 0x03 are the check, which changes with
        // SEQ because SEQ is part of the sum. In this 11-byte frame that leaves out indexes 2 and
        // 6 to 9.
        const bool seqOrCheck = i == 2 || (i >= r[0].frame.size() - 5 && i < r[0].frame.size() - 1);
        if (!seqOrCheck) {
            EXPECT_EQ(r[2].frame[i], r[0].frame[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(userValue(reply()), 5);
    EXPECT_EQ(commandOf(reply()), 74);
    EXPECT_STREQ(reply().SentData, "X");
}

// GetLastSeq tells the SEQ byte that the printer saw, also for a repeat.
TEST_F(Exchange, GetLastSeqIsTheSeqOfTheLastFrameSent) {
    ASSERT_EQ(GetStatus(nullptr, recordReply, 0, 0), 0);
    const int first = GetLastSeq();
    ASSERT_EQ(SendLast(0), 0);
    const int repeated = GetLastSeq();
    ASSERT_EQ(GetStatus(nullptr, recordReply, 0, 0), 0);
    const int next = GetLastSeq();
    const auto r = printer->requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(first, r[0].seq());
    EXPECT_EQ(repeated, r[1].seq());
    EXPECT_EQ(repeated, first);
    EXPECT_EQ(next, r[2].seq());
    EXPECT_GE(first, 0x20);
    EXPECT_LE(next, 0x7E);
}

TEST_F(Exchange, SynBytesBeforeTheReplyAreIgnored) {
    printer->setScript([](const ptytest::Request& r) {
        // Parentheses matter: this is twelve bytes of 0x16, where braces would make a vector of
        // the two values 12 and 0x16.
        Bytes b(12, 0x16);
        const Bytes f = replyFrame(r.seq(), r.cmd(), "1,2");
        b.insert(b.end(), f.begin(), f.end());
        return Answer{b, {}, {}};
    });
    ASSERT_EQ(send(74, "W"), 0);
    EXPECT_EQ(statusWord(reply()), 0u);
    EXPECT_EQ(fieldsOf(reply()), (std::vector<std::string>{"1", "2"}));
}

// A printer busy with a report sends SYN until its reply is ready. Here every
// byte, SYN or reply, comes 120 ms after the last: each gap is one empty read,
// 57 of them in all, more than the 50 that end the wait when nothing comes.
TEST_F(Exchange, EveryByteRestartsTheSilenceCount) {
    // 40 SYN and the 17 bytes of an empty reply make the 57. At 120 ms apiece the exchange takes
    // about 6.8 s, longer than the 5 s of plain silence, so a count that ran on across received
    // bytes would end in the no-reply bit.
    printer->setScript([](const ptytest::Request& r) {
        Bytes b(40, 0x16);
        const Bytes f = replyFrame(r.seq(), r.cmd(), "");
        b.insert(b.end(), f.begin(), f.end());
        return Answer{b, std::chrono::milliseconds(120), {}};
    });
    ASSERT_EQ(send(69, "0000,2"), 0);
    EXPECT_EQ(statusWord(reply()), 0u);
}

// Replies that are not the request's. The printer keeps its last SEQ across
// a restart of the program, so the first request of a new run may get the
// stored reply to an older command of that SEQ (nothing carried out): the
// library sends once more with the next SEQ. A frame of another SEQ (a late
// reply to an earlier request) is passed over while the wait goes on.
struct ForeignCase {
    const char* name;
    // The index lets a script answer the first request and the library's own repeat differently.
    std::function<Bytes(const ptytest::Request&, std::size_t)> answer; // request, its index
    // 1 where the library goes on waiting or accepts the frame, 2 where it sends again by itself.
    std::size_t requests;   // request frames written
    std::uint32_t status;   // StatusWord delivered
    const char* replyText;
};

// The fixture comes from Exchange and the parameter from WithParamInterface, which adds no second
// test base class.
class ForeignReplies : public Exchange, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignReplies, AreNotHandedOverAsTheReply) {
    const ForeignCase& c = GetParam();
    std::size_t index = 0;
    // `index` and `c` are captured by reference and must outlive the requests answered, including
    // the SendLast further down, which continues the same count.
    printer->setScript([&](const ptytest::Request& r) { return Answer{c.answer(r, index++), {}, {}}; });
    // The command is 90, so a reply that carries CMD 74 belongs to another command even when its
    // SEQ matches.
    ASSERT_EQ(send(90, "1"), 0);
    const auto r = printer->requests();
    ASSERT_EQ(r.size(), c.requests);
    EXPECT_EQ(statusWord(reply()), c.status);
    EXPECT_STREQ(reply().ReplyText, c.replyText);
    EXPECT_EQ(commandOf(reply()), 90);
    if (c.requests == 2) {
        EXPECT_EQ(r[1].seq(), r[0].seq() + 1) << "sent once more with the next SEQ";
        EXPECT_EQ(r[1].data(), r[0].data());
        // A repeat by the caller goes out as that second request did.
        ASSERT_EQ(SendLast(0), 0);
        // More than two, not exactly three: in the stale_reply_twice case the caller's repeat gets
        // a foreign reply as well, and the library may send again. Index 2 is the caller's repeat
        // in either case.
        ASSERT_GT(printer->requestCount(), 2u);
        EXPECT_EQ(printer->requests()[2].frame, r[1].frame);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, ForeignReplies,
    ::testing::Values(
        ForeignCase{"stale_reply_then_the_answer",
                    [](const ptytest::Request& r, std::size_t i) {
                        // Both answers carry the SEQ of their request; only the CMD of the first
                        // is foreign. That alone must trigger the second request.
                        return i == 0 ? replyFrame(r.seq(), 74, "") : replyFrame(r.seq(), r.cmd(), "FW,1");
                    },
                    2, 0u, "FW,1"},
        ForeignCase{"stale_reply_twice",
                    [](const ptytest::Request& r, std::size_t) { return replyFrame(r.seq(), 74, "OLD"); }, 2,
                    KASALINK_BIT_NO_REPLY, ""},
        ForeignCase{"late_reply_of_another_seq_then_the_answer",
                    [](const ptytest::Request& r, std::size_t) {
                        // With another SEQ the frame is passed over without a new request, so the
                        // count stays at 1 and the right frame behind it in the same answer is
                        // taken. The cast is needed because the subtraction yields an int.
                        Bytes b = replyFrame(static_cast<std::uint8_t>(r.seq() - 1), r.cmd(), "LATE");
                        const Bytes f = replyFrame(r.seq(), r.cmd(), "MINE");
                        b.insert(b.end(), f.begin(), f.end());
                        return b;
                    },
                    1, 0u, "MINE"},
        ForeignCase{"damaged_reply_of_another_command_is_damaged",
                    [](const ptytest::Request& r, std::size_t) { return badCheck(replyFrame(r.seq(), 74, "X")); },
                    1, KASALINK_BIT_CHECK_MISMATCH, "X"}),
    [](const ::testing::TestParamInfo<ForeignCase>& p) { return std::string(p.param.name); });

// A line that never falls silent: only SYN on an otherwise quiet line and
// the bytes of a frame of the request's SEQ keep a command waiting. Another
// device's bytes end the wait after about 5 s as silence does, however long
// they go on (here 12 s of them, one byte a millisecond).
struct BabbleCase {
    const char* name;
    Bytes (*babble)(std::size_t count);
};

// Repeats the 17-byte line until there are enough bytes, then cuts to the exact count: for 12000
// that is 706 lines, 12002 bytes, less the last two. None of its bytes is SYN, NAK or a frame
// start.
Bytes textLines(std::size_t count) {
    const std::string line = "WEIGHT 0.000 kg\r\n"; // a scale on the same port
    Bytes b;
    while (b.size() < count) b.insert(b.end(), line.begin(), line.end());
    b.resize(count);
    return b;
}

// Pseudo-random bytes from a fixed start value, so each run sends the same noise. The
// multiplication relies on unsigned arithmetic wrapping at 32 bits; bits 16 to 23 of the state
// give the byte.
Bytes noiseWithSyn(std::size_t count) {
    Bytes b(count);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        std::uint8_t v = static_cast<std::uint8_t>(x >> 16);
        if (v == 0x15 || v == 0x01) v = 0x14; // a NAK would end the wait at once, 01 begin a frame
        // Every fiftieth byte, from index 0 on, is SYN. Amid noise it must not count as the sign
        // of a busy printer, or these 240 bytes would keep renewing the wait.
        b[i] = i % 50 == 0 ? 0x16 : v;
    }
    return b;
}

class BabblingLine : public Exchange, public ::testing::WithParamInterface<BabbleCase> {};

TEST_P(BabblingLine, EndsTheWaitAsSilenceDoes) {
    const Bytes babble = GetParam().babble(12000);
    printer->setScript([&](const ptytest::Request&) { return Answer{babble, std::chrono::milliseconds(1), {}}; });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(send(74, "W"), 0);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    // No reply, or (noise that happened to look like a frame) a damaged one.
    EXPECT_TRUE(statusWord(reply()) == KASALINK_BIT_NO_REPLY || statusWord(reply()) == KASALINK_BIT_CHECK_MISMATCH)
        << statusWord(reply());
    // The limit lies between the roughly 5 s that the wait should take and the 12 s that the bytes
    // go on.
    EXPECT_LT(waited.count(), 10.0) << "the wait lasted as long as the babble";
    std::printf("babble (%s) ended the wait after %.2f s\n", GetParam().name, waited.count());
}

INSTANTIATE_TEST_SUITE_P(Exchange, BabblingLine,
                         ::testing::Values(BabbleCase{"text_lines", textLines},
                                           BabbleCase{"noise_with_syn", noiseWithSyn}),
                         [](const ::testing::TestParamInfo<BabbleCase>& p) { return std::string(p.param.name); });

TEST_F(Exchange, NakGivesBit25AndEmptyData) {
    // The whole answer is the single byte 0x15, with no frame around it. There are no status bytes
    // to translate, so the word is expected to equal the NAK bit exactly.
    printer->queue({{0x15}, {}, {}});
    ASSERT_EQ(send(74, "W"), 0);
    EXPECT_EQ(statusWord(reply()), KASALINK_BIT_NAK);
    EXPECT_STREQ(reply().ReplyText, "");
    EXPECT_EQ(fieldCount(reply()), 0);
}

TEST_F(Exchange, StartByteInMidFrameRestartsReception) {
    printer->setScript([](const ptytest::Request& r) {
        // LEN 0x30 announces 16 bytes from LEN to 0x05, but only seven come before the next frame
        // starts. A receiver that went by the length alone would swallow the beginning of the good
        // frame; 0x01 must win over the count.
        Bytes b{0x01, 0x30, r.seq(), r.cmd(), 'l', 'o', 's', 't'};
        const Bytes f = replyFrame(r.seq(), r.cmd(), "kept");
        b.insert(b.end(), f.begin(), f.end());
        return Answer{b, {}, {}};
    });
    ASSERT_EQ(send(74, "W"), 0);
    EXPECT_EQ(statusWord(reply()), 0u);
    EXPECT_STREQ(reply().ReplyText, "kept");
}

// The fields are filled in spite of the wrong check, so a caller has to look at the status word
// before relying on them.
TEST_F(Exchange, WrongCheckGivesBit24AndTheDataAllTheSame) {
    printer->setScript([](const ptytest::Request& r) {
        return Answer{badCheck(replyFrame(r.seq(), r.cmd(), "A,B")), {}, {}};
    });
    ASSERT_EQ(send(74, "W"), 0);
    EXPECT_EQ(statusWord(reply()), KASALINK_BIT_CHECK_MISMATCH);
    EXPECT_EQ(fieldsOf(reply()), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Exchange, SilenceGivesBit26AfterAboutFiveSeconds) {
    printer->queue({{}, {}, {}});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(send(74, "W"), 0);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(statusWord(reply()), KASALINK_BIT_NO_REPLY);
    // The bound sits half a second below the nominal 50 x 100 ms = 5 s to leave room for timing
    // differences.
    EXPECT_GE(waited.count(), 4.5) << "fifty empty reads of 100 ms";
    std::printf("silence ended the wait after %.2f s\n", waited.count());
}

TEST_F(Exchange, FrameBrokenOffGivesBit26AndWhatWasReceived) {
    printer->setScript([](const ptytest::Request& r) {
        // The frame stops in the data, with no 0x05, check or 0x03. The wait then runs out as in
        // silence, but the part received is still handed over as text.
        return Answer{Bytes{0x01, 0x31, r.seq(), r.cmd(), 'p', 'a', 'r', 't'}, {}, {}};
    });
    ASSERT_EQ(send(74, "W"), 0);
    EXPECT_EQ(statusWord(reply()), KASALINK_BIT_NO_REPLY);
    EXPECT_STREQ(reply().ReplyText, "part");
    printer->setScript(ptytest::ScriptedResponder::emptyReply);
    ASSERT_EQ(send(74, "W"), 0);
    EXPECT_EQ(statusWord(reply()), 0u) << "the next reply starts afresh";
}

// Here the port stays open between the two commands, so the discarding has to happen when a
// request is sent and not in InitFPport. Otherwise a waiting frame whose SEQ and CMD happened to
// fit could pass for the reply.
TEST_F(Exchange, BytesWaitingBeforeTheRequestAreDiscarded) {
    ASSERT_EQ(send(74, "W"), 0);
    printer->sendNow(replyFrame(0x21, 0x4A, "STALE"));
    int waiting = 0;
    for (int i = 0; i < 200 && waiting == 0; ++i) {
        ioctl(pty->slave(), FIONREAD, &waiting);
        usleep(1000);
    }
    ASSERT_GT(waiting, 0);
    // The script is set before the request goes out, so FRESH can only be the answer to that
    // request.
    printer->setScript(replyWith("FRESH"));
    ASSERT_EQ(send(74, "W"), 0);
    EXPECT_STREQ(reply().ReplyText, "FRESH");
}

TEST_F(Exchange, StatusWordFromEveryStatusBit) {
    // Status byte k, bit b -> StatusWord mask; 0 where the word carries no bit.
    const std::uint32_t kWord[6][7] = {
        {1u << 0, 1u << 1, 1u << 2, 0, 1u << 3, 1u << 27, 0},
        {1u << 4, 1u << 5, 1u << 6, 1u << 7, 1u << 8, 1u << 12, 0},
        {1u << 9, 0, 0, 1u << 10, 0, 1u << 11, 0},
        {0, 0, 0, 0, 0, 0, 0},
        {1u << 16, 0, 1u << 13, 1u << 20, 1u << 17, 1u << 28, 0},
        {1u << 18, 1u << 21, 1u << 19, 1u << 22, 1u << 23, 1u << 14, 0},
    };
    for (int k = 0; k < 6; ++k) {
        for (int b = 0; b < 7; ++b) {
            auto status = ptytest::kQuietStatus;
            // Bit 7 is set in the byte on the line but belongs to neither result. For k = 1, b = 5
            // the byte is 0xA0, StatusBytes[1] becomes 0x20 and the word 1 << 12.
            status[k] = static_cast<std::uint8_t>(0x80 | (1 << b));
            printer->setScript(replyWith("", status));
            ASSERT_EQ(send(74, "W"), 0);
            EXPECT_EQ(statusWord(reply()), kWord[k][b]) << "S" << k << "." << b;
            // The other five bytes must stay 0, which would show a bit that landed in the wrong
            // byte or was left over from the previous round.
            for (int j = 0; j < 6; ++j) {
                EXPECT_EQ(reply().StatusBytes[j], j == k ? (1 << b) : 0) << "S" << k << "." << b;
            }
        }
    }
    printer->setScript(replyWith(""));
    ASSERT_EQ(send(74, "W"), 0);
    EXPECT_EQ(statusWord(reply()), 0u) << "bit 7 alone";
}

// With 0xFF in all six status bytes, translation would set many printer bits. When the check is
// wrong the word holds the link's bit alone, while StatusBytes still show the received values
// without bit 7.
TEST_F(Exchange, LinkBitsHaveNoPrinterBitsBesideThem) {
    const std::array<std::uint8_t, 6> everything = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    printer->queue({badCheck(replyFrame(0x20, 0x4A, "", everything)), {}, {}});
    ASSERT_EQ(send(74, "W"), 0);
    EXPECT_EQ(statusWord(reply()), KASALINK_BIT_CHECK_MISMATCH);
    EXPECT_EQ(reply().StatusBytes[0], 0x7F) << "the status bytes are there all the same";
}

// One reply to command `code`: the data as the printer sends it and the fields expected after the
// rewrites for that code and the split at commas.
struct RewriteCase {
    int32_t code;
    std::string data;
    std::vector<std::string> fields;
};

TEST_F(Exchange, ReplyRewritesAndFieldSplitting) {
    std::vector<std::string> twentyOne;
    std::string many;
    for (int i = 1; i <= 21; ++i) {
        many += (i > 1 ? "," : "") + std::to_string(i);
    }
    std::vector<std::string> cut;
    // A record holds at most 20 fields. Nineteen are split off normally and the twentieth takes
    // everything that remains, commas included.
    for (int i = 1; i <= 19; ++i) {
        cut.push_back(std::to_string(i));
    }
    cut.push_back("20,21"); // the rest stays in the last field
    // Codes 53 and 50 split off the first character if more follows; 62 splits at the space; 90
    // splits at the four spaces before its first comma and keeps the one after it. Other codes
    // keep their spaces. Empty fields between commas count, while empty data gives no field at
    // all.
    const RewriteCase cases[] = {
        {53, "F1234", {"F", "1234"}},
        {53, "F", {"F"}},
        {50, "P1,2,3", {"P", "1", "2", "3"}},
        {50, "P", {"P"}},
        {62, "21-12-26 23:59:00", {"21-12-26", "23:59:00"}},
        {62, "21-12-26", {"21-12-26"}},
        {90, "FW1 010126 ABCD 1 2,X Y", {"FW1", "010126", "ABCD", "1", "2", "X Y"}},
        {74, "A B,C", {"A B", "C"}},
        {45, "A,B,,C", {"A", "B", "", "C"}},
        {45, ",", {"", ""}},
        {45, "", {}},
        {45, many, cut},
        {53, std::string(84, '9'), {"9", std::string(83, '9')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.data);
        printer->setScript(replyWith(c.data));
        ASSERT_EQ(send(c.code, ""), 0);
        EXPECT_EQ(statusWord(reply()), 0u);
        EXPECT_EQ(std::string(reply().ReplyText), c.data) << "the reply text is the data before the rewrites";
        EXPECT_EQ(fieldsOf(reply()), c.fields);
    }
}

// The 95 characters grow to 96 when the comma goes in after P. The last 5 must survive in the
// second field, and ReplyText must not show the comma.
TEST_F(Exchange, ReplyOfNinetyFiveCharactersWithTheInsertedComma) {
    const std::string data = "P" + std::string(94, '5');
    printer->setScript(replyWith(data));
    ASSERT_EQ(send(50, ""), 0);
    EXPECT_EQ(statusWord(reply()), 0u);
    EXPECT_EQ(std::string(reply().ReplyText), data);
    EXPECT_EQ(fieldsOf(reply()), (std::vector<std::string>{"P", std::string(94, '5')}));
}

TEST_F(Exchange, OversizeReplyIsDroppedAsDamaged) {
    // 0x2B is the LEN of a reply without data: 0x20 plus 11 counted bytes. What remains up to 0xFF
    // is the longest data that LEN can express.
    const std::string huge(0xFF - 0x2B, 'D'); // LEN 0xFF: 212 data bytes
    printer->setScript(replyWith(huge));
    ASSERT_EQ(send(50, ""), 0);
    // The check of this frame is right; its size alone makes it count as damaged. Unlike a reply
    // with a wrong check, it delivers no text and no fields.
    EXPECT_EQ(statusWord(reply()), KASALINK_BIT_CHECK_MISMATCH);
    EXPECT_STREQ(reply().ReplyText, "");
    EXPECT_EQ(fieldCount(reply()), 0);
    printer->setScript(replyWith("P1"));
    ASSERT_EQ(send(50, ""), 0);
    EXPECT_EQ(statusWord(reply()), 0u);
    EXPECT_EQ(fieldsOf(reply()), (std::vector<std::string>{"P", "1"}));
}

TEST_F(Exchange, CodePagesOnTheLine) {
    printer->setScript(replyWith("\xC0\x80\xBF\xC3"));
    EXPECT_EQ(SetWinDosPage(0x100), 0) << "only the low 8 bits count";
    EXPECT_EQ(GetWinDosPage(), 0);
    // The literal is split because a hex escape takes in all hex digits that follow: \xB2A would
    // be read as one escape.
    ASSERT_EQ(send(100, "\xAA\xC0\xFF\xB2" "A"), 0);
    // Page 0 converts in both directions: 0xC0 goes out as 0x80, and 0x80 in a reply comes back as
    // 0xC0. Plain ASCII such as A passes unchanged.
    EXPECT_EQ(lastRequest().data(), "\xC0\x80\xBF\x49" "A");
    EXPECT_STREQ(reply().SentData, "\xAA\xC0\xFF\xB2" "A") << "the caller's text, unconverted";
    EXPECT_STREQ(reply().ReplyText, "\xAA\xC0\xFF\xBF");
    // Single-character arguments are converted like texts: the letter 0xC1 goes out as 0x81, the
    // name 0xE0 as 0xA0.
    ASSERT_EQ(ProgrammingArticle(nullptr, recordReply, 0, 0xC1, 1, 2, 3, "0000", "\xE0"), 0);
    EXPECT_EQ(lastRequest().data(), "P\x81" "1,2,3.00,0000,\xA0");

    EXPECT_EQ(SetWinDosPage(1), 1);
    ASSERT_EQ(send(100, "\xAA\xC0\xFF\xB2"), 0);
    EXPECT_EQ(lastRequest().data(), "\xAA\xC0\xFF\xB2");
    EXPECT_STREQ(reply().ReplyText, "\xC0\x80\xBF\xC3");
}

TEST_F(Exchange, RefusedTextsAndCodesSendNothing) {
    // Requests are counted relative to this point, so that refusals can be shown to have written
    // no frame.
    const std::size_t before = printer->requestCount();
    EXPECT_EQ(send(54, std::string(86, 'x').c_str()), -1);
    EXPECT_EQ(send(54, "\x01"), -1);
    EXPECT_EQ(send(3, ""), -1) << "a command code that would end the frame";
    // The code does not fit the one CMD byte. Cut to its low 8 bits it would be 0x05, the byte
    // that stands before the check.
    EXPECT_EQ(send(0x105, ""), -1);
    EXPECT_EQ(gDelivered.count, 0);
    EXPECT_EQ(printer->requestCount(), before);
    EXPECT_EQ(send(54, nullptr), 0) << "no text counts as an empty one";
    EXPECT_EQ(lastRequest().data(), "");
    // NAK and SYN have a meaning of their own on the way back from the printer, yet they are
    // allowed in the text of a request.
    EXPECT_EQ(send(54, "\x15\x16\x7F"), 0) << "only the four frame bytes are refused";
}

// A caller may send a text that the last reply handed over: the library
// copies it before it reuses any buffer.
TEST_F(Exchange, TextsOfTheLastReplyMayBeSentOn) {
    printer->setScript(replyWith("0001234,X"));
    ASSERT_EQ(send(113, ""), 0);
    ASSERT_EQ(send(42, reply().ReplyText), 0);
    EXPECT_EQ(lastRequest().data(), "0001234,X");
    ASSERT_EQ(send(42, reply().Fields[1]), 0);
    EXPECT_EQ(lastRequest().data(), "X");
    // SentData is X here, so one past it is the terminator and the text is empty.
    ASSERT_EQ(send(42, reply().SentData + 1), 0);
    EXPECT_EQ(lastRequest().data(), "");
    ASSERT_EQ(send(42, "AB"), 0);
    // The text passed in starts one byte inside the previous command's own sent text, AB, so
    // source and destination may overlap. The result must still be B.
    ASSERT_EQ(send(42, reply().SentData + 1), 0);
    EXPECT_EQ(lastRequest().data(), "B");
}

TEST_F(Exchange, DescriptionsOfTheCommandCodes) {
    const std::string invalid = "\xCD\xE5\xE2\xE5\xF0\xED\xE0\xFF \xEA\xEE\xEC\xE0\xED\xE4\xE0"; // Неверная команда
    // These codes share one text, Windows-1251 bytes like the other descriptions. Code 74 is among
    // them although GetStatus sends it: a missing description does not mean the command is
    // refused.
    for (int32_t code : {32, 34, 36, 37, 40, 41, 46, 49, 55, 59, 60, 74, 76, 77, 80, 81, 85, 86, 87, 92, 95, 107, 110,
                         0, -1, 1000}) {
        EXPECT_EQ(CmdDescription(code), invalid) << code;
    }
    EXPECT_STREQ(CmdDescription(33), "\xCE\xF7\xE8\xF1\xF2\xEA\xE0 \xE4\xE8\xF1\xEF\xEB\xE5\xFF"); // Очистка дисплея
    // Дополнительная информация по типам оплаты
    EXPECT_STREQ(CmdDescription(109), "\xC4\xEE\xEF\xEE\xEB\xED\xE8\xF2\xE5\xEB\xFC\xED\xE0\xFF "
                                      "\xE8\xED\xF4\xEE\xF0\xEC\xE0\xF6\xE8\xFF \xEF\xEE \xF2\xE8\xEF\xE0\xEC "
                                      "\xEE\xEF\xEB\xE0\xF2\xFB");
    EXPECT_STREQ(CmdDescription(53), "\xCE\xE1\xF9\xE0\xFF \xF1\xF3\xEC\xEC\xE0 \xF7\xE5\xEA\xE0 (Total)");
    int described = 0;
    for (int32_t code = 33; code <= 109; ++code) {
        // `invalid` is a std::string, so this compares the characters and not the addresses. Of
        // the 77 codes from 33 to 109 the list above names 21, which leaves the 56 expected.
        described += CmdDescription(code) != invalid;
    }
    EXPECT_EQ(described, 56);
    ASSERT_EQ(send(33, ""), 0);
    const char* description = reply().Description;
    // Both sides are plain pointers, so EXPECT_EQ compares addresses: the record must point to the
    // same string that CmdDescription returns.
    EXPECT_EQ(description, CmdDescription(33));
}

TEST_F(Exchange, StoredCallbackAndTheValuesThatCountAsNone) {
    // The value must be recognised before the call, since 0xFFFF is no address of a function.
    ASSERT_EQ(SendCmdCbk(reinterpret_cast<ReplyCallback>(std::uintptr_t{0xFFFF}), 0, 74, "W"), 0);
    EXPECT_EQ(gDelivered.count, 0) << "0xFFFF counts as no callback: the reply is dropped here";
    ASSERT_EQ(SendCmdCbk(recordReply, 1, 74, "W"), 0);
    EXPECT_EQ(gDelivered.count, 1);
    int dummyWindow = 0;
    // Only the address of this variable is used, as a window value that is not null.
    ASSERT_EQ(SendCmdMsg(&dummyWindow, 2, 74, "W"), 0);
    // A null callback beside a real window leaves the stored callback in place. Only when both are
    // null, as in the last send, is there none to take the reply.
    ASSERT_EQ(SendCmdAll(&dummyWindow, nullptr, 3, 74, "W"), 0);
    EXPECT_EQ(gDelivered.count, 3) << "the stored callback takes every later reply";
    EXPECT_EQ(userValue(reply()), 3);
    ASSERT_EQ(SendCmdAll(nullptr, nullptr, 4, 74, "W"), 0);
    EXPECT_EQ(gDelivered.count, 3) << "window 0 and callback 0 store no callback";
    EXPECT_EQ(SetMessageNum(5000), 5000);
}

// Starts at 1, which success would not give, so a 0 later proves that the nested call was made.
int gNestedResult = 1;
// Records first, which raises the count to 1, then sends from inside the callback. The nested
// command uses recordReply itself, so the chain ends after one more reply.
void KASALINK_CALL sendFromCallback(CmdReply* r) {
    recordReply(r);
    if (gDelivered.count == 1) {
        gNestedResult = GetStatus(nullptr, recordReply, 0, 0);
    }
}

// The nested exchange runs to its end before the outer GetStatus returns, so the library has to be
// done with its own state for the first command by the time it calls back.
TEST_F(Exchange, CallbackMaySendTheNextCommand) {
    ASSERT_EQ(GetStatus(nullptr, sendFromCallback, 0, 1), 0);
    EXPECT_EQ(gNestedResult, 0);
    EXPECT_EQ(gDelivered.count, 2);
    EXPECT_EQ(printer->requestCount(), 2u);
}

TEST_F(Exchange, DecimalsAndShowAmountSettings) {
    EXPECT_EQ(SetDecimals(3), 0);
    EXPECT_EQ(SetDecimals(4), -1);
    EXPECT_EQ(SetDecimals(-1), -1);
    // With three decimals 1.5 becomes 1.500; had the refused 4 or -1 been stored, the text would
    // differ.
    ASSERT_EQ(ServiceInputOutput(nullptr, recordReply, 0, 1.5), 0);
    EXPECT_EQ(lastRequest().data(), "1.500") << "a refused value leaves Decimals as it was";
    EXPECT_EQ(SetDecimals(2), 0);
    EXPECT_EQ(SetShowAmount(2), -1);
    EXPECT_EQ(SetShowAmount(0), 0);
    // The quantity keeps three decimals whatever SetDecimals says, while the amount 3 follows the
    // setting and becomes 3.00. The percentage of 0 is left out of the text.
    ASSERT_EQ(SaleArticle(nullptr, recordReply, 0, 1, 7, 2, 0, 3), 0);
    EXPECT_EQ(lastRequest().data(), "7*2.000;3.00");
    // These settings hold from one command to the next, so the value is set again after the test.
    EXPECT_EQ(SetShowAmount(1), 0);
}

TEST_F(Exchange, NumbersUseThePointWhateverTheLocale) {
    const char* comma = nullptr;
    // setlocale returns null for a locale that is not installed, so the first name that works is
    // used. Formatting by that locale would write 1,500, and the comma would be taken for the
    // separator between parameters.
    for (const char* name : {"uk_UA.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            comma = name;
            break;
        }
    }
    if (comma == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    ASSERT_EQ(SaleArticle(nullptr, recordReply, 0, 0, 12, 1.5, -10, 0), 0);
    // The locale is process-wide and goes back to C before the text is compared.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(lastRequest().data(), "-12*1.500,-10.00") << comma;
}

TEST_F(Exchange, NoHeapAllocationDuringAnExchange) {
    ASSERT_EQ(GetStatus(nullptr, recordReply, 0, 0), 0); // warm up outside the count
    printer->setScript([](const ptytest::Request& r) {
        return Answer{replyFrame(r.seq(), r.cmd(), "P1,2,3 4,5"), {}, {}};
    });
    int32_t results = 0;
    std::size_t allocations = 0;
    {
        // Results are gathered with |=, so one nonzero value leaves a nonzero sum. The assertions
        // come after the block, where memory they take for themselves cannot enter the count.
        AllocationCount counter;
        results |= OpenFiscalReceipt(nullptr, recordReply, 0, 1, "0000", 1, -1);
        results |= ProgrammingArticle(nullptr, recordReply, 0, 0xC0, 15, 1, 12.5, "0000", "Bread");
        results |= SaleArticleAndDisplay(nullptr, recordReply, 0, -1, 15, 1.5, -10, 0);
        results |= SubTotal(nullptr, recordReply, 0, 1, 1, 0, 2.5);
        results |= Total(nullptr, recordReply, 0, "", 'P', 100);
        results |= CloseFiscalReceipt(nullptr, recordReply, 0);
        results |= GetDateTime(nullptr, recordReply, 0);
        results |= GetDiagnosticInfo(nullptr, recordReply, 0, 1);
        results |= GetTaxRates(nullptr, recordReply, 0, "0000", "010124", "311224");
        results |= SetMulDecCurRF(nullptr, recordReply, 0, "1", 2, "UAH", 20, 7, 0, 0);
        results |= ServiceInputOutput(nullptr, recordReply, 0, -25.5);
        results |= SendLast(0);
        results |= SendLast(1);
        results |= SendCmdAll(nullptr, recordReply, 0, 74, "W");
        allocations = counter.count();
    }
    EXPECT_EQ(results, 0);
    // One reply from the warm-up and fourteen from the block, the two SendLast calls included.
    EXPECT_EQ(gDelivered.count, 15);
    EXPECT_EQ(allocations, 0u);
}

// Counterpart to the test above, whose count of 0 would mean nothing if the counter missed
// allocations. The vector needs memory for itself and for its 100 elements; the count is read
// before the delete.
TEST(AllocationCounter, SeesAnAllocation) {
    std::size_t seen = 0;
    {
        AllocationCount counter;
        auto* p = new std::vector<int>(100);
        seen = counter.count();
        delete p;
    }
    EXPECT_GE(seen, 1u) << "the counter itself works";
}

} // namespace
} // namespace linktest
