// A profile file of our own that reads and writes "kvitor.ini" the way the
// Windows profile functions do (see ui::ProfileFile), for the platforms that
// lack them. Plain bytes: a value such as c:\out.txt keeps its backslash and
// texts in any code page pass unchanged.
#pragma once

#include "controls/platform.h"

namespace kvitor::ui {

class IniProfileFile : public ProfileFile {
public:
    explicit IniProfileFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const override { return path_; }
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& fallback) override;
    bool writeString(const std::string& section, const std::string& key, const std::string& value) override;

private:
    std::string path_;
};

} // namespace kvitor::ui
