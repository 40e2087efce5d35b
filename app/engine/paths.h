// Paths of the program are UTF-8 texts; std::filesystem turns them into the
// system's own form (wide characters on Windows).
#pragma once

#include <filesystem>
#include <string>

namespace kvitor {

inline std::filesystem::path PathFromText(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace kvitor
