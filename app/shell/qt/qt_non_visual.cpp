// The non-visual parts: the popup menu, the tray icon and the timers. They
// have no widget of their own.
#include "app_log.h"
#include "qt/qt_file_wake.h"
#include "qt/qt_peer.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace kvitor::ui::qt_parts {
namespace {

class MenuPeer : public ControlPeer {
public:
    explicit MenuPeer(PopupMenu& m) : menu(m) { qmenu.setFont(FormFont()); }
    void sync(Property p) override
    {
        if (p != Property::All && p != Property::Items)
            return;
        // Clearing deletes the old actions together with their connections, so the index each new
        // action captures matches the current list of items.
        qmenu.clear();
        for (std::size_t i = 0; i < menu.items().size(); ++i) {
            QAction* a = qmenu.addAction(Q(menu.items()[i].caption));
            QObject::connect(a, &QAction::triggered, &qmenu, [this, i] { menu.userChoose(i); });
        }
    }
    PopupMenu& menu;
    QMenu qmenu;
};

// Shows the icon as soon as a notification area exists. sync() copies the control's state, and
// tryShow() either shows the icon or starts a timer that calls it again every 2 seconds until it
// succeeds or the control is made inactive.
class TrayPeer : public ControlPeer {
public:
    explicit TrayPeer(TrayIcon& t) : tray(t)
    {
        retry.setInterval(2000);
        QObject::connect(&retry, &QTimer::timeout, &icon, [this] { tryShow(); });
    }
    void sync(Property p) override
    {
        // Picture and tooltip come before the Active step, so on a full sync the icon already has
        // both when it is shown.
        if (p == Property::All || p == Property::Picture) {
            if (tray.icon())
                icon.setIcon(QIcon(PixmapOf(*tray.icon())));
        }
        if (p == Property::All || p == Property::Text)
            icon.setToolTip(Q(tray.text()));
        // A message that comes while the icon is hidden is dropped, not kept for later; a full
        // sync does not show one either. 10000 is the display time in milliseconds.
        if (p == Property::Message && icon.isVisible())
            icon.showMessage(Q(tray.messageTitle()), Q(tray.messageText()), QSystemTrayIcon::Warning, 10000);
        if (p == Property::All || p == Property::Active) {
            if (tray.active()) {
                tryShow();
            } else {
                retry.stop();
                icon.hide();
            }
        }
    }
    void tryShow()
    {
        // The menu's peer may be created after this one, so the link is tried again on each call
        // until it is made. The icon does not take ownership of the menu.
        if (tray.menu() && tray.menu()->peer() && !icon.contextMenu())
            icon.setContextMenu(MenuOf(*tray.menu()->peer()));
        if (!tray.active())
            return;
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            retry.stop();
            icon.show();
            return;
        }
        // The running timer doubles as the mark that the message has been logged.
        if (!retry.isActive()) {
            // Said once per activation; the program goes on without the icon.
            Log("in the tray; no notification area yet, the icon appears when one does");
            retry.start();
        }
    }
    TrayIcon& tray;
    QSystemTrayIcon icon;
    QTimer retry;
};

class TimerPeer : public ControlPeer {
public:
    explicit TimerPeer(Timer& t) : timer(t)
    {
        // Rearming comes before fire(), so the folder is already being watched, if it is there,
        // while the tick's work runs.
        QObject::connect(&qtimer, &QTimer::timeout, &qtimer, [this] {
            // A folder that was missing or went away is watched again once it is there.
            if (wake && !wake->armed())
                wake->rearm();
            timer.fire();
        });
    }
    void sync(Property p) override
    {
        if (p == Property::All || p == Property::WakeFile) {
            // The old watch is dropped first; an empty name leaves the timer with its interval
            // alone.
            wake.reset();
            if (!timer.wakeFile().empty())
                wake = std::make_unique<FileWake>(timer.wakeFile(), [this] { timer.fire(); });
        }
        if (p == Property::All || p == Property::Interval)
            qtimer.setInterval(timer.interval());
        if (p == Property::All || p == Property::Active || p == Property::Interval) {
            // A timer already running is not started again, since start() would begin its current
            // interval anew.
            if (timer.enabled() && !qtimer.isActive())
                qtimer.start();
            else if (!timer.enabled())
                qtimer.stop();
        }
    }
    Timer& timer;
    QTimer qtimer;
    std::unique_ptr<FileWake> wake;
};

} // namespace

std::unique_ptr<ControlPeer> MakeMenuPeer(PopupMenu& m)
{
    return std::make_unique<MenuPeer>(m);
}

std::unique_ptr<ControlPeer> MakeTrayPeer(TrayIcon& t)
{
    return std::make_unique<TrayPeer>(t);
}

std::unique_ptr<ControlPeer> MakeTimerPeer(Timer& t)
{
    return std::make_unique<TimerPeer>(t);
}

// The cast is unchecked, so the peer must come from MakeMenuPeer(). The menu belongs to that peer
// and is gone when the peer is destroyed.
QMenu* MenuOf(ControlPeer& menuPeer)
{
    return &static_cast<MenuPeer&>(menuPeer).qmenu;
}

} // namespace kvitor::ui::qt_parts
