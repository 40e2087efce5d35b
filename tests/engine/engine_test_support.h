// Shared pieces of the engine tests: a headless host in place of kvitor's
// windows, a private temporary folder, and a clean program state.
#pragma once

#include "engine.h"
#include "engine_host.h"

#include <atomic>
#include <chrono>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvitor::test {

// What the windows would do, recorded.
class HeadlessHost : public EngineHost {
public:
    std::string dataFile;
    bool windows = false;
    bool withoutVat = false;
    bool tray = true;
    std::vector<std::string> calls; // "show", "hide", "timer on", "timer off", "dialog N"
    std::vector<OperationOutcome> finished; // the operator's operations, as told
    std::vector<JobOutcome> ended;          // the jobs, as told

    std::string dataFileText() const override { return dataFile; }
    bool windowsCodePage() const override { return windows; }
    bool pricesWithoutVat() const override { return withoutVat; }
    bool trayActive() const override { return tray; }
    void showMainWindow() override { calls.push_back("show"); }
    void hideMainWindow() override { calls.push_back("hide"); }
    void setPollingTimer(bool on) override { calls.push_back(on ? "timer on" : "timer off"); }
    void showDialog(DialogMode mode) override { calls.push_back("dialog " + std::to_string(static_cast<int>(mode))); }
    void operationFinished(const OperationOutcome& outcome) override { finished.push_back(outcome); }
    void jobEnded(const JobOutcome& outcome) override { ended.push_back(outcome); }
};

// A fresh folder of its own for every test, removed afterwards.
class TempDir {
public:
    TempDir() {
        // A name no parallel test can share: the clock, a counter and chance.
        static std::atomic<unsigned> counter{0};
        std::random_device chance;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::string name = "kvitor-engine-" +
                                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                     "-" + std::to_string(counter++) + "-" + std::to_string(chance());
            std::error_code ec;
            if (std::filesystem::create_directory(base / name, ec)) path_ = (base / name).generic_string();
        }
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Lines joined with CR LF, as a sales program writes them.
inline std::string Job(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

// The engine's clock in the tests: the pauses between repeats and between a
// waiting job's looks at the printer pass at once; a test moves it on.
inline ManualClock& TestClock() {
    static ManualClock clock;
    return clock;
}

// The engine as right after start-up with the printer answering.
inline void StartEngine(HeadlessHost& host, const TempDir& dir, const std::string& dataFileName = "out.txt") {
    Engine& engine = Engine::instance();
    engine.reset();
    engine.setClock(TestClock());
    host.dataFile = dir.file(dataFileName);
    engine.setHost(&host);
    EngineSettings settings;
    settings.dataFile = host.dataFile;
    engine.configure(settings);
    engine.setPrinterReady(true);
    // As at start-up: nothing of an earlier test's jobs is carried on.
    engine.recoverAtStartUp();
}

} // namespace kvitor::test
