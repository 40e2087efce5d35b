#include "file_wake_win32.h"

#include "wide_text.h"

namespace kvitor::win32 {

namespace {

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

} // namespace

FileWake::FileWake(BackendWin32& backend, const std::string& path, std::function<void()> wake)
    : backend_(backend), wake_(std::move(wake))
{
    const std::wstring wide = Widen(path);
    const std::size_t slash = wide.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        folder_ = L".";
        name_ = wide;
    } else {
        folder_ = wide.substr(0, slash + 1); // "c:\" stays the root, not the drive's current folder
        name_ = wide.substr(slash + 1);
    }
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    open();
}

FileWake::~FileWake()
{
    close();
    if (event_)
        CloseHandle(event_);
}

void FileWake::rearm()
{
    if (!armed_)
        open();
}

void FileWake::open()
{
    if (name_.empty() || !event_)
        return;
    dir_ = CreateFileW(folder_.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (dir_ == INVALID_HANDLE_VALUE)
        return;
    if (!ask()) {
        close();
        return;
    }
    armed_ = true;
    backend_.addWait(event_, [this] { changed(); });
}

void FileWake::close()
{
    if (armed_)
        backend_.removeWait(event_);
    armed_ = false;
    if (dir_ != INVALID_HANDLE_VALUE) {
        if (pending_) {
            CancelIo(dir_);
            // The cancelled request must end before its buffer goes.
            DWORD bytes = 0;
            GetOverlappedResult(dir_, &overlapped_, &bytes, TRUE);
            pending_ = false;
        }
        CloseHandle(dir_);
        dir_ = INVALID_HANDLE_VALUE;
    }
}

bool FileWake::ask()
{
    ResetEvent(event_);
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    pending_ = ReadDirectoryChangesW(dir_, buffer_, sizeof buffer_, FALSE, kChanges, nullptr, &overlapped_, nullptr) != 0;
    return pending_;
}

bool FileWake::ours(DWORD bytes) const
{
    if (bytes == 0)
        return true; // more changes than the buffer held: one of them may have been ours
    for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
        const auto* n = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
        const bool arrived = n->Action == FILE_ACTION_ADDED || n->Action == FILE_ACTION_MODIFIED ||
                             n->Action == FILE_ACTION_RENAMED_NEW_NAME;
        const int length = static_cast<int>(n->FileNameLength / sizeof(WCHAR));
        if (arrived && CompareStringOrdinal(n->FileName, length, name_.c_str(), static_cast<int>(name_.size()),
                                            TRUE) == CSTR_EQUAL)
            return true;
        if (n->NextEntryOffset == 0)
            break;
        at += n->NextEntryOffset;
    }
    return false;
}

void FileWake::changed()
{
    DWORD bytes = 0;
    if (!GetOverlappedResult(dir_, &overlapped_, &bytes, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE)
            return; // not done after all
        pending_ = false;
        // More changes than the system kept: one may have been ours.
        // Any other failure (the folder went away): the timer's next
        // interval tries to watch again.
        if (GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
            close();
            return;
        }
        bytes = 0;
    }
    pending_ = false;
    const bool wake = ours(bytes);
    // Asked again before the tick runs, so that changes during a job are kept for after it.
    if (!ask()) {
        close();
        return; // the timer's next interval tries to watch again
    }
    if (wake && wake_)
        wake_();
}

} // namespace kvitor::win32
