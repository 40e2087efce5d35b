// The Windows port layer on its own, through wine's serial driver: a COM
// port that run-wine.sh maps to the scripted responder's pseudo-terminal.
#include "port.h"
#include "test_port.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace port = kasalink::port;
using wine_test::Bytes;

namespace {

// A COM number that run-wine.sh never hands out, and a device that no
// machine has.
constexpr int kSparePort = 9;
constexpr const char* kNoSuchDevice = "\\\\.\\KasalinkNoSuchPort";

class PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        number = wine_test::printerPort();
        if (number == 0) {
            GTEST_SKIP() << "no printer port: run this test through run-wine.sh --printer";
        }
    }

    void TearDown() override {
        if (opened.handle != port::kInvalid && opened.handle != 0) {
            port::close(opened.handle);
        }
    }

    // Reads one reply frame (up to its 0x03) or until the line stays silent.
    Bytes readReply() {
        Bytes bytes;
        int silentReads = 0;
        while (silentReads < 30) {
            std::uint8_t b = 0;
            const port::ReadResult r = port::readByte(opened.handle, b);
            if (r != port::ReadResult::Byte) {
                ++silentReads;
                continue;
            }
            silentReads = 0;
            bytes.push_back(b);
            if (b == 0x03 || (b == 0x15 && bytes.size() == 1)) {
                break;
            }
        }
        return bytes;
    }

    Bytes exchange(std::uint8_t cmd, const std::string& data) {
        const Bytes request = wine_test::requestFrame(0x21, cmd, data);
        port::write(opened.handle, request.data(), request.size());
        port::flush(opened.handle);
        return readReply();
    }

    static std::string replyData(const Bytes& reply) {
        // 01 LEN SEQ CMD DATA 04 S0..S5 05 C1..C4 03
        if (reply.size() < 17) {
            return "<short reply>";
        }
        return std::string(reply.begin() + 4, reply.end() - 13);
    }

    int number = 0;
    port::OpenResult opened{port::kInvalid, false};
};

TEST_F(PortTest, OpensThePortAt19200Baud8N1) {
    opened = port::open(number);
    ASSERT_TRUE(opened.configured);
    ASSERT_NE(opened.handle, port::kInvalid);
    // The responder reads the settings from its side of the terminal.
    EXPECT_EQ(replyData(exchange('J', "!line")), "19200 8N1");
}

TEST_F(PortTest, ReadsAReplyByteByByteThenReportsSilence) {
    opened = port::open(number);
    ASSERT_TRUE(opened.configured);
    const Bytes request = wine_test::requestFrame(0x22, 'J', "X");
    // The byte example of command 74 with SeqCounter 2.
    ASSERT_EQ(wine_test::hexLine(request), "01 25 22 4A 58 05 30 30 3E 3E 03");
    port::write(opened.handle, request.data(), request.size());

    const Bytes reply = readReply();
    ASSERT_EQ(reply.size(), 18u);
    EXPECT_EQ(reply.front(), 0x01);
    EXPECT_EQ(reply[2], 0x22); // SEQ and CMD come back as sent
    EXPECT_EQ(reply[3], 'J');
    EXPECT_EQ(replyData(reply), "X");
    EXPECT_EQ(reply.back(), 0x03);

    std::uint8_t b = 0;
    EXPECT_EQ(port::readByte(opened.handle, b), port::ReadResult::Empty);
}

TEST_F(PortTest, ASilentReadIsEmptyWhateverErrorCodeAnEarlierCallLeft) {
    opened = port::open(number);
    ASSERT_TRUE(opened.configured);
    // A read that times out succeeds and leaves the last error code alone:
    // it must not pass for a line error (which would restart the receiver).
    SetLastError(ERROR_ACCESS_DENIED);
    std::uint8_t b = 0;
    EXPECT_EQ(port::readByte(opened.handle, b), port::ReadResult::Empty);
}

TEST_F(PortTest, OpeningDiscardsBytesThatWereWaiting) {
    opened = port::open(number);
    ASSERT_TRUE(opened.configured);
    // The responder sends 32 stray bytes 200 ms after its reply.
    ASSERT_EQ(replyData(exchange('J', "!later")), "!later");
    ASSERT_TRUE(port::close(opened.handle));
    Sleep(600);

    opened = port::open(number);
    ASSERT_TRUE(opened.configured);
    std::uint8_t b = 0;
    EXPECT_EQ(port::readByte(opened.handle, b), port::ReadResult::Empty);
}

TEST_F(PortTest, PurgeDiscardsTheInput) {
    opened = port::open(number);
    ASSERT_TRUE(opened.configured);
    ASSERT_EQ(replyData(exchange('J', "!later")), "!later");
    Sleep(600);
    std::uint8_t b = 0;
    port::purge(opened.handle, port::PurgeTxClear | port::PurgeRxClear);
    EXPECT_EQ(port::readByte(opened.handle, b), port::ReadResult::Empty);
}

TEST_F(PortTest, ClosingTwiceFailsTheSecondTime) {
    opened = port::open(number);
    ASSERT_TRUE(opened.configured);
    EXPECT_TRUE(port::close(opened.handle));
    EXPECT_FALSE(port::close(opened.handle));
    opened = {port::kInvalid, false};
}

TEST_F(PortTest, APortWithoutDeviceIsNotConfigured) {
    ASSERT_TRUE(port::setDevice(kSparePort, kNoSuchDevice));
    for (int missing : {0, kSparePort}) {
        SCOPED_TRACE(missing);
        const port::OpenResult r = port::open(missing);
        EXPECT_EQ(r.handle, port::kInvalid);
        EXPECT_FALSE(r.configured);
        std::uint8_t b = 0;
        EXPECT_EQ(port::readByte(r.handle, b), port::ReadResult::Error);
        EXPECT_FALSE(port::close(r.handle));
    }
    port::setDevice(kSparePort, nullptr);
}

TEST_F(PortTest, AMappedPortOpensTheDeviceNamedForIt) {
    const std::string device = "\\\\.\\COM" + std::to_string(number);
    ASSERT_TRUE(port::setDevice(kSparePort, device.c_str()));
    opened = port::open(kSparePort);
    EXPECT_TRUE(opened.configured);
    EXPECT_EQ(replyData(exchange('J', "mapped")), "mapped");
    port::close(opened.handle);
    port::setDevice(kSparePort, nullptr);

    // The printer's own number mapped away, and back to "\\.\COMn".
    ASSERT_TRUE(port::setDevice(number, kNoSuchDevice));
    opened = port::open(number);
    EXPECT_FALSE(opened.configured);
    ASSERT_TRUE(port::setDevice(number, ""));
    opened = port::open(number);
    EXPECT_TRUE(opened.configured);
}

struct DeviceCase {
    int port;
    std::string path;
    bool accepted;
};

TEST(PortDeviceTable, AcceptsCOMNumbersAndNamesThatFit) {
    const std::string longest(MAX_PATH - 1, 'c');
    const DeviceCase cases[] = {
        {1, "\\\\.\\COM12", true},   {255, "\\\\.\\COM3", true}, {0, "\\\\.\\COM3", false},
        {256, "\\\\.\\COM3", false}, {-1, "", false},            {7, longest, true},
        {7, longest + "c", false},   {7, "", true},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.port << " " << c.path.size() << " characters");
        EXPECT_EQ(port::setDevice(c.port, c.path.c_str()), c.accepted);
    }
    EXPECT_TRUE(port::setDevice(7, nullptr));
}

} // namespace
