// Every command function's data text, against a printer on a pseudo-terminal.
#include <string>

#include "data_text_cases.h"
#include "link_fixture.h"

namespace linktest {
namespace {

// The parameter is a row's index in the table, so each row runs as a test of its own with a fresh
// fixture.
class CommandDataText : public LinkOnPty, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CommandDataText, SendsItsTextOrRefuses) {
    const DataTextCase& c = kDataTextCases[GetParam()];
    SCOPED_TRACE(c.call);
    // Taken before the call, so requests made while the fixture set up the link do not matter.
    const std::size_t before = printer->requestCount();

    EXPECT_EQ(c.run(recordReply), c.result);

    if (c.result != 0) {
        EXPECT_EQ(gDelivered.count, 0) << "a refused command delivers nothing";
        EXPECT_EQ(printer->requestCount(), before) << "a refused command sends nothing";
        return;
    }
    // Fatal, because the lines below read the last request and the reply, which must exist.
    ASSERT_EQ(gDelivered.count, 1);
    ASSERT_EQ(printer->requestCount(), before + 1);
    const ptytest::Request request = lastRequest();
    EXPECT_EQ(request.cmd(), c.code);
    EXPECT_EQ(request.data(), std::string(c.text));
    EXPECT_EQ(commandOf(reply()), c.code);
    EXPECT_EQ(userValue(reply()), kCaseValue);
    EXPECT_STREQ(reply().SentData, c.text);
    EXPECT_EQ(statusWord(reply()), 0u);
}

// Tests are numbered by row; the trace above names the call.
INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandDataText, ::testing::Range<std::size_t>(0, kDataTextCaseCount));

} // namespace
} // namespace linktest
