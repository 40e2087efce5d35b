// A timer runs as a SetTimer of the application window, which hands the
// WM_TIMER to the peer by its id; its wake file is watched by a FileWake.
#pragma once

#include "backend_win32.h"
#include "file_wake_win32.h"

#include <windows.h>

#include <memory>

namespace kvitor::win32 {

class TimerPeer final : public ui::ControlPeer {
public:
    TimerPeer(BackendWin32& b, ui::Timer& timer) : backend_(b), timer_(timer), id_(b.addTimer(this)) {}
    ~TimerPeer() override
    {
        KillTimer(backend_.applicationWindow(), id_);
        backend_.removeTimer(id_);
    }
    void sync(ui::Property p) override
    {
        if (p == ui::Property::All || p == ui::Property::WakeFile) {
            wake_.reset();
            if (!timer_.wakeFile().empty())
                wake_ = std::make_unique<FileWake>(backend_, timer_.wakeFile(), [this] { timer_.fire(); });
        }
        if (p != ui::Property::All && p != ui::Property::Active && p != ui::Property::Interval)
            return;
        // Switching a timer on or changing its interval starts a full interval.
        KillTimer(backend_.applicationWindow(), id_);
        if (timer_.enabled() && timer_.interval() > 0)
            SetTimer(backend_.applicationWindow(), id_, static_cast<UINT>(timer_.interval()), nullptr);
    }
    void elapsed()
    {
        if (!timer_.enabled()) {
            KillTimer(backend_.applicationWindow(), id_);
            return;
        }
        // A folder that was missing or went away is watched again once it is there.
        if (wake_ && !wake_->armed())
            wake_->rearm();
        timer_.fire();
    }

private:
    BackendWin32& backend_;
    ui::Timer& timer_;
    UINT id_;
    std::unique_ptr<FileWake> wake_;
};

} // namespace kvitor::win32
