// The forms' windows: a window reports its closing and minimising to the
// control layer instead of doing them itself.
#include "qt/qt_backend.h"
#include "qt/qt_peer.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <set>
#include <vector>

namespace kvitor::ui::qt_parts {
namespace {

// A VCL form's size is its outer frame: take off the frame and title bar
// of a classic Windows window, so the client area is what the form's
// controls were placed in.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 27;

class FormWidget;
std::set<FormWidget*>& Forms()
{
    static std::set<FormWidget*> forms;
    return forms;
}

class FormWidget : public QWidget {
public:
    explicit FormWidget(Window& w) : window_(w)
    {
        Forms().insert(this);
        setFont(FormFont());
    }
    ~FormWidget() override { Forms().erase(this); }
    Window& window() const { return window_; }
    bool placed = false;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        window_.userClose();
    }
    // Enter clicks the push button that has the focus (a widget that is no
    // dialog has no default button of its own); Esc clicks the window's
    // cancel button. A field that takes Enter itself passes it on to here.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && window_.userEscape())
            return;
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            // The window's own focus child: the one that has the focus while
            // the window is active.
            auto* button = qobject_cast<QPushButton*>(focusWidget());
            if (button && isAncestorOf(button) && button->isEnabled()) {
                button->click();
                return;
            }
        }
        QWidget::keyPressEvent(e);
    }
    // Tab goes through the controls as they are laid out, row by row from
    // the top and from the left in a row, whatever order they were made in.
    void showEvent(QShowEvent* e) override
    {
        QWidget::showEvent(e);
        std::vector<QWidget*> order;
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->focusPolicy() & Qt::TabFocus) {
                order.push_back(child);
                continue;
            }
            for (QWidget* inner : child->findChildren<QWidget*>())
                if (inner->focusPolicy() & Qt::TabFocus)
                    order.push_back(inner);
        }
        auto place = [this](QWidget* w) { return w->mapTo(this, QPoint(0, 0)); };
        std::stable_sort(order.begin(), order.end(), [&](QWidget* a, QWidget* b) {
            const QPoint pa = place(a), pb = place(b);
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        for (std::size_t i = 1; i < order.size(); ++i)
            QWidget::setTabOrder(order[i - 1], order[i]);
    }
    void changeEvent(QEvent* e) override
    {
        QWidget::changeEvent(e);
        // Reported after the event: showMinimized() shows the window again
        // once its state has changed, which would undo hiding it in the
        // minimise event.
        if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
            QTimer::singleShot(0, this, [] {
                if (TheBackend && TheBackend->application())
                    TheBackend->application()->userMinimised();
            });
    }

private:
    Window& window_;
};

class WindowPeer : public QtPeer {
public:
    explicit WindowPeer(Window& w) : QtPeer(w, new FormWidget(w)), window(w)
    {
        Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (w.borderIcons() & kSystemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (w.borderIcons() & kMinimise)
            flags |= Qt::WindowMinimizeButtonHint;
        if (w.borderIcons() & kMaximise)
            flags |= Qt::WindowMaximizeButtonHint;
        widget->setWindowFlags(flags);
        // Without a notification area the tray menu is reached by a
        // right-click in the window that owns the tray icon.
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(widget, &QWidget::customContextMenuRequested, widget, [this](const QPoint& at) {
            if (QSystemTrayIcon::isSystemTrayAvailable())
                return;
            for (Control* c : window.controls())
                if (c->kind() == Kind::TrayIcon) {
                    PopupMenu* menu = static_cast<TrayIcon*>(c)->menu();
                    if (menu && menu->peer())
                        MenuOf(*menu->peer())->popup(widget->mapToGlobal(at));
                }
        });
    }
    Window& window;

protected:
    void place() override
    {
        const Rect& r = window.bounds();
        const QSize client(std::max(0, r.width - kFrameWidth), std::max(0, r.height - kFrameHeight));
        widget->setFixedSize(client);
        if (window.centred()) {
            if (QScreen* s = QGuiApplication::primaryScreen()) {
                const QRect a = s->availableGeometry();
                widget->move(a.left() + (a.width() - r.width) / 2, a.top() + (a.height() - r.height) / 2);
            }
        } else {
            widget->move(r.left, r.top);
        }
    }
    void syncText() override { widget->setWindowTitle(Q(window.text())); }
    void syncMore(Property p) override
    {
        if ((p == Property::All || p == Property::Picture) && window.icon())
            widget->setWindowIcon(QIcon(PixmapOf(*window.icon())));
    }
};

} // namespace

std::unique_ptr<ControlPeer> MakeWindowPeer(Window& w)
{
    return std::make_unique<WindowPeer>(w);
}

void MinimiseForms()
{
    for (FormWidget* f : Forms())
        if (f->isVisible() && !(f->windowState() & Qt::WindowMinimized))
            f->showMinimized();
}

void RestoreForms()
{
    for (FormWidget* f : Forms())
        if (f->isVisible()) {
            f->setWindowState(f->windowState() & ~Qt::WindowMinimized);
            f->showNormal();
            f->raise();
            f->activateWindow();
        }
}

} // namespace kvitor::ui::qt_parts
