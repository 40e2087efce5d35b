// Replays every committed input of one fuzz target: its seeds and every input
// that once broke it. Built in every configuration, so a crash found by the
// fuzzer stays a test once its input is saved under regressions/<target>/.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsUnder(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    return files;
}

void replayAll(const fs::path& dir) {
    for (const auto& file : inputsUnder(dir)) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A copy of exactly the input's size, so that the sanitizers see a read past its end.
        std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    }
}

const fs::path kRoot = KVITOR_FUZZ_DIR;

TEST(FuzzReplay, SeedInputsPass) {
    const auto seeds = inputsUnder(kRoot / "corpus" / KVITOR_FUZZ_TARGET);
    EXPECT_FALSE(seeds.empty()) << "no seed inputs committed for " << KVITOR_FUZZ_TARGET;
    replayAll(kRoot / "corpus" / KVITOR_FUZZ_TARGET);
}

TEST(FuzzReplay, InputsThatOnceBrokeItPass) {
    replayAll(kRoot / "regressions" / KVITOR_FUZZ_TARGET);
}

} // namespace
