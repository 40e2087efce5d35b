#include "qt/qt_service.h"

#include "app_log.h"
#include "qt/qt_peer.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kvitor::ui {
namespace {

// A line of the main window that the log carries: its text each time it
// changes, while it is shown.
class LoggedLine : public ControlPeer {
public:
    LoggedLine(Control& c, std::string words, std::function<void(const std::string&)>* tell = nullptr)
        : control(c), prefix(std::move(words)), told(tell)
    {
    }
    void sync(Property p) override
    {
        if ((p != Property::All && p != Property::Text && p != Property::Visible) || posted)
            return;
        // Said from the event loop, so that a line set and set again within
        // one step (the start-up's settings) is said once, as it ends up.
        posted = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] {
            posted = false;
            const std::string text = control.visible() ? control.text() : std::string();
            if (text == said)
                return;
            said = text;
            if (text.empty())
                return;
            Log(prefix + text);
            if (told && *told)
                (*told)(text);
        }, Qt::QueuedConnection);
    }
    Control& control;
    std::string prefix;
    std::function<void(const std::string&)>* told;
    std::string said;
    bool posted = false;
};

// A dialog: nobody is there to answer it.
class UnansweredDialog : public ControlPeer {
public:
    explicit UnansweredDialog(Window& w) : window(w) {}
    void sync(Property p) override
    {
        if ((p != Property::All && p != Property::Visible) || !window.visible() || posted)
            return;
        // Answered from the event loop, once the code that opened it is done.
        posted = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] {
            posted = false;
            if (!window.visible() || !window.cancelButton())
                return;
            std::string asked;
            for (Control* c : window.controls())
                if (c->kind() == Kind::Label && c->visible() && !c->text().empty())
                    asked += (asked.empty() ? "" : " ") + c->text();
            Log("«" + window.text() + "» " + asked + ": nobody answers in the service, answered «" +
                window.cancelButton()->text() + "» (ZUNATTENDED=1 runs a job's Z report without the dialog)");
            window.cancelButton()->userClick();
        }, Qt::QueuedConnection);
    }
    Window& window;
    bool posted = false;
};

} // namespace

std::unique_ptr<ControlPeer> QtServiceBackend::createPeer(Control& c)
{
    if (c.kind() == Kind::Timer)
        return qt_parts::MakeTimerPeer(static_cast<Timer&>(c));
    if (c.kind() == Kind::Window && static_cast<Window&>(c).cancelButton())
        return std::make_unique<UnansweredDialog>(static_cast<Window&>(c));
    // The main window's status line, the cause under it, the latest event.
    if (c.kind() == Kind::Label && c.window() && c.window()->name() == "Form1") {
        if (c.name() == "Label4")
            return std::make_unique<LoggedLine>(c, "status: ", &onStatus);
        if (c.name() == "Label5")
            return std::make_unique<LoggedLine>(c, "no link: ");
        if (c.name() == "Label6")
            return std::make_unique<LoggedLine>(c, "");
    }
    return nullptr;
}

int QtServiceBackend::runMessageLoop(Application&)
{
    return QCoreApplication::exec();
}

void QtServiceBackend::terminate(Application&)
{
    QCoreApplication::quit();
}

void QtServiceBackend::showError(Application&, const std::string& message)
{
    Log(message);
}

void QtServiceBackend::postToGuiThread(std::function<void()> task)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

} // namespace kvitor::ui
