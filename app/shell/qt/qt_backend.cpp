// QtBackend itself: the peer for each kind of control, the file dialog and
// the application's minimising, message loop and error messages.
#include "qt/qt_backend.h"
#include "qt/qt_peer.h"

#include "app_log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSystemTrayIcon>
#include <QMessageBox>
#include <QMetaObject>

#include <cstdio>

namespace kvitor::ui {
using namespace qt_parts;

QtBackend::QtBackend()
{
    TheBackend = this;
}

QtBackend::~QtBackend()
{
    if (TheBackend == this)
        TheBackend = nullptr;
}

QWidget* QtBackend::widgetOf(const Window& window)
{
    return window.peer() ? static_cast<QtPeer*>(window.peer())->widget : nullptr;
}

QMenu* QtBackend::menuOf(const PopupMenu& menu)
{
    return menu.peer() ? MenuOf(*menu.peer()) : nullptr;
}

std::unique_ptr<ControlPeer> QtBackend::createPeer(Control& c)
{
    switch (c.kind()) {
    case Kind::Window:
        return MakeWindowPeer(static_cast<Window&>(c));
    case Kind::Label:
        return MakeLabelPeer(static_cast<Label&>(c));
    case Kind::Edit:
        return MakeEditPeer(static_cast<Edit&>(c));
    case Kind::MaskedEdit:
        return MakeMaskedEditPeer(static_cast<MaskedEdit&>(c));
    case Kind::ComboBox:
        return MakeComboPeer(static_cast<ComboBox&>(c));
    case Kind::Button:
        return MakeButtonPeer(static_cast<Button&>(c));
    case Kind::CheckBox:
        return MakeCheckPeer(static_cast<CheckBox&>(c));
    case Kind::RadioButton:
        return MakeRadioPeer(static_cast<RadioButton&>(c));
    case Kind::DateEdit:
        return MakeDatePeer(static_cast<DateEdit&>(c));
    case Kind::CalcEdit:
        return MakeCalcEditPeer(static_cast<CalcEdit&>(c));
    case Kind::AnalogueClock:
        return MakeClockPeer(static_cast<AnalogueClock&>(c));
    case Kind::Bevel:
        return MakeBevelPeer(static_cast<Bevel&>(c));
    case Kind::Image:
        return MakeImagePeer(static_cast<Image&>(c));
    case Kind::PopupMenu:
        return MakeMenuPeer(static_cast<PopupMenu&>(c));
    case Kind::TrayIcon:
        return MakeTrayPeer(static_cast<TrayIcon&>(c));
    case Kind::Timer:
        return MakeTimerPeer(static_cast<Timer&>(c));
    case Kind::FileOpenDialog:
        return nullptr;
    }
    return nullptr;
}

std::optional<std::string> QtBackend::runFileOpenDialog(const FileOpenDialog& dialog)
{
    const QString start = StartOfFileDialog(Q(dialog.initialDir), Q(dialog.fileName));
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QString(), start);
    if (chosen.isEmpty())
        return std::nullopt;
    return S(chosen);
}

QString QtBackend::StartOfFileDialog(const QString& initialDir, const QString& fileName)
{
    // The proposed name may be a whole path, written with "\\" or "/": its
    // folder is where the dialog opens, when that folder exists; otherwise
    // the dialog's own folder, otherwise the current one.
    const qsizetype cut = std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    const QString folder = cut >= 0 ? fileName.left(cut + 1) : QString();
    const QString name = fileName.mid(cut + 1);
    QString dir = folder;
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QFileInfo(initialDir).isDir() ? initialDir : QDir::currentPath();
    if (!dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
        dir += QLatin1Char('/');
    return dir + name;
}

bool QtBackend::hasNotificationArea()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtBackend::setApplicationTitle(Application& app)
{
    app_ = &app;
    // The program's name, once: the taskbar on Linux shows the windows'
    // titles, which carry the printer's state; the name stays the program's.
    if (!nameSet_) {
        nameSet_ = true;
        QCoreApplication::setApplicationName(Q(app.title()));
    }
}

void QtBackend::minimiseApplication(Application&)
{
    MinimiseForms();
}

void QtBackend::restoreApplication(Application&)
{
    RestoreForms();
}

int QtBackend::runMessageLoop(Application& app)
{
    app_ = &app;
    return QApplication::exec();
}

void QtBackend::terminate(Application&)
{
    QCoreApplication::quit();
}

void QtBackend::showError(Application& app, const std::string& message)
{
    Log(message);
    auto* box = new QMessageBox(QMessageBox::Critical, Q(app.title()), Q(message));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void QtBackend::postToGuiThread(std::function<void()> task)
{
    // A queued call on the application object runs in the GUI thread's loop;
    // Qt makes posting it safe from any thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

} // namespace kvitor::ui
