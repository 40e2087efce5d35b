// Paths of the program are UTF-8 texts; std::filesystem turns them into the
// system's own form (wide characters on Windows).
#pragma once

#include <filesystem>
#include <string>

namespace kvitor {

// A text that is not UTF-8 after all (Windows refuses to convert it) gives an
// empty path, under which no job file is ever found.
inline std::filesystem::path PathFromText(const std::string& text) {
    try {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    } catch (...) {
        return {};
    }
}

} // namespace kvitor
