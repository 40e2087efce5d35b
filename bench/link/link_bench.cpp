// A receipt's worth of commands against a printer that paces its bytes like
// a 19200 baud line (10 bits a byte) and answers at once. Prints the time
// the series took divided by the time its bytes need on the wire, both
// ways: 1.00 would be a link that adds nothing to the line.
#include <chrono>
#include <cstdio>
#include <string>

#include "kasalink.h"
#include "pty_responder.h"

namespace {

int gReplies = 0;
void KASALINK_CALL countReply(CmdReply*) {
    ++gReplies;
}

constexpr std::chrono::microseconds kByteTime{521}; // 10 bits at 19200 baud

int runSeries() {
    int r = 0;
    r |= GetStatus(nullptr, countReply, 0, 0);
    r |= GetArticleInfo(nullptr, countReply, 0, 15);
    r |= ProgrammingArticle(nullptr, countReply, 0, 0xC0, 15, 1, 12.5, "0000", "Bread");
    r |= GetArticleInfo(nullptr, countReply, 0, 16);
    r |= ProgrammingArticle(nullptr, countReply, 0, 0xC1, 16, 2, 3.2, "0000", "Milk");
    r |= OpenFiscalReceipt(nullptr, countReply, 0, 1, "0000", 1, -1);
    r |= SaleArticleAndDisplay(nullptr, countReply, 0, -1, 15, 2, 0, 0);
    r |= SaleArticleAndDisplay(nullptr, countReply, 0, -1, 16, 1.5, -10, 0);
    r |= GetStatus(nullptr, countReply, 0, 0);
    r |= SubTotal(nullptr, countReply, 0, 1, 1, 0, 0);
    r |= Total(nullptr, countReply, 0, "", 'C', 10);
    r |= Total(nullptr, countReply, 0, "", 'P', 20);
    r |= CloseFiscalReceipt(nullptr, countReply, 0);
    r |= GetStatus(nullptr, countReply, 0, 0);
    r |= GetFiscalClosureStatus(nullptr, countReply, 0, 1);
    r |= DisplayTextUL(nullptr, countReply, 0, "THANK YOU");
    r |= DisplayTextLL(nullptr, countReply, 0, "TOTAL 30.00");
    r |= GetLastReceipt(nullptr, countReply, 0);
    r |= OpenDrawer(nullptr, countReply, 0, 1);
    r |= GetStatus(nullptr, countReply, 0, 0);
    return r;
}

} // namespace

int main() {
    ptytest::PtyPair pty;
    ptytest::ScriptedResponder printer(pty.master(), [](const ptytest::Request& request) {
        // Replies of typical length: some data for questions, none for actions.
        const std::string data = request.cmd() == 0x4C ? "0,2,3000,3000" : request.cmd() == 0x71 ? "0001234" : "P";
        return ptytest::Answer{ptytest::replyFrame(request.seq(), request.cmd(), data), {}, {}};
    });
    printer.setLineTime(kByteTime);
    if (SetPortDevice(1, pty.slavePath().c_str()) != 0 || InitFPport(1, 19200) < 0) {
        std::fprintf(stderr, "link_bench: the pseudo-terminal did not open\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const int result = runSeries();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    CloseFPport();

    const std::size_t wireBytes = printer.bytesRead() + printer.bytesWritten();
    const double wire = static_cast<double>(wireBytes) * std::chrono::duration<double>(kByteTime).count();
    const double took = std::chrono::duration<double>(elapsed).count();
    std::printf("link_bench: %d commands, %d replies, %zu bytes on the wire (%zu out, %zu back)\n",
                20, gReplies, wireBytes, printer.bytesRead(), printer.bytesWritten());
    std::printf("link_bench: %.3f s taken, %.3f s wire time at 19200 baud\n", took, wire);
    std::printf("link_bench: ratio %.3f (goal 1.10 or less)\n", took / wire);
    return result == 0 && gReplies == 20 ? 0 : 1;
}
