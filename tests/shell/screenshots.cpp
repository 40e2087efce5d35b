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
#include "qt/qt_backend.h"

#include <QApplication>
#include <QAction>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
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

    // The engine called at once on this thread, so that each picture shows
    // the step before it whole.
    struct StepByStepQtBackend : kvitor::ui::QtBackend {
        bool engineOnOwnThread() override { return false; }
    } backend;
    kvitor::ui::HeadlessPlatform platform(std::string(tmp) + "/");
    platform.clock = {2024, 12, 21, 9, 5, 7};
    // A USB adapter the user may not open yet, and the ports of a till.
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    {
        FILE* ini = std::fopen((std::string(tmp) + "/kvitor.ini").c_str(), "w");
        if (ini) {
            std::fprintf(ini, "[INIT]\nPORT=%s\nDATAFILE=/srv/shop/out.txt\nWIN=1\n", byId.c_str());
            std::fclose(ini);
        }
    }
    platform.ports = {{"COM1", "/dev/ttyS0"},
                      {"COM2", "/dev/ttyS1"},
                      {"/dev/ttyUSB0", "FTDI FT232R USB UART"},
                      {byId, "/dev/ttyUSB0"}};
    platform.portChecks[byId] = kvitor::ui::PortCheck::of(kvitor::ui::PortProblem::NoPermission);
    platform.portChecks[byId].fix = "sudo usermod -aG dialout kasyr";
    kvitor::Kvitor program(backend, platform);
    auto& f1 = *program.form1;
    auto& f2 = *program.form2;

    f1.show();
    Shot(f1, "qt-main-no-printer.png");
    // The port list with what the system says of each port.
    for (QComboBox* box : kvitor::ui::QtBackend::widgetOf(f1)->findChildren<QComboBox*>()) {
        box->showPopup();
        Settle();
        if (QWidget* popup = box->view()->window()) {
            QImage both = Framed(kvitor::ui::QtBackend::widgetOf(f1), QString::fromStdString(f1.text()), true);
            QPainter p(&both);
            const QPoint at = box->mapTo(kvitor::ui::QtBackend::widgetOf(f1), QPoint(0, box->height()));
            const QImage list = popup->grab().toImage();
            QImage canvas(std::max(both.width(), at.x() + 4 + list.width() + 8), both.height() + list.height(),
                          QImage::Format_RGB32);
            canvas.fill(QColor(0xF0, 0xF0, 0xF0));
            QPainter c(&canvas);
            c.drawImage(0, 0, both);
            c.drawImage(at.x() + 4, at.y() + 27, list);
            p.end();
            c.end();
            Save(canvas, "qt-main-port-list.png");
        }
        box->hidePopup();
    }
    f1.Port.setText("COM1");
    f1.Label4.setText(kvitor::kStatusReady);
    f1.Label5.hide();
    f1.Button2.hide();
    f1.setBounds({0, 0, 364, 147});
    f1.setText(kvitor::kMainCaption);
    Shot(f1, "qt-main.png");
    // A refused X report: the status line tells the state now, the event
    // line under it the operation and its time; the title carries the state.
    f1.TellOperator("Х - звіт", "ЕККА відмовив: закінчився папір.", kvitor::TForm1::Tell::Failure);
    f1.Label4.setText("У ЕККА закінчився папір: вставте рулон.");
    f1.setText(std::string(kvitor::kMainCaption) + " — закінчився папір");
    Shot(f1, "qt-main-event.png");
    f1.Label6.hide();
    f1.setBounds({0, 0, 364, 147});
    f1.setText(kvitor::kMainCaption);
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

    kvitor::Engine::instance().Z1Click();
    Shot(f2, "qt-dialog-z-report.png");
    f2.cbPeriod.userClick();
    f2.StartDate.setText("01.12.2024");
    f2.EndDate.setText("21.12.2024");
    Shot(f2, "qt-dialog-z-period.png");
    f2.Button2.userClick();

    kvitor::Engine::instance().N8Click();
    Shot(f2, "qt-dialog-clock.png");
    // The hour blanked: "Так" keeps the dialog and says why.
    f2.ComboEdit1.setText("  :04:05");
    f2.Button1.userClick();
    Shot(f2, "qt-dialog-clock-refused.png");
    f2.Button2.userClick();

    kvitor::Engine::instance().N9Click();
    f2.RxCalcEdit1.setText("99 999 999 999,00");
    f2.Button1.userClick();
    Shot(f2, "qt-dialog-cash-refused.png");
    f2.Label4.setText("");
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

    kvitor::Engine::instance().N11Click();
    Shot(f2, "qt-dialog-articles.png");
    f2.Button2.userClick();

    kvitor::Form1->N5Click();
    Shot(*program.form3, "qt-about.png");

    // The tray icon and its tip per printer state, and a notification, as
    // a desktop's panel shows them (the offscreen platform has no panel).
    {
        using kvitor::PrinterState;
        const PrinterState states[] = {PrinterState::Ready,       PrinterState::NoLink,     PrinterState::PaperOut,
                                       PrinterState::CoverOpen,   PrinterState::ReceiptOpen, PrinterState::JobWaiting,
                                       PrinterState::Halted};
        constexpr int count = static_cast<int>(std::size(states));
        constexpr int row = 40;
        QImage img(420, row * count + 70, QImage::Format_RGB32);
        img.fill(QColor(0xF0, 0xF0, 0xF0));
        QPainter p(&img);
        p.setFont(kvitor::ui::QtBackend::widgetOf(f1)->font());
        for (int i = 0; i < count; ++i) {
            const QPixmap icon = QPixmap::fromImage(
                QImage(kvitor::TrayPicture(states[i]).rgb.data(), 100, 100, 300, QImage::Format_RGB888).copy());
            p.fillRect(QRect(6, i * row + 6, 28, 28), QColor(0x30, 0x30, 0x38));
            p.drawPixmap(QRect(9, i * row + 9, 22, 22), icon);
            p.drawPixmap(QRect(40, i * row + 4, 32, 32), icon);
            const QRect tip(84, i * row + 4, 320, 32);
            p.fillRect(tip, QColor(0xFF, 0xFF, 0xE1));
            p.setPen(Qt::black);
            p.drawRect(tip.adjusted(0, 0, -1, -1));
            p.drawText(tip.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       QString::fromStdString(kvitor::TrayTip(states[i])));
        }
        const QRect note(6, count * row + 6, 400, 56);
        p.fillRect(note, Qt::white);
        p.drawRect(note.adjusted(0, 0, -1, -1));
        QFont bold = p.font();
        bold.setBold(true);
        p.setFont(bold);
        p.drawText(note.adjusted(8, 6, 0, 0), Qt::AlignTop | Qt::AlignLeft, QStringLiteral("Х - звіт"));
        p.setFont(kvitor::ui::QtBackend::widgetOf(f1)->font());
        p.drawText(note.adjusted(8, 26, 0, 0), Qt::AlignTop | Qt::AlignLeft,
                   QStringLiteral("ЕККА відмовив: закінчився папір."));
        p.end();
        Save(img, "qt-tray-states.png");
    }

    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
    return Failures == 0 ? 0 : 1;
}
