// The wake of a timer by its wake file (see ui::Timer), for the Qt backend:
// on Linux an inotify watch of the file's folder, read through a
// QSocketNotifier in Qt's event loop; elsewhere nothing (the timer only
// keeps its intervals).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kvitor::ui::qt_parts {

class FileWake {
public:
    // wake runs in the event loop when a file named like `path` is renamed
    // into its folder or closed after writing there; several such events
    // read together wake once.
    FileWake(const std::string& path, std::function<void()> wake);
    ~FileWake();
    FileWake(const FileWake&) = delete;
    FileWake& operator=(const FileWake&) = delete;

    // False while the folder is not watched (missing, or its watch was
    // lost); rearm() tries again.
    bool armed() const;
    void rearm();

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

} // namespace kvitor::ui::qt_parts
