// Small helpers of the shell's tests: a temporary folder of the test's own
// and whole-file reads and writes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace shelltest {

class TempDir {
public:
    TempDir()
    {
        // A fresh folder of the test's own under the system's temp folder.
        std::error_code ec;
        const auto base = std::filesystem::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = base / ("kvitor-shell-" + std::to_string(random()) + std::to_string(attempt));
            if (std::filesystem::create_directory(candidate, ec))
                path_ = candidate.generic_string();
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty() && !std::getenv("KVITOR_KEEP_TEST_DIR"))
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace shelltest
