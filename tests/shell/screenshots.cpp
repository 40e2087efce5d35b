// kvitor_screenshots <folder>: draws every window and dialog mode of the Qt
// build into PNG files (qt-*.png), on any Qt platform (offscreen included).
// The windows are the real forms over the Qt backend; no printer is needed:
// the main window is shown once as after a silent printer and once with the
// status line of a printer that answered. A plain classic title bar with
// the window's caption is drawn around each client area, since the
// offscreen platform has no window frames.
#include "engine.h"
#include "forms/forms.h"
#include "headless/headless.h"
#include "program_state.h"
#include "qt/qt_backend.h"

#include <QApplication>
#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

QString Folder;
int Failures = 0;

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

QImage Framed(QWidget* w, const QString& caption, bool closeBox)
{
    Settle();
    const QPixmap client = w->grab();
    constexpr int border = 4, title = 23;
    QImage img(client.width() + 2 * border, client.height() + title + 2 * border, QImage::Format_RGB32);
    img.fill(QColor(0xD4, 0xD0, 0xC8));
    QPainter p(&img);
    p.fillRect(QRect(border, border, img.width() - 2 * border, title - 2), QColor(0x0A, 0x24, 0x6A));
    QFont f = w->font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(border + 6, border, img.width() - 40, title - 2), Qt::AlignVCenter | Qt::AlignLeft, caption);
    if (closeBox) {
        const QRect box(img.width() - border - 20, border + 3, 16, 15);
        p.fillRect(box, QColor(0xD4, 0xD0, 0xC8));
        p.setPen(Qt::black);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("×"));
    }
    p.drawPixmap(border, border + title - 1, client);
    return img;
}

void Save(const QImage& img, const char* name)
{
    const QString path = Folder + QLatin1Char('/') + QLatin1String(name);
    if (!img.save(path)) {
        std::fprintf(stderr, "could not write %s\n", path.toUtf8().constData());
        ++Failures;
    } else {
        std::printf("%s\n", path.toUtf8().constData());
    }
}

void Shot(kvitor::ui::Window& window, const char* name)
{
    QWidget* w = kvitor::ui::QtBackend::widgetOf(window);
    Save(Framed(w, QString::fromStdString(window.text()), window.borderIcons() & kvitor::ui::kSystemMenu), name);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    Folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(Folder);

    char dirTemplate[] = "/tmp/kvitor-shots-XXXXXX";
    const char* tmp = ::mkdtemp(dirTemplate);
    if (!tmp)
        return 1;
    // No printer: both ports lead nowhere, so the start-up check is quick.
    SetPortDevice(1, "/nonexistent/kvitor-screenshots");
    SetPortDevice(2, "/nonexistent/kvitor-screenshots");

    kvitor::ui::QtBackend backend;
    kvitor::ui::HeadlessPlatform platform(std::string(tmp) + "/");
    platform.clock = {2024, 12, 21, 9, 5, 7};
    kvitor::Kvitor program(backend, platform);
    auto& f1 = *program.form1;
    auto& f2 = *program.form2;

    f1.show();
    Shot(f1, "qt-main-no-printer.png");
    f1.Label4.setText(kvitor::kStatusReady);
    Shot(f1, "qt-main.png");
    f1.Port.setText("/dev/ttyUSB0");
    f1.Label4.setText(kvitor::kStatusSaved);
    f1.SaveIni.setEnabled(false);
    Shot(f1, "qt-main-saved.png");
    f1.hide();

    if (QMenu* menu = kvitor::ui::QtBackend::menuOf(f1.PopupMenu1)) {
        menu->ensurePolished();
        menu->adjustSize();
        Settle();
        Save(menu->grab().toImage(), "qt-tray-menu.png");
    }

    kvitor::Z1Click();
    Shot(f2, "qt-dialog-z-report.png");
    f2.cbPeriod.userClick();
    f2.StartDate.setText("01.12.2024");
    f2.EndDate.setText("21.12.2024");
    Shot(f2, "qt-dialog-z-period.png");
    f2.Button2.userClick();

    kvitor::N8Click();
    Shot(f2, "qt-dialog-clock.png");
    f2.Button2.userClick();

    kvitor::N9Click();
    f2.RxCalcEdit1.setValue(150.5);
    Shot(f2, "qt-dialog-cash.png");
    // The amount field's pop-up calculator.
    for (QLineEdit* line : kvitor::ui::QtBackend::widgetOf(f2)->findChildren<QLineEdit*>())
        if (!line->actions().isEmpty() && line->isVisible())
            line->actions().first()->trigger();
    Settle();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && (top->windowFlags() & Qt::Popup) == Qt::Popup) {
            Save(top->grab().toImage(), "qt-dialog-cash-calculator.png");
            top->close();
        }
    f2.Button2.userClick();

    kvitor::N11Click();
    Shot(f2, "qt-dialog-articles.png");
    f2.Button2.userClick();

    kvitor::Form1->N5Click();
    Shot(*program.form3, "qt-about.png");

    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
    return Failures == 0 ? 0 : 1;
}
