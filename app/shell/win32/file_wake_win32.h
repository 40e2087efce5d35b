// The wake of a timer by its wake file (see ui::Timer) on Windows: an
// overlapped ReadDirectoryChangesW on the file's folder, whose event the
// message loop waits on beside the window messages
// (MsgWaitForMultipleObjectsEx, BackendWin32::addWait).
#pragma once

#include "backend_win32.h"

#include <windows.h>

#include <functional>
#include <string>

namespace kvitor::win32 {

class FileWake {
public:
    // wake runs in the message loop when a file named like `path` is added
    // to its folder, renamed into it or written there (Windows tells no
    // closing); changes read together wake once.
    FileWake(BackendWin32& backend, const std::string& path, std::function<void()> wake);
    ~FileWake();
    FileWake(const FileWake&) = delete;
    FileWake& operator=(const FileWake&) = delete;

    // False while the folder is not watched (missing, or the watch failed);
    // rearm() tries again.
    bool armed() const { return armed_; }
    void rearm();

private:
    void open();
    void close();
    bool ask();      // the next ReadDirectoryChangesW
    void changed();  // its event is set
    bool ours(DWORD bytes) const;

    BackendWin32& backend_;
    std::wstring folder_;
    std::wstring name_;
    std::function<void()> wake_;
    HANDLE dir_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    OVERLAPPED overlapped_{};
    alignas(DWORD) BYTE buffer_[8192];
    bool armed_ = false;
    bool pending_ = false; // a request is out: its buffer is the system's
};

} // namespace kvitor::win32
