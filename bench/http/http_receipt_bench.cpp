// The time from POST /jobs to its answer for a receipt of 10 articles (an S
// line, two payments), against the real kvitor and fpsim at 19200 baud, set
// beside the receipt's wire time (its requests' and replies' bytes, ten bit
// times each): once with a printer that works in no time (as engine_bench
// measures the job file's receipt), once with its working times (fpsim's
// processing_ms), set beside wire plus working time.
//
//   http_receipt_bench [--rounds N]
#include "kvitor_app.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace {

struct Figures {
    double answer = 0, wire = 0, work = 0;
};

// Rounds of the receipt against a fresh fpsim with these options; false when
// a round did not print.
bool Measure(int rounds, const std::vector<std::string>& options, Figures& f)
{
    fpsim::FpsimProcess printer(options);
    if (!printer.start()) {
        std::fprintf(stderr, "fpsim did not start: %s\n", printer.error().c_str());
        return false;
    }
    httptest::KvitorApp app(printer);
    if (!app.start()) {
        std::fprintf(stderr, "kvitor did not start: %s\n", app.output().c_str());
        return false;
    }
    for (int round = 0; round < rounds; ++round) {
        nlohmann::json lines = nlohmann::json::array();
        for (int a = 1; a <= 10; ++a)
            lines.push_back(std::string("G;") + (a % 2 ? "А" : "Б") + ";АРТИКУЛ " + std::to_string(a) + ";" +
                            std::to_string(a) + ";" + std::to_string(a) + ".25;0;0;" + std::to_string(800 + a));
        lines.push_back("S;1;0;0;0");
        lines.push_back("I;КАРТКА;N;20.00;");
        lines.push_back("I;ГОТІВКА;P;0;");
        const std::size_t mark = printer.events().size();
        const auto start = std::chrono::steady_clock::now();
        const httptest::Reply r = app.postJson("bench-" + std::to_string(round), nlohmann::json{{"lines", lines}}.dump());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.status != 200 || r.body.find("\"carried_out\": true") == std::string::npos) {
            std::fprintf(stderr, "round %d: %d %s\n", round, r.status, r.body.c_str());
            return false;
        }
        const auto events = printer.events();
        long bytes = 0;
        for (std::size_t i = mark; i < events.size(); ++i) {
            bytes += events[i].wireBytesIn + events[i].wireBytesOut;
            auto it = events[i].values.find("processing_ms");
            if (it != events[i].values.end())
                f.work += std::atof(it->second.c_str()) / 1000.0;
        }
        f.answer += seconds;
        f.wire += bytes * 10.0 / 19200.0; // 8N1: ten bit times a byte
    }
    f.answer /= rounds, f.wire /= rounds, f.work /= rounds;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    Figures quick, working;
    if (!Measure(rounds, {"--zero-time"}, quick) || !Measure(rounds, {}, working))
        return 1;
    std::printf("HTTP receipt (10 articles, S line, 2 I lines), %d rounds at 19200 baud\n", rounds);
    std::printf("  printer without working time: answer %.3f s, wire %.3f s, answer / wire %.2f\n", quick.answer,
                quick.wire, quick.answer / quick.wire);
    std::printf("  printer with working time:    answer %.3f s, wire %.3f s, working %.3f s, "
                "answer / (wire + working) %.2f\n",
                working.answer, working.wire, working.work, working.answer / (working.wire + working.work));
    return 0;
}
