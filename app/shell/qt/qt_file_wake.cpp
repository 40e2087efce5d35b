/*
 * Calls a function when a given file has been completely written, by watching its folder through
 * inotify. Watching the folder rather than the file means the file need not exist yet and may be
 * replaced by a rename. The constructor opens the descriptor and tries the first watch; the
 * notifier then calls readEvents() from the event loop, which filters the events by name. If the
 * watch fails or is lost, wd is -1 and the owner has to call rearm() from time to time.
 */
#include "qt/qt_file_wake.h"

#include <QSocketNotifier>

#include <filesystem>

#if __has_include(<sys/inotify.h>)
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#define KVITOR_HAS_INOTIFY 1
#endif

namespace kvitor::ui::qt_parts {

#ifdef KVITOR_HAS_INOTIFY

struct FileWake::Watch {
    std::string folder;
    std::string name;
    std::function<void()> wake;
    int fd = -1;
    int wd = -1;
    std::unique_ptr<QSocketNotifier> notifier;

    void add()
    {
        // Renamed into place, or written in place and closed: a file merely
        // created may still be half written.
        wd = inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
    }

    void readEvents()
    {
        // Room for at least 16 events with the longest names; the alignment is needed because the
        // bytes are read as inotify_event structures.
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        bool ours = false;
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break; // EAGAIN: everything read
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events vary in length: the header is followed by e->len bytes of name, padding
                // included.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW)
                    ours = true; // events were lost: one of them may have been ours
                if (e->mask & IN_IGNORED)
                    wd = -1; // the folder went away; rearm() tries again
                else if (e->len > 0 && name == e->name)
                    ours = true;
            }
        }
        // Called after the queue is drained, so a burst of events wakes once.
        if (ours && wake)
            wake();
    }
};

FileWake::FileWake(const std::string& path, std::function<void()> wake) : watch_(std::make_unique<Watch>())
{
    // The bytes are taken as UTF-8 whatever the locale. A bare "a.txt" gives the folder "." and
    // the name "a.txt"; a path ending in "/" has no name and is not watched.
    const std::filesystem::path p(std::u8string(path.begin(), path.end()));
    watch_->folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    watch_->name = p.filename().string();
    watch_->wake = std::move(wake);
    if (watch_->name.empty())
        return;
    watch_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_->fd < 0)
        return;
    watch_->add();
    // Made even when add() failed, so a later rearm() only has to add the watch.
    watch_->notifier = std::make_unique<QSocketNotifier>(watch_->fd, QSocketNotifier::Read);
    Watch* w = watch_.get();
    QObject::connect(watch_->notifier.get(), &QSocketNotifier::activated, watch_->notifier.get(),
                     [w] { w->readEvents(); });
}

FileWake::~FileWake()
{
    // The notifier must go before the descriptor it listens on is closed.
    watch_->notifier.reset();
    if (watch_->fd >= 0)
        close(watch_->fd);
}

bool FileWake::armed() const
{
    return watch_->wd >= 0;
}

void FileWake::rearm()
{
    if (watch_->fd >= 0 && watch_->wd < 0)
        watch_->add();
}

#else

struct FileWake::Watch {};
FileWake::FileWake(const std::string&, std::function<void()>) : watch_(std::make_unique<Watch>()) {}
FileWake::~FileWake() = default;
bool FileWake::armed() const
{
    // Because of this, the timer's peer does not call rearm() here.
    return true; // nothing to arm: the timer keeps its intervals
}
void FileWake::rearm() {}

#endif

} // namespace kvitor::ui::qt_parts
