// The time from POST /jobs to its answer for a receipt of 10 articles (an S
// line, two payments), against the real kvitor and fpsim at 19200 baud with
// the printer's working times, set beside the receipt's wire time (its
// requests' and replies' bytes, ten bit times each) and beside the wire time
// plus the printer's own working time (fpsim's processing_ms).
//
//   http_receipt_bench [--rounds N]
#include "kvitor_app.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    fpsim::FpsimProcess printer;
    if (!printer.start()) {
        std::fprintf(stderr, "fpsim did not start: %s\n", printer.error().c_str());
        return 1;
    }
    httptest::KvitorApp app(printer);
    if (!app.start()) {
        std::fprintf(stderr, "kvitor did not start: %s\n", app.output().c_str());
        return 1;
    }
    double answerSeconds = 0, wireSeconds = 0, workSeconds = 0;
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
            return 1;
        }
        const auto events = printer.events();
        long bytes = 0;
        double work = 0;
        for (std::size_t i = mark; i < events.size(); ++i) {
            bytes += events[i].wireBytesIn + events[i].wireBytesOut;
            auto it = events[i].values.find("processing_ms");
            if (it != events[i].values.end())
                work += std::atof(it->second.c_str()) / 1000.0;
        }
        answerSeconds += seconds;
        wireSeconds += bytes * 10.0 / 19200.0; // 8N1: ten bit times a byte
        workSeconds += work;
    }
    std::printf("HTTP receipt (10 articles, S line, 2 I lines), %d rounds at 19200 baud\n", rounds);
    std::printf("  request to answer   %.3f s a receipt\n", answerSeconds / rounds);
    std::printf("  wire time           %.3f s a receipt\n", wireSeconds / rounds);
    std::printf("  printer working     %.3f s a receipt\n", workSeconds / rounds);
    std::printf("  answer / wire              %.2f\n", answerSeconds / wireSeconds);
    std::printf("  answer / (wire + working)  %.2f\n", answerSeconds / (wireSeconds + workSeconds));
    return 0;
}
