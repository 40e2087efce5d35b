// The forms over the real Qt backend on the offscreen platform: what the
// user does to the widgets reaches the controls and their handlers, and what
// the program sets shows in the widgets.
#include "engine.h"
#include "forms/forms.h"
#include "headless/headless.h"
#include "qt/qt_backend.h"
#include "shell_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>

using namespace kvitor;

namespace {

// The engine called at once on the test's thread, so that each step's effect
// shows as the step returns; the engine's own thread over Qt is the real
// program's (KvitorRun, KvitorOperator).
struct StepByStepQtBackend : ui::QtBackend {
    bool engineOnOwnThread() override { return false; }
};

class QtFormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Engine::instance().reset();
        SetPortDevice(1, "/nonexistent/kvitor-test-port");
        SetPortDevice(2, "/nonexistent/kvitor-test-port");
        kvitor_ = std::make_unique<Kvitor>(backend, platform);
        f1().show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        kvitor_.reset();
        SetPortDevice(1, nullptr);
        SetPortDevice(2, nullptr);
    }
    TForm1& f1() { return *kvitor_->form1; }
    TForm2& f2() { return *kvitor_->form2; }
    template <typename W>
    W* widget(ui::Window& w, const QString& text = QString())
    {
        for (W* c : ui::QtBackend::widgetOf(w)->findChildren<W*>())
            if (text.isEmpty() || c->property("text").toString() == text)
                return c;
        return nullptr;
    }

    QLineEdit* amountField()
    {
        for (QLineEdit* e : ui::QtBackend::widgetOf(f2())->findChildren<QLineEdit*>())
            if (e->alignment() & Qt::AlignRight)
                return e;
        return nullptr;
    }

    shelltest::TempDir dir;
    StepByStepQtBackend backend;
    ui::HeadlessPlatform platform{dir.path() + "/"};
    std::unique_ptr<Kvitor> kvitor_;
};

TEST_F(QtFormsTest, WidgetsShowTheFormsParts)
{
    QWidget* main = ui::QtBackend::widgetOf(f1());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    // The title carries the state: no printer here.
    EXPECT_EQ(main->windowTitle(), QString::fromUtf8("Driver for Datex FP-3530T — немає зв'язку з ЕККА"));
    QPushButton* save = widget<QPushButton>(f1(), QStringLiteral("Зберегти настройки"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->geometry(), QRect(232, 40, 121, 25));
    EXPECT_FALSE(save->isEnabled());
    QLabel* status = widget<QLabel>(f1(), QString::fromUtf8(kStatusNoPrinter));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->pos(), QPoint(40, 88));
    QComboBox* port = widget<QComboBox>(f1());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(port->count(), 2);
}

TEST_F(QtFormsTest, TypingIntoTheDataFileEnablesSave)
{
    QLineEdit* dataFile = widget<QLineEdit>(f1(), QStringLiteral("c:\\out.txt"));
    ASSERT_NE(dataFile, nullptr);
    dataFile->selectAll();
    QTest::keyClicks(dataFile, QStringLiteral("/srv/out.txt"));
    EXPECT_EQ(f1().DataFile.text(), "/srv/out.txt");
    EXPECT_TRUE(f1().SaveIni.enabled());
    EXPECT_TRUE(widget<QPushButton>(f1(), QStringLiteral("Зберегти настройки"))->isEnabled());
}

TEST_F(QtFormsTest, ChoosingAPortFromTheList)
{
    QComboBox* port = widget<QComboBox>(f1());
    port->setCurrentIndex(1);
    EXPECT_EQ(f1().Port.text(), "COM2");
    EXPECT_TRUE(f1().SaveIni.enabled());
}

TEST_F(QtFormsTest, ClickingTheCheckBox)
{
    Engine::instance().setPrinterReady(true);
    QCheckBox* box = widget<QCheckBox>(f1(), QStringLiteral("Код Windows"));
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(f1().CheckBox1.checked());
    EXPECT_FALSE(Engine::instance().snapshot().printerReady);
    f1().CheckBox1.setChecked(false);
    EXPECT_FALSE(box->isChecked());
}

TEST_F(QtFormsTest, MinimisingTheWindowGoesToTheTray)
{
    ui::QtBackend::widgetOf(f1())->showMinimized();
    QApplication::processEvents();
    EXPECT_TRUE(kvitor_->app.minimised());
    EXPECT_TRUE(f1().mdTray1.active());
    if (backend.hasNotificationArea()) {
        EXPECT_FALSE(f1().visible());
        EXPECT_FALSE(ui::QtBackend::widgetOf(f1())->isVisible());
    } else {
        // The offscreen platform, like stock GNOME, has no notification
        // area: the window stays minimised instead of vanishing.
        EXPECT_TRUE(f1().visible());
        EXPECT_TRUE(ui::QtBackend::widgetOf(f1())->isMinimized());
    }

    // "Параметри" from the tray menu brings it back.
    QMenu* menu = ui::QtBackend::menuOf(f1().PopupMenu1);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 12);
    EXPECT_EQ(menu->actions()[9]->text(), QStringLiteral("Параметри"));
    menu->actions()[9]->trigger();
    EXPECT_TRUE(ui::QtBackend::widgetOf(f1())->isVisible());
    EXPECT_FALSE(f1().mdTray1.active());
}

TEST_F(QtFormsTest, DialogAnsweredWithTheMouse)
{
    QMenu* menu = ui::QtBackend::menuOf(f1().PopupMenu1);
    menu->actions()[3]->trigger(); // "Звіти по актикулах"
    EXPECT_TRUE(ui::QtBackend::widgetOf(f2())->isVisible());
    QRadioButton* groups = widget<QRadioButton>(f2(), QStringLiteral("Звіт товарних груп"));
    ASSERT_NE(groups, nullptr);
    QTest::mouseClick(groups, Qt::LeftButton);
    EXPECT_TRUE(f2().R3.checked());
    EXPECT_FALSE(widget<QRadioButton>(f2(), QStringLiteral("Звіт проданих товарів"))->isChecked());
    QTest::mouseClick(widget<QPushButton>(f2(), QStringLiteral("Так")), Qt::LeftButton);
    // The kind on the wire: PrinterTest.ArticlesReport.
    EXPECT_TRUE(Engine::instance().snapshot().articlesPending);
    EXPECT_FALSE(Engine::instance().snapshot().dialogShown);
    EXPECT_FALSE(ui::QtBackend::widgetOf(f2())->isVisible());
}

QLineEdit* FieldShowing(QWidget* window, const QString& shown)
{
    for (QLineEdit* e : window->findChildren<QLineEdit*>())
        if (e->displayText() == shown)
            return e;
    return nullptr;
}

TEST_F(QtFormsTest, TheTimeFieldTakesWhatIsTyped)
{
    Engine::instance().N8Click();
    QLineEdit* time = FieldShowing(ui::QtBackend::widgetOf(f2()), QStringLiteral(" 9:05:07"));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->inputMask(), QStringLiteral("09:99:99"));
    time->setCursorPosition(0);
    QTest::keyClicks(time, QStringLiteral("083000"));
    EXPECT_EQ(time->displayText(), QStringLiteral("08:30:00"));
    EXPECT_EQ(f2().ComboEdit1.text(), "08:30:00");
    EXPECT_EQ(TForm2::TimeFromText(f2().ComboEdit1.text()), "08:30:00");
    QTest::mouseClick(widget<QPushButton>(f2(), QStringLiteral("Так")), Qt::LeftButton);
    // On the wire: PrinterTest's ClockTaken.
    EXPECT_FALSE(ui::QtBackend::widgetOf(f2())->isVisible());
    EXPECT_FALSE(Engine::instance().snapshot().dialogShown);
    EXPECT_TRUE(Engine::instance().snapshot().clockPending);
}

// Timer1's wake by the job file, on the real inotify watch: with an hour
// between ticks, every fire here is a wake.
class QtTimerWakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        timer.setInterval(3600 * 1000);
        timer.onTimer = [this] {
            ++fired;
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            if (duringTick)
                duringTick();
            --depth;
        };
        window.realise();
        timer.setWakeFile(job);
    }
    void renameIntoPlace(const std::string& name)
    {
        shelltest::WriteAll(dir / "out.tmp", "X\r\n");
        std::filesystem::rename(dir / "out.tmp", dir / name);
    }
    bool waitFired(int count) { return QTest::qWaitFor([&] { return fired >= count; }, 10000); }

    shelltest::TempDir dir;
    const std::string job = dir / "out.txt";
    ui::QtBackend backend;
    ui::Window window{backend, "Form1"};
    ui::Timer timer{window, "Timer1"};
    int fired = 0, depth = 0, maxDepth = 0;
    std::function<void()> duringTick;
};

TEST_F(QtTimerWakeTest, TheDataFileRenamedOrClosedInPlaceWakesOnlyAnEnabledTimer)
{
    renameIntoPlace("out.txt"); // switched off: nothing
    QTest::qWait(300);
    EXPECT_EQ(fired, 0);

    timer.setEnabled(true);
    renameIntoPlace("other.txt"); // another name, and the temporary one: nothing
    shelltest::WriteAll(dir / "error.log", "S0,0=0\r\n");
    QTest::qWait(300);
    EXPECT_EQ(fired, 0);

    renameIntoPlace("out.txt");
    ASSERT_TRUE(waitFired(1)) << "renamed into place";
    QTest::qWait(300);
    EXPECT_EQ(fired, 1) << "one rename, one wake";

    std::filesystem::remove(job);
    shelltest::WriteAll(job, "X\r\n");
    ASSERT_TRUE(waitFired(2)) << "written in place and closed";
}

TEST_F(QtTimerWakeTest, AWakeDuringTheTickIsTakenAfterItAndNeverInsideIt)
{
    timer.setEnabled(true);
    // The tick switches the timer off for its job, as Timer1Timer does; the
    // next job arrives meanwhile.
    duringTick = [this] {
        if (fired > 1)
            return;
        timer.setEnabled(false);
        std::filesystem::remove(job);
        renameIntoPlace("out.txt");
        timer.setEnabled(true);
    };
    renameIntoPlace("out.txt");
    ASSERT_TRUE(waitFired(2)) << "the job that came during the tick wakes the timer after it";
    EXPECT_EQ(maxDepth, 1);

    // A message loop nested in the tick does not start the tick inside it.
    duringTick = [this] {
        if (fired > 3)
            return;
        renameIntoPlace("out.txt");
        QTest::qWait(300);
    };
    renameIntoPlace("out.txt");
    ASSERT_TRUE(waitFired(3));
    QTest::qWait(300);
    EXPECT_EQ(maxDepth, 1);
}

// Slots blanked with Backspace and Delete, and letters that the mask refuses:
// "Так" keeps the dialog and says why; nothing becomes pending.
TEST_F(QtFormsTest, BlankedTimeSlotsAreRefused)
{
    Engine::instance().N8Click();
    QLineEdit* time = FieldShowing(ui::QtBackend::widgetOf(f2()), QStringLiteral(" 9:05:07"));
    ASSERT_NE(time, nullptr);
    time->setCursorPosition(6);
    QTest::keyClick(time, Qt::Key_Backspace);
    QTest::keyClick(time, Qt::Key_Backspace);
    QTest::keyClicks(time, QStringLiteral("ab"));
    EXPECT_EQ(f2().ComboEdit1.text(), " 9:  :07") << time->displayText().toStdString();
    QTest::mouseClick(widget<QPushButton>(f2(), QStringLiteral("Так")), Qt::LeftButton);
    EXPECT_TRUE(ui::QtBackend::widgetOf(f2())->isVisible());
    EXPECT_EQ(widget<QLabel>(f2(), QStringLiteral("Час введено не повністю або невірно: виправте його.")) != nullptr,
              true);
    EXPECT_TRUE(Engine::instance().snapshot().dialogShown) << "the tick holds the operation back";
}

// The date field takes digits in their places only.
TEST_F(QtFormsTest, DateFieldIsMasked)
{
    Engine::instance().N8Click();
    QLineEdit* date = FieldShowing(ui::QtBackend::widgetOf(f2()), QStringLiteral("21.12.2024"));
    ASSERT_NE(date, nullptr);
    date->selectAll();
    QTest::keyClicks(date, QStringLiteral("3x1022024"));
    EXPECT_EQ(f2().StartDate.text(), "31.02.2024");
    QTest::mouseClick(widget<QPushButton>(f2(), QStringLiteral("Так")), Qt::LeftButton);
    EXPECT_TRUE(ui::QtBackend::widgetOf(f2())->isVisible()) << "no 31 February";
}

// An amount field emptied or given letters after a cash operation books
// nothing, whatever the field held before: the dialog stays with the
// reason, and Esc withdraws the operation.
TEST_F(QtFormsTest, AmountFieldTypedAsTheOperatorDoes)
{
    struct Case {
        const char* typed;
        bool taken;
    };
    for (const Case& c : {Case{"150,5", true}, Case{"", false}, Case{"abc", false}, Case{"7xyz", false},
                          Case{"1e3", false}, Case{"99999999999", false}, Case{"0,001", false}, Case{"-20", true}}) {
        SCOPED_TRACE(c.typed);
        Engine::instance().N9Click();
        QLineEdit* amount = amountField();
        ASSERT_NE(amount, nullptr);
        amount->selectAll();
        QTest::keyClick(amount, Qt::Key_Delete);
        QTest::keyClicks(amount, QString::fromUtf8(c.typed));
        QTest::mouseClick(widget<QPushButton>(f2(), QStringLiteral("Так")), Qt::LeftButton);
        EXPECT_EQ(ui::QtBackend::widgetOf(f2())->isVisible(), !c.taken);
        EXPECT_TRUE(Engine::instance().snapshot().cashPending);
        if (!c.taken) {
            EXPECT_FALSE(widget<QLabel>(f2(), QString::fromStdString(f2().Label4.text()))->text().isEmpty())
                << "the reason shows in the dialog";
            QTest::keyClick(amount, Qt::Key_Escape);
            EXPECT_FALSE(ui::QtBackend::widgetOf(f2())->isVisible()) << "Esc answers Ні";
            EXPECT_FALSE(Engine::instance().snapshot().cashPending);
        }
    }
}

// The amount field shows the largest amounts whole, not their last digits.
TEST_F(QtFormsTest, AmountFieldShowsAnAmountWhole)
{
    Engine::instance().N9Click();
    QLineEdit* amount = amountField();
    ASSERT_NE(amount, nullptr);
    for (const char* text : {"12 345 678 901,00", "-999 999 999,99"}) {
        f2().RxCalcEdit1.setText(text);
        QApplication::processEvents();
        EXPECT_EQ(amount->text(), QString::fromUtf8(text));
        // The text, the frame and the calculator's button fit in the field.
        const int needed = amount->fontMetrics().horizontalAdvance(amount->text()) + amount->height() + 8;
        EXPECT_LE(needed, amount->width()) << text;
    }
}

// The Z report's dialog opens with the focus on "Ні": Space or Enter there
// cancels; Enter on the focused "Так" takes it; Esc is "Ні".
TEST_F(QtFormsTest, ZDialogKeysActOnTheFocusedButtonAndEscCancels)
{
    QWidget* dialog = ui::QtBackend::widgetOf(f2());
    QPushButton* yes = widget<QPushButton>(f2(), QStringLiteral("Так"));
    QPushButton* no = widget<QPushButton>(f2(), QStringLiteral("Ні"));
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        Engine::instance().Z1Click();
        QApplication::processEvents();
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->focusWidget(), no) << "the focus starts on Ні";
        QTest::keyClick(dialog->focusWidget(), key);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(Engine::instance().snapshot().zReportPending) << "no Z report by a key's press";
    }
    Engine::instance().Z1Click();
    QApplication::processEvents();
    yes->setFocus();
    QTest::keyClick(yes, Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(Engine::instance().snapshot().zReportPending) << "Enter on the focused Так takes it";
    Engine::instance().answerDialog(DialogAnswer{});

    Engine::instance().Z1Click();
    QApplication::processEvents();
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(Engine::instance().snapshot().zReportPending);
}

// Tab in the Z report's dialog follows the layout: the period's check box
// and dates on the first row, then "Так" and "Ні".
TEST_F(QtFormsTest, ZDialogTabOrderFollowsTheLayout)
{
    Engine::instance().Z1Click();
    f2().cbPeriod.userClick(); // "За період": the dates show
    QApplication::processEvents();
    QWidget* dialog = ui::QtBackend::widgetOf(f2());
    QCheckBox* period = widget<QCheckBox>(f2(), QStringLiteral("За період"));
    ASSERT_NE(period, nullptr);
    std::vector<QPoint> places;
    QWidget* w = period;
    do {
        if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus) && dialog->isAncestorOf(w))
            places.push_back(w->mapTo(dialog, QPoint(0, 0)));
        w = w->nextInFocusChain();
    } while (w != period && places.size() < 10);
    ASSERT_GE(places.size(), 5u);
    for (std::size_t i = 1; i < places.size(); ++i) {
        const QPoint a = places[i - 1], b = places[i];
        EXPECT_TRUE(a.y() < b.y() || (a.y() == b.y() && a.x() < b.x()))
            << "stop " << i << " at " << b.x() << "," << b.y() << " after " << a.x() << "," << a.y();
    }
    Engine::instance().answerDialog(DialogAnswer{});
}

// The file dialog opens in the data file's folder, whichever separator the
// path uses.
TEST(QtFileDialog, OpensInTheDataFilesFolder)
{
    shelltest::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    EXPECT_EQ(ui::QtBackend::StartOfFileDialog("", folder + "/out.txt"), folder + "/out.txt");
    EXPECT_EQ(ui::QtBackend::StartOfFileDialog(folder, "out.txt"), folder + "/out.txt");
    EXPECT_EQ(ui::QtBackend::StartOfFileDialog(folder, "c:\\nowhere\\out.txt"), folder + "/out.txt");
    EXPECT_EQ(ui::QtBackend::StartOfFileDialog("", "/nonexistent/x/out.txt"), QDir::currentPath() + "/out.txt");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
