// A receipt of ten articles with an S line and two I lines, printed by the
// engine against fpsim at 19200 baud without processing delay. Prints the
// time from opening the job file to deleting it, divided by the wire time of
// every byte exchanged (from fpsim's event log), and the commands per receipt.
#include "engine.h"
#include "engine_seams.h"
#include "engine_test_support.h"
#include "fpsim_process.h"
#include "kasalink.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

using namespace kvitor;
using Clock = std::chrono::steady_clock;

namespace {

Clock::time_point g_deleted;

bool TimedRemoval(const std::string& path) {
    const bool gone = RemoveJobFileFromDisk(path);
    g_deleted = Clock::now();
    return gone;
}

// Code page 1125, "Код Windows" off: А is 0x80, Б 0x81; names in Latin letters.
std::string ReceiptJob(int round) {
    std::string job;
    for (int i = 1; i <= 10; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "G;%c;ARTICLE %02d;%d;%d.%02d;0;0;%d\r\n", i % 2 ? '\x80' : '\x81', i,
                      1 + i % 3, 2 + i, (round * 7 + i) % 100, 100 + i);
        job += line;
    }
    job += "S;1;0;-2;0\r\nI;CARD;D;10.00;\r\nI;CASH;P;;\r\n";
    return job;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    fpsim::FpsimProcess printer({"--zero-time"});
    if (!printer.start()) {
        std::fprintf(stderr, "fpsim did not start: %s\n", printer.error().c_str());
        return 1;
    }
    test::TempDir dir;
    test::HeadlessHost host;
    test::StartEngine(host, dir);
    SetPortDevice(1, printer.slavePath().c_str());
    InitFPport(1, 19200);
    GetCurrentTaxRates(nullptr, PrinterReply, 0);
    CloseFPport();
    RemoveJobFile = TimedRemoval;

    double printSeconds = 0, wireSeconds = 0;
    size_t commands = 0;
    size_t mark = printer.waitForEvents(1).size();
    for (int round = 0; round < rounds; ++round) {
        test::WriteAll(host.dataFile, ReceiptJob(round));
        const Clock::time_point start = Clock::now();
        Timer1Timer();
        printSeconds += std::chrono::duration<double>(g_deleted - start).count();
        // Every reply is in before the tick returns; give the log a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<fpsim::Event> events = printer.events();
        long bytes = 0;
        for (size_t i = mark; i < events.size(); ++i) bytes += events[i].wireBytesIn + events[i].wireBytesOut;
        wireSeconds += bytes * 10.0 / 19200.0; // 8N1: ten bit times a byte
        commands += events.size() - mark;
        mark = events.size();
    }
    std::printf("engine receipt (10 articles, S line, 2 I lines), %d rounds at 19200 baud\n", rounds);
    std::printf("  print time      %.3f s per receipt\n", printSeconds / rounds);
    std::printf("  wire time       %.3f s per receipt\n", wireSeconds / rounds);
    std::printf("  ratio           %.3f (goal 1.15 or less)\n", printSeconds / wireSeconds);
    std::printf("  commands        %.1f per receipt\n", static_cast<double>(commands) / rounds);
    SetPortDevice(1, nullptr);
    return 0;
}
