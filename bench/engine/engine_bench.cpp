// A receipt of ten articles with an S line and two I lines, printed by the
// engine against fpsim at 19200 baud without processing delay. Prints the
// time of the tick that carries it out (from opening the job file until its
// file is deleted and the tick returns), divided by the wire time of every
// byte exchanged (from fpsim's event log), and the commands per receipt;
// with --fast, for FAST=1 (engine_bench [rounds] [--fast]).
#include "engine.h"
#include "fpsim_process.h"
#include "kasalink.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

using namespace kvitor;
using Clock = std::chrono::steady_clock;

namespace {

// The windows as the engine needs them: the data file's path, polling on.
class BenchHost : public EngineHost {
public:
    std::string dataFile;
    std::string dataFileText() const override { return dataFile; }
    bool windowsCodePage() const override { return false; }
    bool pricesWithoutVat() const override { return false; }
    bool trayActive() const override { return true; }
    void showMainWindow() override {}
    void hideMainWindow() override {}
    void setPollingTimer(bool) override {}
    void showDialog(DialogMode) override {}
};

// A fresh folder of the bench's own, removed afterwards.
struct BenchDir {
    std::filesystem::path path;
    BenchDir() {
        std::random_device chance;
        path = std::filesystem::temp_directory_path() / ("kvitor-bench-" + std::to_string(chance()));
        std::filesystem::create_directories(path);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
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
    int rounds = 5;
    bool fast = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--fast") fast = true;
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    fpsim::FpsimProcess printer({"--zero-time"});
    if (!printer.start()) {
        std::fprintf(stderr, "fpsim did not start: %s\n", printer.error().c_str());
        return 1;
    }
    BenchDir dir;
    BenchHost host;
    host.dataFile = (dir.path / "out.txt").string();
    Engine& engine = Engine::instance();
    EngineSettings settings;
    settings.dataFile = host.dataFile;
    settings.fastReceipts = fast;
    engine.configure(settings);
    engine.setHost(&host);
    engine.recoverAtStartUp();
    engine.setPrinterReady(true);
    SetPortDevice(1, printer.slavePath().c_str());
    engine.readTaxRates();

    double printSeconds = 0, wireSeconds = 0;
    size_t commands = 0;
    size_t mark = printer.waitForEvents(1).size();
    for (int round = 0; round < rounds; ++round) {
        WriteAll(host.dataFile, ReceiptJob(round));
        const Clock::time_point start = Clock::now();
        engine.Timer1Timer();
        printSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (std::filesystem::exists(host.dataFile)) {
            std::fprintf(stderr, "round %d: the job file was not deleted\n", round);
            return 1;
        }
        // Every reply is in before the tick returns; give the log a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<fpsim::Event> events = printer.events();
        long bytes = 0;
        for (size_t i = mark; i < events.size(); ++i) bytes += events[i].wireBytesIn + events[i].wireBytesOut;
        wireSeconds += bytes * 10.0 / 19200.0; // 8N1: ten bit times a byte
        commands += events.size() - mark;
        mark = events.size();
    }
    std::printf("engine receipt (10 articles, S line, 2 I lines), %d rounds at 19200 baud%s\n", rounds,
                fast ? ", FAST=1" : "");
    std::printf("  print time      %.3f s per receipt\n", printSeconds / rounds);
    std::printf("  wire time       %.3f s per receipt\n", wireSeconds / rounds);
    std::printf("  ratio           %.3f (goal 1.15 or less)\n", printSeconds / wireSeconds);
    std::printf("  commands        %.1f per receipt\n", static_cast<double>(commands) / rounds);
    SetPortDevice(1, nullptr);
    return 0;
}
