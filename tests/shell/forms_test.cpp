// The windows over the headless backend, with no printer on the line: the
// settings of "kvitor.ini", the main window's handlers, the tray menu, the
// dialog's modes and answers, the about box.
#include "engine.h"
#include "forms/forms.h"
#include "headless/headless.h"
#include "shell_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kvitor;
using shelltest::Exists;
using shelltest::ReadAll;
using shelltest::TempDir;
using shelltest::WriteAll;

namespace {

// Both ports lead nowhere: the start-up check finds no printer at once.
constexpr const char* kNoDevice = "/nonexistent/kvitor-test-port";

// What the engine knows now.
EngineSnapshot EngineNow() { return Engine::instance().snapshot(); }

// Common ground of the window tests: a fresh folder, a headless backend and platform, and the
// program built over them. A test first writes kvitor.ini and prepares the platform, then calls
// start(), then acts as the operator through the user... calls and reads the result from the
// controls and EngineNow().
class FormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine is one instance for the whole process, so whatever an earlier test left
        // pending or counted would show up in the next one.
        Engine::instance().reset();
        SetPortDevice(1, kNoDevice);
        SetPortDevice(2, kNoDevice);
        // With an empty path the platform's folder would be "/" and the tests would read and write
        // kvitor.ini in the root. A fatal failure here keeps the test body from running.
        ASSERT_FALSE(dir.path().empty());
    }
    void TearDown() override
    {
        // The program goes first, while ports 1 and 2 still lead to kNoDevice.
        kvitor_.reset();
        SetPortDevice(1, nullptr);
        SetPortDevice(2, nullptr);
    }
    // To be called before start(), as the settings are read at start-up.
    void writeIni(const std::string& text) { WriteAll(dir / "kvitor.ini", text); }
    // Builds the whole program, which reads kvitor.ini and checks the printer on the way. Meant to
    // be called once per test: on a second call the new Kvitor would be built before the old one
    // is destroyed.
    Kvitor& start()
    {
        kvitor_ = std::make_unique<Kvitor>(backend, platform);
        return *kvitor_;
    }
    // f1() and f2() go through kvitor_, which is null until start() has run.
    TForm1& f1() { return *kvitor_->form1; }
    TForm2& f2() { return *kvitor_->form2; }

    // Must be declared before platform, whose initialiser calls dir.path(): members are
    // initialised in the order of their declaration.
    TempDir dir;
    ui::HeadlessBackend backend;
    // The slash at the end makes the folder a prefix, so that the settings file is dir/kvitor.ini,
    // the path writeIni() uses.
    ui::HeadlessPlatform platform{dir.path() + "/"};
    // Declared last and so destroyed first, before the backend and the platform it was built on.
    std::unique_ptr<Kvitor> kvitor_;
};

// A text of kvitor.ini and what start-up has to make of it, both in the window's fields and in the
// engine.
struct IniCase {
    const char* name;
    const char* ini; // nullptr: no kvitor.ini at all
    const char* port;
    // The engine's number for the text in port: n for COMn, 2 for a device path, 0 when the text
    // names no port.
    int portNumber;
    const char* dataFile;
    // The data file's path up to and including its last separator; empty for a bare file name.
    const char* folder;
    // The states of CheckBox1 and CheckBox2, from the keys WIN and ST.
    bool win, st;
};

class IniCases : public FormsTest, public ::testing::WithParamInterface<IniCase> {};

// Runs start-up once for each IniCase and compares window and engine separately, since the field
// shows the text as written ("com1") while the engine holds the number it stands for (1).
TEST_P(IniCases, StartUpReadsTheSettings)
{
    const IniCase& c = GetParam();
    // A null pointer leaves the folder without a file, whereas "" writes an empty one; both have
    // to end in the same defaults.
    if (c.ini)
        writeIni(c.ini);
    start();
    EXPECT_EQ(f1().Port.text(), c.port);
    EXPECT_EQ(EngineNow().portNumber, c.portNumber);
    EXPECT_EQ(f1().DataFile.text(), c.dataFile);
    EXPECT_EQ(EngineNow().dataFileFolder, c.folder);
    EXPECT_EQ(f1().CheckBox1.checked(), c.win);
    EXPECT_EQ(f1().CheckBox2.checked(), c.st);
    // The box stays hidden even in the cases where ST=1 ticks it: the setting works from the file
    // alone.
    EXPECT_FALSE(f1().CheckBox2.visible());
    // Filling the fields from the file must not count as a change by the operator, though it sets
    // the same controls.
    EXPECT_FALSE(f1().SaveIni.enabled()) << "a fresh start shows the save button disabled";
    // The password on the wire: PrinterTest.XReportFromTheMenu.
}

// Windows takes "\" as a folder separator too; Linux only "/".
#ifdef _WIN32
#define WIN_OR_LINUX(w, l) w
#else
#define WIN_OR_LINUX(w, l) l
#endif
// The folder of the default c:\out.txt. On Linux the backslash is an ordinary character, so the
// whole text is a bare file name and its folder is empty.
#define C_ROOT WIN_OR_LINUX("c:\\", "")

// In these cases the value ERROR gives the default, just as a missing key does, and a box is
// ticked by 1 but not by "yes" or 2. Quotes and the blanks around a value are dropped, so port =
// "COM2" gives COM2. The function at the end names each test after its case, so the names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Settings, IniCases,
    ::testing::Values(
        IniCase{"NoFile", nullptr, "COM1", 1, "c:\\out.txt", C_ROOT, false, false},
        IniCase{"EmptyFile", "", "COM1", 1, "c:\\out.txt", C_ROOT, false, false},
        // Any COMn is port n, in any case: a USB adapter is COM3 or above.
        IniCase{"Com7IsPort7", "[INIT]\nPORT=COM7\n", "COM7", 7, "c:\\out.txt", C_ROOT, false, false},
        IniCase{"LowerCaseCom1IsPort1", "[INIT]\nPORT=com1\n", "com1", 1, "c:\\out.txt", C_ROOT, false, false},
        IniCase{"Com255", "[INIT]\nPORT=COM255\n", "COM255", 255, "c:\\out.txt", C_ROOT, false, false},
        // A text that names no port is no port at all, not silently COM2.
        IniCase{"NoPortAtAll", "[INIT]\nPORT=USB\n", "USB", 0, "c:\\out.txt", C_ROOT, false, false},
        IniCase{"Com2", "[INIT]\r\nPORT=COM2\r\n", "COM2", 2, "c:\\out.txt", C_ROOT, false, false},
        IniCase{"ErrorMeansAbsent", "[INIT]\nPORT=ERROR\nDATAFILE=ERROR\nWIN=ERROR\nST=ERROR\n", "COM1", 1,
                "c:\\out.txt", C_ROOT, false, false},
        IniCase{"WinYesIsUnchecked", "[INIT]\nWIN=yes\nST=2\n", "COM1", 1, "c:\\out.txt", C_ROOT, false, false},
        IniCase{"WinAndSt1", "[INIT]\nWIN=1\nST=1\n", "COM1", 1, "c:\\out.txt", C_ROOT, true, true},
        IniCase{"BareFileName", "[INIT]\nDATAFILE=job.txt\n", "COM1", 1, "job.txt", "", false, false},
        IniCase{"LinuxPath", "[INIT]\nDATAFILE=/srv/shop/out.txt\n", "COM1", 1, "/srv/shop/out.txt", "/srv/shop/",
                false, false},
        IniCase{"BackslashKept", "[INIT]\nDATAFILE=d:\\shop\\out.txt\n", "COM1", 1, "d:\\shop\\out.txt", WIN_OR_LINUX("d:\\shop\\", ""), false,
                false},
        IniCase{"NamesAnyCaseBlanksAndQuotes", "; kvitor\n[init]\n  port = \"COM2\" \nWin=1\n", "COM2", 2,
                "c:\\out.txt", C_ROOT, true, false},
        IniCase{"OtherSectionIgnored", "[OTHER]\nPORT=COM2\nWIN=1\n[INIT]\nST=1\n", "COM1", 1, "c:\\out.txt", C_ROOT,
                false, true},
        IniCase{"DeviceIsPort2", "[INIT]\nPORT=/dev/ttyUSB0\n", "/dev/ttyUSB0", 2, "c:\\out.txt", C_ROOT, false,
                false}),
    [](const auto& param) { return std::string(param.param.name); });

// When the start-up check gets no answer both timers stay off and the window stays in view with
// its status line, rather than going to the tray.
TEST_F(FormsTest, SilentPrinterAtStartStopsEverything)
{
    start();
    EXPECT_EQ(f1().Label4.text(), kStatusNoPrinter);
    EXPECT_FALSE(EngineNow().printerReady);
    EXPECT_FALSE(f1().Timer2.enabled());
    EXPECT_FALSE(f1().Timer1.enabled());
    // The start-up check's reply was its own; every later one is the engine's.
    EXPECT_EQ(EngineNow().replyCount, 0u);
    // A command nobody answers still counts as a reply: replyCount goes from 0 to 1 and
    // lastCommand becomes 97.
    Engine::instance().readTaxRates();
    EXPECT_EQ(EngineNow().replyCount, 1u);
    EXPECT_EQ(EngineNow().lastCommand, 97);
    EXPECT_FALSE(f1().mdTray1.active());
    EXPECT_EQ(backend.minimiseCount, 0);
}

// Pins the main window's sizes and texts in the state without a printer. A change to the layout
// has to be made here too.
TEST_F(FormsTest, MainWindowDesign)
{
    start();
    // The window's and the taskbar's titles carry the state: no printer here.
    EXPECT_EQ(f1().text(), "Driver for Datex FP-3530T — немає зв'язку з ЕККА");
    // The taskbar's title is a text of its own, not a copy of the window's; only the state after
    // the dash is the same.
    EXPECT_EQ(kvitor_->app.title(), "Driver for TILLMATE — немає зв'язку з ЕККА");
    EXPECT_EQ(f1().width(), 364);
    // Without a printer the window is taller by the cause and "Повторити".
    EXPECT_EQ(f1().height(), 199);
    EXPECT_TRUE(f1().centred());
    EXPECT_EQ(f1().borderIcons(), unsigned(ui::kSystemMenu | ui::kMinimise));
    struct Part {
        const char* name;
        ui::Rect r;
        const char* text;
    };
    // Each rectangle is left, top, width, height. The labels are expected with width and height 0.
    const Part parts[] = {{"Button1", {0, 8, 97, 25}, "Файл даних"},   {"DataFile", {104, 8, 249, 21}, ""},
                          {"Label1", {0, 40, 0, 0}, "Порт:"},          {"Port", {32, 40, 65, 21}, "COM1"},
                          {"SaveIni", {232, 40, 121, 25}, "Зберегти настройки"},
                          {"CheckBox1", {8, 64, 97, 17}, "Код Windows"}, {"CheckBox2", {112, 64, 97, 17}, " Ціни без ПДВ"},
                          {"Label4", {40, 88, 0, 0}, kStatusNoPrinter},
                          {"Button2", {232, 140, 121, 25}, "Повторити"}};
    for (const Part& p : parts) {
        ui::Control* c = f1().find(p.name);
        // Fatal, because the pointer is used on the next lines.
        ASSERT_NE(c, nullptr) << p.name;
        EXPECT_EQ(c->bounds(), p.r) << p.name;
        // DataFile holds the configured path, not a text of the design, so its "" in the table is
        // not compared; IniCases checks the path.
        if (std::string(p.name) != "DataFile") {
            EXPECT_EQ(c->text(), p.text) << p.name;
        }
    }
    EXPECT_EQ(f1().Timer1.interval(), 1000);
    EXPECT_EQ(f1().Timer2.interval(), 1000);
    // The tray icon's tip has two lines, the device and its state, and the state is the same as in
    // the titles.
    EXPECT_EQ(f1().mdTray1.text(), "Datecs FP3530T\nнемає зв'язку з ЕККА");
    EXPECT_EQ(f1().mdTray1.menu(), &f1().PopupMenu1);
    const std::vector<std::string> ports = {"COM1", "COM2"};
    // The list when the test gives the platform no ports of its own;
    // PortListShowsDescriptionsAndTakesTheName sets platform.ports instead.
    EXPECT_EQ(f1().Port.items(), ports);
    // Label5 holds the cause and Button2 is "Повторити"; they take up the extra height checked
    // above.
    EXPECT_TRUE(f1().Label5.visible());
    EXPECT_TRUE(f1().Button2.visible());
}

// Pins names as well as captions, because the other tests choose the items by name: N1 brings the
// window back, N2 exits, N5 opens the about box, N9 the cash dialog.
TEST_F(FormsTest, TrayMenuItemsInOrder)
{
    start();
    const std::pair<const char*, const char*> expected[] = {
        {"N8", "Корегування часу"},   {"N10", "Обнулити чек"}, {"N7", "-----------------"},
        {"N11", "Звіти по актикулах"}, {"Z1", "Z - звіт"},      {"N9", "Внесення / Вилучення"},
        {"N3", "Х - звіт"},           {"N4", "Нульовий чек"},  {"N5", "Про програму"},
        {"N1", "Параметри"},          {"N6", "-----------------"}, {"N2", "Вихід"}};
    const auto& items = f1().PopupMenu1.items();
    // Fatal, because the loop indexes expected by the position in items and would run past its end
    // if the menu had grown.
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].name, expected[i].first);
        EXPECT_EQ(items[i].caption, expected[i].second);
    }
    // "Х - звіт" begins with the Cyrillic Х (U+0425), not the Latin X.
    EXPECT_EQ(items[6].caption.substr(0, 2), "\xD0\xA5");
    // Items 2 and 10 are the separators N7 and N6, which must have no handler.
    EXPECT_FALSE(items[2].onClick);
    EXPECT_FALSE(items[10].onClick);
}

// A port given as a device path is locked by that path. A request is written as the port number, a
// colon and the device, here "2:/dev/serial/...".
TEST_F(FormsTest, PortTextNamingADeviceLocksThatDevice)
{
    writeIni("[INIT]\nPORT=/dev/serial/by-id/usb-FTDI-if00\n");
    start();
    ASSERT_EQ(platform.lockRequests.size(), 1u);
    EXPECT_EQ(platform.lockRequests[0], "2:/dev/serial/by-id/usb-FTDI-if00");
    EXPECT_TRUE(f1().holdsPort());
}

// The port's lock decides who owns the job file. An instance that does not get the lock reports
// the port as taken and must not clear away the data file, as a normal start does with a stale one
// in LeftoverDataFileIsDeletedUnread.
TEST_F(FormsTest, SecondInstanceLeavesPortAndJobFileAlone)
{
    const std::string job = dir / "out.txt";
    WriteAll(job, "X\r\n");
    writeIni("[INIT]\nDATAFILE=" + job + "\n");
    // Port 1 without a device path, which is what the default COM1 asks for. It has to be held
    // before start(), where the lock is requested.
    platform.heldPorts.insert("1:");
    start();
    EXPECT_FALSE(f1().holdsPort());
    EXPECT_EQ(f1().Label4.text(), kStatusPortTaken);
    EXPECT_TRUE(Exists(job)) << "the other instance's job must stay";
    EXPECT_FALSE(EngineNow().printerReady);
}

// This instance gets the port, so it may remove the old file, and it does so even though no
// printer answers. The file's age is set back before start() because the deletion happens during
// start-up.
TEST_F(FormsTest, LeftoverDataFileIsDeletedUnread)
{
    const std::string job = dir / "out.txt";
    WriteAll(job, "X\r\n");
    // Written an hour before the start: stale.
    std::filesystem::last_write_time(job, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    writeIni("[INIT]\nDATAFILE=" + job + "\n");
    start();
    EXPECT_FALSE(Exists(job));
    // The path is still the engine's job file after the stale file is gone.
    EXPECT_EQ(EngineNow().jobFile, job);
    EXPECT_EQ(EngineNow().dataFileFolder, dir.path() + "/");
}

// The configured path is split at its last separator: the folder "/srv/shop/" and the name
// "out.txt" go to the dialog separately.
TEST_F(FormsTest, OpenDialogStartsAtTheConfiguredFile)
{
    writeIni("[INIT]\nDATAFILE=/srv/shop/out.txt\n");
    start();
    EXPECT_EQ(f1().OpenDialog1.initialDir, "/srv/shop/");
    EXPECT_EQ(f1().OpenDialog1.fileName, "out.txt");
}

// SavedDataFilePath is the path a cancelled dialog falls back to. OK replaces it with the chosen
// file; cancel writes it over whatever was typed in the field.
TEST_F(FormsTest, FileDialogOkTakesThePathCancelRestoresIt)
{
    start();
    // The backend hands out one queued answer per dialog. The second click finds none left, which
    // counts as cancel.
    backend.fileDialogAnswers.push_back(std::string("/srv/a.txt"));
    f1().DataFile.userSetText("/typed/by/hand.txt");
    f1().Button1.userClick();
    ASSERT_EQ(backend.fileDialogRuns.size(), 1u);
    // The dialog opens with the text in the field at that moment, even if it was typed and never
    // confirmed.
    EXPECT_EQ(backend.fileDialogRuns[0].fileName, "/typed/by/hand.txt");
    EXPECT_EQ(f1().DataFile.text(), "/srv/a.txt");
    EXPECT_EQ(f1().SavedDataFilePath, "/srv/a.txt");

    f1().DataFile.userSetText("/typed/again.txt");
    f1().Button1.userClick(); // cancelled
    EXPECT_EQ(f1().DataFile.text(), "/srv/a.txt");
    // Cancelling does not take back the earlier change of path, which is still unsaved.
    EXPECT_TRUE(f1().SaveIni.enabled());
}

// No dialog has been confirmed yet, so the path to fall back to is the one read from kvitor.ini.
TEST_F(FormsTest, CancelledDialogReturnsToTheStartUpPath)
{
    writeIni("[INIT]\nDATAFILE=/srv/start.txt\n");
    start();
    f1().DataFile.userSetText("/typed.txt");
    f1().Button1.userClick();
    EXPECT_EQ(f1().DataFile.text(), "/srv/start.txt");
}

// userSetText() acts as the operator's typing and sets off the change handler, unlike the filling
// of the fields at start-up.
TEST_F(FormsTest, ChangingASettingEnablesSave)
{
    start();
    EXPECT_FALSE(f1().SaveIni.enabled());
    f1().Port.userSetText("COM2");
    EXPECT_TRUE(f1().SaveIni.enabled());
}

// After a change of either box the engine must not go on as if the printer were ready under the
// old setting.
TEST_F(FormsTest, ClickingCodePageHaltsProcessing)
{
    start();
    Engine::instance().setPrinterReady(true); // as after a printer that answered
    f1().CheckBox1.userClick();
    EXPECT_TRUE(f1().CheckBox1.checked());
    EXPECT_FALSE(EngineNow().printerReady);
    EXPECT_TRUE(f1().SaveIni.enabled());
    // The first click has cleared the flag; without setting it again the last check would hold
    // whatever CheckBox2 does.
    Engine::instance().setPrinterReady(true);
    f1().CheckBox2.userClick();
    EXPECT_FALSE(EngineNow().printerReady);
}

// Saving edits the file instead of writing it anew. PORT is replaced where it stands, the comment,
// the other section and the unknown key OPERATOR stay, and the missing keys are added at the end
// of [INIT].
TEST_F(FormsTest, SaveWritesFourKeysAndStopsPolling)
{
    writeIni("; kept\n[OTHER]\nA=1\n[INIT]\nPORT=COM1\nOPERATOR=x\n");
    start();
    // Without a printer Timer1 is off after start-up, so it is switched on here; otherwise the
    // check that saving stops it would prove nothing.
    f1().Timer1.setEnabled(true);
    f1().Port.userSetText("COM2");
    f1().DataFile.userSetText("c:\\shop\\out.txt");
    f1().CheckBox1.userClick();
    f1().SaveIni.userClick();
    EXPECT_EQ(ReadAll(dir / "kvitor.ini"),
              "; kept\n[OTHER]\nA=1\n[INIT]\nPORT=COM2\nOPERATOR=x\nDATAFILE=c:\\shop\\out.txt\nWIN=1\nST=0\n");
    EXPECT_FALSE(f1().SaveIni.enabled());
    EXPECT_EQ(f1().Label4.text(), kStatusSaved);
    EXPECT_FALSE(f1().Timer1.enabled());
    // Saving also moves the fallback path, so a file dialog cancelled afterwards returns to the
    // saved file.
    EXPECT_EQ(f1().SavedDataFilePath, "c:\\shop\\out.txt");
    EXPECT_TRUE(backend.errors.empty());
}

// A failed save must leave everything as before: the button stays enabled for another try, Timer1
// runs on and the status does not say "saved". The folder is created after start(), so that
// start-up itself still finds no kvitor.ini.
TEST_F(FormsTest, SaveThatCannotWriteShowsTheErrorAndStopsThere)
{
    start();
    // A folder in the place of the file cannot be written, whoever runs the test.
    std::filesystem::create_directory(dir / "kvitor.ini");
    f1().Timer1.setEnabled(true);
    f1().Port.userSetText("COM2");
    f1().SaveIni.userClick();
    ASSERT_EQ(backend.errors.size(), 1u);
    EXPECT_EQ(backend.errors[0], "Unable to write to " + dir.path() + "/kvitor.ini");
    EXPECT_TRUE(f1().SaveIni.enabled());
    EXPECT_TRUE(f1().Timer1.enabled());
    EXPECT_NE(f1().Label4.text(), kStatusSaved);
}

// Hidden window, active tray icon and the application's minimised flag have to change together in
// both directions. The second round shows that coming back leaves nothing behind that would stop
// the window from being minimised again.
TEST_F(FormsTest, MinimiseGoesToTheTrayAndParametersComeBack)
{
    start();
    f1().show();
    kvitor_->app.userMinimised();
    EXPECT_FALSE(f1().visible());
    EXPECT_TRUE(f1().mdTray1.active());
    EXPECT_TRUE(kvitor_->app.minimised());

    f1().PopupMenu1.userChoose("N1");
    EXPECT_TRUE(f1().visible());
    EXPECT_FALSE(f1().mdTray1.active());
    EXPECT_FALSE(kvitor_->app.minimised());

    kvitor_->app.userMinimised();
    EXPECT_FALSE(f1().visible());
    EXPECT_TRUE(f1().mdTray1.active());
}

// The about box takes the main window's place, and closing it only hides it; the program ends
// through the menu's N2.
TEST_F(FormsTest, AboutBoxAndExit)
{
    start();
    f1().show();
    f1().PopupMenu1.userChoose("N5");
    EXPECT_FALSE(f1().visible());
    EXPECT_TRUE(kvitor_->form3->visible());
    kvitor_->form3->userClose();
    EXPECT_FALSE(kvitor_->form3->visible());
    EXPECT_FALSE(kvitor_->app.terminated());
    f1().PopupMenu1.userChoose("N2");
    EXPECT_TRUE(kvitor_->app.terminated());
}

// The main window is the one whose closing ends the program: the about box is merely hidden, and
// the dialog takes its closing as "Ні".
TEST_F(FormsTest, ClosingTheMainWindowEndsTheProgram)
{
    start();
    f1().show();
    f1().userClose();
    EXPECT_TRUE(kvitor_->app.terminated());
}

TEST_F(FormsTest, AboutBoxDesign)
{
    start();
    TForm3& f3 = *kvitor_->form3;
    EXPECT_EQ(f3.text(), "ОРЕЛАН");
    EXPECT_EQ(f3.bounds(), (ui::Rect{236, 150, 363, 195}));
    EXPECT_EQ(f3.borderIcons(), unsigned(ui::kSystemMenu));
    EXPECT_EQ(f3.Label1.text(), "Драйвер для касового");
    EXPECT_EQ(f3.Label2.text(), "апарату \"DATECS FP3530T\"v1.00UA");
    EXPECT_EQ(f3.Label4.text(), "Розробка \"Орелан\"");
    EXPECT_EQ(f3.Label5.text(), "версія 1.4");
    EXPECT_TRUE(f3.Label2.bold());
    EXPECT_EQ(f3.Image1.bounds(), (ui::Rect{16, 16, 105, 105}));
    // Fatal, because the picture is read through this pointer below.
    ASSERT_NE(f3.Image1.picture(), nullptr);
    EXPECT_EQ(f3.Image1.picture()->width, 100);
    EXPECT_EQ(f3.Image1.picture()->height, 100);
    // Three bytes for each pixel with no padding between rows: 100 × 100 × 3 = 30000.
    EXPECT_EQ(f3.Image1.picture()->rgb.size(), 100u * 100u * 3u);
    EXPECT_FALSE(f3.visible());
}

// ---- The dialog

struct ModeCase {
    // Names the test. The other fields are the menu handler that opens the mode and what the
    // dialog has to look like afterwards.
    const char* name;
    // A pointer to a member function, called on Engine::instance() just as the tray menu would
    // reach it.
    void (Engine::*menu)();
    const char* label;
    // The controls the mode shows. Those in the test's list but not here have to be hidden, so a
    // new mode must name all it needs.
    std::vector<std::string> shown;
    // Kept apart from visibility: in the Z report the date is hidden and also disabled until the
    // period box is ticked.
    bool startDateEnabled;
};

class DialogModes : public FormsTest, public ::testing::WithParamInterface<ModeCase> {};

// Opens each mode from a fresh start and checks both what is shown and what is hidden, so that no
// mode leaves another's inputs on the dialog.
TEST_P(DialogModes, MenuItemShowsItsMode)
{
    const ModeCase& c = GetParam();
    start();
    f1().show();
    (Engine::instance().*c.menu)();
    // With a notification area the dialog replaces the main window;
    // WithoutANotificationAreaTheWindowStaysReachable covers the other case.
    EXPECT_FALSE(f1().visible());
    EXPECT_TRUE(f2().visible());
    EXPECT_EQ(f2().Label1.text(), c.label);
    // The result of find() is used without a check, so a control renamed on the form has to be
    // renamed here as well.
    for (const char* name :
         {"RxClock1", "ComboEdit1", "StartDate", "EndDate", "Label2", "Label3", "RxCalcEdit1", "cbPeriod", "R1", "R2", "R3"}) {
        const bool shown = std::find(c.shown.begin(), c.shown.end(), name) != c.shown.end();
        EXPECT_EQ(f2().find(name)->visible(), shown) << name;
    }
    EXPECT_EQ(f2().StartDate.enabled(), c.startDateEnabled);
}

// The blanks at the start of the clock's label belong to the expected text, and the articles mode
// has no label at all.
INSTANTIATE_TEST_SUITE_P(
    Modes, DialogModes,
    ::testing::Values(ModeCase{"ZReport", &Engine::Z1Click, "Ви дійсно хочете зробити Z-звіт?", {"cbPeriod"}, false},
                      ModeCase{"Clock", &Engine::N8Click,
                               "                                Виставте дату і час для ЕККА",
                               {"RxClock1", "ComboEdit1", "StartDate"}, true},
                      ModeCase{"Cash", &Engine::N9Click, "(знак +) внесення, (знак -) вилучення готівки ", {"RxCalcEdit1"}, false},
                      ModeCase{"Articles", &Engine::N11Click, "", {"R1", "R2", "R3"}, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The dialog as built, before any menu item: the period box is already visible and R1 is the
// chosen kind of report. "Ні" later brings the box back to this state.
TEST_F(FormsTest, DialogDesign)
{
    start();
    EXPECT_EQ(f2().text(), "Застереження");
    EXPECT_EQ(f2().bounds(), (ui::Rect{190, 95, 343, 138}));
    EXPECT_EQ(f2().borderIcons(), unsigned(ui::kNoBorderIcons));
    EXPECT_EQ(f2().Button1.text(), "Так");
    EXPECT_EQ(f2().Button2.text(), "Ні");
    // Eight characters with blanks for the digits. The positions are fixed, which is why a time
    // missing its first digit has to be shifted right before it is taken.
    EXPECT_EQ(f2().ComboEdit1.text(), "  :  :  ");
    EXPECT_EQ(f2().ComboEdit1.editMask(), "!90:00:00;1;_");
    EXPECT_EQ(f2().RxCalcEdit1.text(), "0,00");
    EXPECT_TRUE(f2().R1.checked());
    EXPECT_TRUE(f2().cbPeriod.visible());
    EXPECT_FALSE(f2().visible());
}

struct AmountCase {
    const char* text;
    // What AmountFromText() returns, also for a refused text: 0.001 for "0,001", but 0 for "12р".
    // So 0 alone does not tell a real zero from a text that is no number.
    double amount;
    const char* refused; // what the dialog says instead of taking it; null: taken
};

class CashAmounts : public FormsTest, public ::testing::WithParamInterface<AmountCase> {};

// cashPending is set when the dialog opens and stays set in both outcomes; dialogShown tells them
// apart. Once that is false the amount has been taken and the operation waits for the tick, while
// a refusal leaves both set.
TEST_P(CashAmounts, YesTakesTheAmountOrSaysWhyNot)
{
    const AmountCase& c = GetParam();
    start();
    Engine::instance().N9Click();
    f2().RxCalcEdit1.userSetText(c.text);
    f2().Button1.userClick();
    // On the wire: PrinterTest's CashToThePrinter.
    EXPECT_DOUBLE_EQ(TForm2::AmountFromText(c.text), c.amount);
    EXPECT_EQ(EngineNow().cashPending, true) << "taken, or still asked for";
    if (c.refused) {
        // Nothing is answered: the dialog stays with the reason, until the
        // amount is mended or "Ні".
        EXPECT_TRUE(f2().visible());
        EXPECT_TRUE(EngineNow().dialogShown);
        EXPECT_NE(f2().Label4.text().find(c.refused), std::string::npos) << f2().Label4.text();
        // "Ні" is the way out of a refused amount, and it withdraws the operation as well.
        f2().Button2.userClick();
        EXPECT_FALSE(EngineNow().cashPending);
    } else {
        EXPECT_FALSE(f2().visible());
        EXPECT_EQ(f2().Label1.text(), "");
        EXPECT_FALSE(EngineNow().dialogShown);
    }
}

// The limits are tried from both sides: 999 999 999,99 is taken and 1 000 000 000 refused, 150,50
// is taken and 10,005 refused for its third decimal. A plain or a no-break space may part the
// thousands. The literal with \xA0 is split in two because a hex escape would otherwise swallow
// the zeros after it. Without a naming function these tests are numbered.
INSTANTIATE_TEST_SUITE_P(Amounts, CashAmounts,
                         ::testing::Values(AmountCase{"150,5", 150.5, nullptr}, AmountCase{"150,50", 150.5, nullptr},
                                           AmountCase{"-20", -20.0, nullptr}, AmountCase{"-20,00", -20.0, nullptr},
                                           AmountCase{"0", 0.0, "Сума 0"}, AmountCase{"0,00", 0.0, "Сума 0"},
                                           AmountCase{"1 234,50", 1234.5, nullptr},
                                           AmountCase{"1\xC2\xA0" "000,00", 1000.0, nullptr},
                                           AmountCase{"", 0.0, "Введіть суму"}, AmountCase{"12р", 0.0, "не є числом"},
                                           AmountCase{"0,001", 0.001, "точніша за копійку"},
                                           AmountCase{"10,005", 10.005, "точніша за копійку"},
                                           AmountCase{"999 999 999,99", 999999999.99, nullptr},
                                           AmountCase{"-999999999,99", -999999999.99, nullptr},
                                           AmountCase{"1 000 000 000", 1e9, "понад 999 999 999,99"},
                                           AmountCase{"12345678901", 12345678901.0, "понад 999 999 999,99"},
                                           AmountCase{"99999999999", 99999999999.0, "понад 999 999 999,99"}));

// Typed text is put into the format only when the operator leaves the field, a value set by the
// program at once. The format has a decimal comma, two decimals and a blank between thousands.
TEST_F(FormsTest, CalcEditShowsItsValueInTheDisplayFormat)
{
    start();
    f2().RxCalcEdit1.userSetText("150,5");
    f2().RxCalcEdit1.userFinishedEditing();
    EXPECT_EQ(f2().RxCalcEdit1.text(), "150,50");
    f2().RxCalcEdit1.setValue(-1234.5);
    EXPECT_EQ(f2().RxCalcEdit1.text(), "-1 234,50");
    f2().RxCalcEdit1.setValue(0);
    EXPECT_EQ(f2().RxCalcEdit1.text(), "0,00");
}

// The dialog offers the platform's clock, set here before start(). Answering "Так" closes the
// dialog but leaves clockPending set, as the work itself is left to the tick.
TEST_F(FormsTest, ClockModeTakesDateAndTime)
{
    platform.clock = {2024, 12, 21, 9, 5, 7};
    start();
    Engine::instance().N8Click();
    // An hour below ten is shown with a blank, not a zero, in its first place.
    EXPECT_EQ(f2().ComboEdit1.text(), " 9:05:07");
    EXPECT_EQ(f2().StartDate.text(), "21.12.2024");
    EXPECT_TRUE(EngineNow().clockPending);
    f2().Button1.userClick();
    // On the wire ("21-12-24 09:05:07"): PrinterTest.DateAndTime.
    EXPECT_FALSE(f2().visible());
    EXPECT_FALSE(EngineNow().dialogShown);
    EXPECT_TRUE(EngineNow().clockPending);
}

TEST_F(FormsTest, ClockModeTakesWhatTheOperatorTyped)
{
    start();
    Engine::instance().N8Click();
    f2().StartDate.userSetText("01.02.2025");
    f2().ComboEdit1.userSetText("23:59:58");
    f2().Button1.userClick();
    // On the wire ("01-02-25 23:59:58"): PrinterTest's ClockTaken.
    EXPECT_FALSE(f2().visible());
    EXPECT_FALSE(EngineNow().dialogShown);
    EXPECT_TRUE(EngineNow().clockPending);
}

// Leaving the field moves the seven characters "9:05:07" to the right, giving " 9:05:07", and
// TimeFromText() turns the blank into a zero. Without that step the same text is refused, as the
// case "Short" of ClockInputs shows.
TEST_F(FormsTest, TimeTypedWithoutTheFirstHourDigit)
{
    start();
    Engine::instance().N8Click();
    f2().ComboEdit1.userSetText("9:05:07");
    f2().ComboEdit1.userFinishedEditing();
    EXPECT_EQ(f2().ComboEdit1.text(), " 9:05:07");
    EXPECT_EQ(TForm2::TimeFromText(f2().ComboEdit1.text()), "09:05:07");
    f2().Button1.userClick();
    EXPECT_FALSE(f2().visible());
    EXPECT_FALSE(EngineNow().dialogShown);
}

// Ticking the box shows and enables the dates and fills both with the platform's day; clearing it
// hides them and disables the start date again.
TEST_F(FormsTest, PeriodCheckBoxFillsAndHidesTheDates)
{
    platform.clock = {2024, 12, 21, 10, 0, 0};
    start();
    Engine::instance().Z1Click();
    f2().cbPeriod.userClick();
    EXPECT_TRUE(f2().StartDate.visible());
    EXPECT_TRUE(f2().EndDate.visible());
    EXPECT_TRUE(f2().Label2.visible());
    EXPECT_TRUE(f2().Label3.visible());
    EXPECT_TRUE(f2().StartDate.enabled());
    EXPECT_EQ(f2().StartDate.text(), "21.12.2024");
    EXPECT_EQ(f2().EndDate.text(), "21.12.2024");
    f2().cbPeriod.userClick();
    EXPECT_FALSE(f2().StartDate.visible());
    EXPECT_FALSE(f2().EndDate.visible());
    EXPECT_FALSE(f2().StartDate.enabled());
}

TEST_F(FormsTest, PeriodReportTakesBothDates)
{
    start();
    Engine::instance().Z1Click();
    // The box is ticked before the dates are typed, because ticking it writes today's date into
    // both fields.
    f2().cbPeriod.userClick();
    f2().StartDate.userSetText("01.12.2024");
    f2().EndDate.userSetText("21.12.2024");
    f2().Button1.userClick();
    // On the wire ("5286,011224,211224"): PrinterTest.PeriodReportByDates.
    EXPECT_FALSE(EngineNow().dialogShown);
    EXPECT_TRUE(EngineNow().zReportPending);
    // Taking the period clears the box and hides the dates, so the next Z report starts as a daily
    // one.
    EXPECT_FALSE(f2().cbPeriod.checked());
    EXPECT_FALSE(f2().StartDate.visible());
}

// Z1Click() already sets zReportPending; "Так" leaves it set and only lowers dialogShown, which
// had held the operation back.
TEST_F(FormsTest, DailyZReportOnlyOpensTheGate)
{
    start();
    Engine::instance().Z1Click();
    f2().Button1.userClick();
    // On the wire (69 "5286,0", no 79): PrinterTest.DailyZReportWaitsForTheTick.
    EXPECT_FALSE(EngineNow().dialogShown);
    EXPECT_TRUE(EngineNow().zReportPending);
}

TEST_F(FormsTest, ArticlesReportKind)
{
    // The kind on the wire ("5286,G", "5286,P"): PrinterTest.ArticlesReport.
    start();
    Engine::instance().N11Click();
    // The three kinds exclude each other: choosing R3 has to clear R1, the choice the dialog is
    // built with.
    f2().R3.userClick();
    EXPECT_FALSE(f2().R1.checked());
    f2().Button1.userClick();
    EXPECT_FALSE(f2().visible());
    EXPECT_TRUE(EngineNow().articlesPending);
    Engine::instance().N11Click();
    f2().R2.userClick();
    EXPECT_FALSE(f2().R3.checked());
    f2().Button1.userClick();
    EXPECT_FALSE(EngineNow().dialogShown);
    EXPECT_TRUE(EngineNow().articlesPending);
}

// Each menu item sets its own pending flag and opening another does not clear it, so two can be
// set when "Так" is pressed. Cash then goes first and the Z report is dropped, not put off.
TEST_F(FormsTest, CashWinsOverAZReportChosenWhileTheDialogWasOpen)
{
    start();
    Engine::instance().N9Click();
    Engine::instance().Z1Click();
    // Z1Click() has switched the dialog to the Z report, which does not show the amount field, yet
    // its text is what "Так" takes.
    f2().RxCalcEdit1.userSetText("25");
    f2().Button1.userClick();
    // On the wire (70 "25.00", no Z report): PrinterTest.CashWinsOverAZReport.
    EXPECT_FALSE(EngineNow().zReportPending);
    EXPECT_TRUE(EngineNow().cashPending);
}

// The parameter is the menu handler itself, so there is no case structure and the tests are
// numbered.
class NoInEveryMode : public FormsTest, public ::testing::WithParamInterface<void (Engine::*)()> {};

// The Z report with its period is opened first and the mode under test on top of it. "Ні" must
// therefore clear two pending operations in most of the runs, not just the one on show.
TEST_P(NoInEveryMode, WithdrawsEveryPendingOperation)
{
    start();
    Engine::instance().Z1Click();
    f2().cbPeriod.userClick();
    (Engine::instance().*GetParam())();
    f2().Button2.userClick();
    EXPECT_FALSE(f2().visible());
    EXPECT_FALSE(EngineNow().zReportPending);
    EXPECT_FALSE(EngineNow().clockPending);
    EXPECT_FALSE(EngineNow().cashPending);
    EXPECT_FALSE(EngineNow().articlesPending);
    EXPECT_FALSE(EngineNow().dialogShown);
    // The dialog goes back to the look it was built with: the period box visible and unticked, the
    // label empty.
    EXPECT_TRUE(f2().cbPeriod.visible());
    EXPECT_FALSE(f2().cbPeriod.checked());
    EXPECT_EQ(f2().Label1.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, NoInEveryMode,
                         ::testing::Values(&Engine::Z1Click, &Engine::N8Click, &Engine::N9Click, &Engine::N11Click));

// The Z report is never one key away: the dialog opens with the focus on
// "Ні", and Esc answers "Ні" in every mode. Each mode starts in its input.
TEST_F(FormsTest, DialogFocusStartsSafeAndEscAnswersNo)
{
    start();
    struct Mode {
        void (Engine::*open)();
        const char* focused;
    };
    // The focus expected in each mode: "Ні" for the Z report, the input field for the clock and
    // for cash, and "Так" for the articles report.
    const Mode modes[] = {{&Engine::Z1Click, "Button2"},
                          {&Engine::N8Click, "ComboEdit1"},
                          {&Engine::N9Click, "RxCalcEdit1"},
                          {&Engine::N11Click, "Button1"}};
    // All modes run in one program, one after the other, so each Esc must also leave the dialog
    // fit for the next mode.
    for (const Mode& m : modes) {
        // The four passes share the same lines; this adds the expected control's name to a failure
        // message.
        SCOPED_TRACE(m.focused);
        (Engine::instance().*m.open)();
        ASSERT_TRUE(f2().visible());
        ASSERT_NE(f2().focusedControl(), nullptr);
        EXPECT_EQ(f2().focusedControl()->name(), m.focused);
        EXPECT_EQ(f2().cancelButton(), &f2().Button2);
        // userEscape() tells whether Esc did anything: true here, where a cancel button is set,
        // and false for the main window below.
        EXPECT_TRUE(f2().userEscape());
        EXPECT_FALSE(f2().visible());
        const EngineSnapshot now = EngineNow();
        EXPECT_FALSE(now.zReportPending || now.clockPending || now.cashPending || now.articlesPending);
        EXPECT_FALSE(now.dialogShown);
    }
    EXPECT_FALSE(f1().userEscape()) << "Esc in the main window does nothing (it would end the program)";
    EXPECT_EQ(backend.terminateCount, 0);
}

// Closing the dialog by its frame must not leave cashPending set, or the operation would still be
// waiting with no dialog on the screen.
TEST_F(FormsTest, DialogClosedByTheWindowManagerAnswersNo)
{
    start();
    Engine::instance().N9Click();
    f2().userClose();
    EXPECT_FALSE(f2().visible());
    EXPECT_FALSE(EngineNow().cashPending);
    EXPECT_FALSE(EngineNow().dialogShown);
}

} // namespace

namespace {

// What "Так" makes of the amount field's text after an earlier cash
// operation of 150,50: the text alone decides, never the earlier amount.
struct CashTextCase {
    const char* name;
    const char* text;
    // Whether "Так" takes the text. If not, the amount below is unused and the test expects
    // AmountFromText() to return 0.
    bool sends;
    double amount;
    bool told; // the operator is told that the text is no number
};

class CashTexts : public FormsTest, public ::testing::WithParamInterface<CashTextCase> {};

// The first round leaves 150,50 in the field and taken; the second puts the case's text over it. A
// field that fell back to its last good value when left would send the old sum again for "" or
// "abc".
TEST_P(CashTexts, NeverTheEarlierAmount)
{
    const CashTextCase& c = GetParam();
    // What reaches the printer after an earlier 150,50: PrinterTest's CashToThePrinter.
    start();
    Engine::instance().N9Click();
    f2().RxCalcEdit1.userSetText("150,5");
    f2().RxCalcEdit1.userFinishedEditing();
    f2().Button1.userClick();
    ASSERT_TRUE(EngineNow().cashPending);

    Engine::instance().N9Click();
    f2().RxCalcEdit1.userSetText(c.text);
    f2().RxCalcEdit1.userFinishedEditing(); // leaving the field for "Так"
    // Reads the text back from the field after it was left, not from the case, since leaving the
    // field may rewrite it.
    EXPECT_DOUBLE_EQ(TForm2::AmountFromText(f2().RxCalcEdit1.text()), c.sends ? c.amount : 0.0);
    f2().Button1.userClick();
    EXPECT_EQ(f2().visible(), !c.sends) << "a text not taken keeps the dialog, with the reason";
    EXPECT_EQ(f2().Label4.text().find("не є числом") != std::string::npos, c.told) << f2().Label4.text();
    // The reason is empty exactly when the amount is taken, so a refusal always shows the operator
    // some text, also for the empty field and for zero.
    EXPECT_EQ(f2().Label4.text().empty(), c.sends) << f2().Label4.text();
    if (!c.sends)
        f2().Button2.userClick(); // "Ні"
    // After "Ні" nothing may be left pending, not even from the first round.
    EXPECT_EQ(EngineNow().cashPending, c.sends);
    EXPECT_FALSE(EngineNow().dialogShown);
}

// A comma and a point both serve as the decimal mark. "0x10", "1e3" and the 7 of "7xyz" are forms
// that strtod() would accept, so they guard against parsing the text with it directly. An empty
// text and zero are refused too, but not as "no number".
INSTANTIATE_TEST_SUITE_P(
    Texts, CashTexts,
    ::testing::Values(CashTextCase{"Empty", "", false, 0, false}, CashTextCase{"Blanks", "   ", false, 0, false},
                      CashTextCase{"Letters", "abc", false, 0, true}, CashTextCase{"NumberThenLetters", "7xyz", false, 0, true},
                      CashTextCase{"Hexadecimal", "0x10", false, 0, true}, CashTextCase{"Exponent", "1e3", false, 0, true},
                      CashTextCase{"TwoCommas", "1,2,3", false, 0, true}, CashTextCase{"Zero", "0", false, 0, false},
                      CashTextCase{"Comma", "42,5", true, 42.5, false}, CashTextCase{"Point", "42.5", true, 42.5, false},
                      CashTextCase{"Plus", "+5", true, 5, false}, CashTextCase{"CashOut", "-20", true, -20, false},
                      CashTextCase{"Thousands", "1 234,5", true, 1234.5, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The clock field and the date as "Так" takes them: a blank only for the
// first hour digit, a time of the day, a date of the calendar. Anything
// else keeps the dialog open with the reason and nothing pending runs.
struct ClockCase {
    // Names the test; the time and the date are the texts of the two fields just as the operator
    // leaves them.
    const char* name;
    const char* time;
    const char* date;
    const char* sentTime; // nullptr: refused
};

class ClockInputs : public FormsTest, public ::testing::WithParamInterface<ClockCase> {};

// The texts go straight to "Так" without userFinishedEditing(), so the clock field has no chance
// to shift a short time into place first.
TEST_P(ClockInputs, OnlyATimeOfTheDayIsTaken)
{
    const ClockCase& c = GetParam();
    start();
    Engine::instance().N8Click();
    f2().ComboEdit1.userSetText(c.time);
    f2().StartDate.userSetText(c.date);
    f2().Button1.userClick();
    // On the wire: PrinterTest's ClockTaken and ClockToThePrinter.
    if (c.sentTime) {
        EXPECT_FALSE(f2().visible());
        EXPECT_EQ(TForm2::TimeFromText(c.time), c.sentTime);
        EXPECT_EQ(f2().Label4.text(), "");
        EXPECT_FALSE(EngineNow().dialogShown);
        EXPECT_TRUE(EngineNow().clockPending);
    } else {
        EXPECT_TRUE(f2().visible());
        // Any reason will do here; what counts is that the operator is not left with a silent
        // refusal.
        EXPECT_NE(f2().Label4.text(), "");
        EXPECT_TRUE(EngineNow().dialogShown) << "the tick holds the operation back";
        // "Ні" withdraws the operation and clears the reason, so the next opening does not show an
        // old complaint.
        f2().Button2.userClick();
        EXPECT_FALSE(EngineNow().clockPending);
        EXPECT_EQ(f2().Label4.text(), "");
    }
}

// Blanks are refused everywhere except in the first hour digit. The date needs two digits for day
// and month and four for the year, and has to exist: 29.02.2024 is taken, 29.02.2023 is not.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ClockInputs,
    ::testing::Values(ClockCase{"BlankFirstHourDigit", " 9:05:07", "21.12.2024", "09:05:07"},
                      ClockCase{"FullTime", "23:59:59", "29.02.2024", "23:59:59"},
                      ClockCase{"AllBlank", "  :  :  ", "21.12.2024", nullptr},
                      ClockCase{"HourBlank", "  :04:05", "21.12.2024", nullptr},
                      ClockCase{"MinutesBlank", " 9:  :07", "21.12.2024", nullptr},
                      ClockCase{"OneSecondDigitBlank", "09:05:0 ", "21.12.2024", nullptr},
                      ClockCase{"SecondHourDigitBlank", "1 :05:07", "21.12.2024", nullptr},
                      ClockCase{"Hour25", "25:00:00", "21.12.2024", nullptr},
                      ClockCase{"Minute60", "23:60:00", "21.12.2024", nullptr},
                      ClockCase{"Short", "9:05:07", "21.12.2024", nullptr},
                      ClockCase{"Letters", "ab:cd:ef", "21.12.2024", nullptr},
                      ClockCase{"NoSuchDay", "09:05:07", "31.02.2024", nullptr},
                      ClockCase{"NoLeapDay", "09:05:07", "29.02.2023", nullptr},
                      ClockCase{"ShortDate", "09:05:07", "1.2.2024", nullptr},
                      ClockCase{"TwoDigitYear", "09:05:07", "21.12.24", nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// A refused period can be mended in the same dialog. The first "Так" must change neither the box
// nor the dates, so that the second one needs only the corrected end date.
TEST_F(FormsTest, PeriodWithADateThatDoesNotExistIsNotTaken)
{
    // On the wire (79 ending ",311224"): PrinterTest.PeriodDateMendedIsTaken.
    start();
    Engine::instance().Z1Click();
    f2().cbPeriod.userClick();
    f2().EndDate.userSetText("32.12.2024");
    f2().Button1.userClick();
    EXPECT_TRUE(f2().visible());
    EXPECT_TRUE(EngineNow().dialogShown) << "nothing is taken yet";
    EXPECT_NE(f2().Label4.text(), "");
    f2().EndDate.userSetText("31.12.2024");
    f2().Button1.userClick();
    EXPECT_FALSE(f2().visible());
    EXPECT_FALSE(EngineNow().dialogShown);
    EXPECT_TRUE(EngineNow().zReportPending);
    EXPECT_FALSE(f2().cbPeriod.checked()) << "the period was taken";
}

// Switching to another mode hides the dates but keeps the tick. On the way back the dialog must
// show them again to match the box, or a period report would be sent with dates the operator
// cannot see.
TEST_F(FormsTest, ZDialogReopenedWithPeriodCheckedShowsTheDates)
{
    start();
    Engine::instance().Z1Click();
    f2().cbPeriod.userClick();
    f2().StartDate.userSetText("01.12.2024");
    Engine::instance().N9Click(); // another menu item while the dialog is open
    EXPECT_FALSE(f2().StartDate.visible());
    Engine::instance().Z1Click();
    EXPECT_TRUE(f2().cbPeriod.checked());
    // The casts give the list one element type; the date fields and the labels are different
    // classes.
    for (ui::Control* c : {static_cast<ui::Control*>(&f2().StartDate), static_cast<ui::Control*>(&f2().EndDate),
                           static_cast<ui::Control*>(&f2().Label2), static_cast<ui::Control*>(&f2().Label3)})
        EXPECT_TRUE(c->visible()) << c->name();
    EXPECT_TRUE(f2().StartDate.enabled());
    // Only ticking the box fills in today's date; reopening the mode with the box already ticked
    // does not.
    EXPECT_EQ(f2().StartDate.text(), "01.12.2024") << "the operator's date is kept";
}

// The second line under the status line says why there is no link, and
// advises only what helps: joining the port's group when that group may use
// it, a new login when she is in it already, else the administrator.
struct CauseCase {
    const char* name;
    // Serves twice: as PORT in kvitor.ini and as the key under which the platform finds the
    // check's result.
    const char* port;
    ui::PortCheck check;
    // A part of the expected line, looked for with find(), so the words around it may change.
    const char* says;
    const char* never = nullptr; // advice that would not help
};

// Builds the platform's answer for a port. The user's name is the same in every case because the
// expected advice quotes it.
ui::PortCheck Check(ui::PortProblem problem, const char* fix = "", const char* group = "", bool relogin = false,
                    bool locked = false)
{
    ui::PortCheck c = ui::PortCheck::of(problem);
    c.fix = fix;
    c.user = "kasyr";
    c.group = group;
    c.relogin = relogin;
    c.locked = locked;
    return c;
}

class NoLinkCauses : public FormsTest, public ::testing::WithParamInterface<CauseCase> {};

// The status line is the same for every cause; only Label5 below it tells them apart. The check's
// result is stored before start(), where the port is tried.
TEST_P(NoLinkCauses, StatusLineSaysWhy)
{
    const CauseCase& c = GetParam();
    writeIni(std::string("[INIT]\nPORT=") + c.port + "\n");
    platform.portChecks[c.port] = c.check;
    start();
    EXPECT_EQ(f1().Label4.text(), kStatusNoPrinter);
    EXPECT_TRUE(f1().Label5.visible());
    EXPECT_NE(f1().Label5.text().find(c.says), std::string::npos) << f1().Label5.text();
    if (c.never) {
        EXPECT_EQ(f1().Label5.text().find(c.never), std::string::npos) << f1().Label5.text();
    }
    EXPECT_TRUE(f1().Button2.visible());
    EXPECT_EQ(f1().printerState(), PrinterState::NoLink);
}

// For a port without permission the fix text, the group and relogin choose between the three
// pieces of advice. A busy port is described differently when locked is set. "USB" comes with no
// problem from the platform at all: its message follows from the text not naming a port.
INSTANTIATE_TEST_SUITE_P(
    Causes, NoLinkCauses,
    ::testing::Values(
        CauseCase{"Missing", "COM1", Check(ui::PortProblem::Missing), "Порту COM1 немає в системі"},
        CauseCase{"Taken", "COM2", Check(ui::PortProblem::Busy), "Порт COM2 зайнятий іншою програмою"},
        CauseCase{"HeldByFlock", "COM2", Check(ui::PortProblem::Busy, "", "", false, true),
                  "Порт COM2 тримає інша програма (блокування flock)"},
        CauseCase{"NoPermission", "COM1", Check(ui::PortProblem::NoPermission, "sudo usermod -aG dialout kasyr", "dialout"),
                  "виконайте «sudo usermod -aG dialout kasyr» і увійдіть у систему знову"},
        CauseCase{"NoPermissionInTheGroupAlready", "COM1",
                  Check(ui::PortProblem::NoPermission, "", "dialout", true),
                  "ви вже в групі dialout, вийдіть і увійдіть у систему знову", "usermod"},
        CauseCase{"NoPermissionOnRootsPort", "COM1", Check(ui::PortProblem::NoPermission, "", "root"),
                  "попросіть адміністратора дати доступ до нього користувачу kasyr", "usermod"},
        CauseCase{"NotAPort", "USB", Check(ui::PortProblem::None), "Порт «USB» невідомий"}),
    [](const auto& param) { return std::string(param.param.name); });

// A long device path keeps its start and its adapter's name at the end; the
// line's tip holds it whole.
TEST_F(FormsTest, LongPortPathIsCutInTheMiddleAndWholeInTheTip)
{
    const std::string path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    writeIni("[INIT]\nPORT=" + path + "\n");
    platform.portChecks[path] = Check(ui::PortProblem::Missing);
    start();
    const std::string line = f1().Label5.text();
    EXPECT_NE(line.find("Порту /dev/seri"), std::string::npos) << line;
    EXPECT_NE(line.find("…"), std::string::npos) << line;
    EXPECT_NE(line.find("if00-port0 немає в системі"), std::string::npos) << line;
    // The tip carries the full path and also the advice that the visible line has no room for.
    EXPECT_EQ(f1().Label5.hint(), "Порту " + path + " немає в системі: підключіть кабель або виберіть інший порт.");
    EXPECT_EQ(ElideMiddle("COM1", 28), "COM1");
    // The limit counts characters, the "…" included: ten letters cut to 5 leave two at each end.
    // Each letter takes two bytes in UTF-8, so counting bytes would split one.
    EXPECT_EQ(ElideMiddle("абвгдежзик", 5), "аб…ик") << "cut between characters, never inside one";
}

// The description belongs to the caption only. items() keeps the bare name, so choosing COM3 does
// not put "COM3 — USB-SERIAL CH340" into the setting. An empty description adds no dash.
TEST_F(FormsTest, PortListShowsDescriptionsAndTakesTheName)
{
    platform.ports = {{"COM1", ""}, {"COM2", "немає в системі"}, {"COM3", "USB-SERIAL CH340"}};
    start();
    const std::vector<std::string> names = {"COM1", "COM2", "COM3"};
    EXPECT_EQ(f1().Port.items(), names);
    EXPECT_EQ(f1().Port.itemCaption(0), "COM1");
    EXPECT_EQ(f1().Port.itemCaption(2), "COM3 — USB-SERIAL CH340");
}

// The field grows from 65 to 193 for a long path and shrinks back for a short name. At its widest
// it ends at 32 + 193 = 225, just before the save button at 232.
TEST_F(FormsTest, LongDevicePathWidensThePortFieldAndIsItsTip)
{
    start();
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    f1().Port.userSetText(byId);
    EXPECT_EQ(f1().Port.hint(), byId);
    EXPECT_EQ(f1().Port.bounds(), (ui::Rect{32, 40, 193, 21}));
    f1().Port.userSetText("COM3");
    EXPECT_EQ(f1().Port.hint(), "");
    EXPECT_EQ(f1().Port.bounds(), (ui::Rect{32, 40, 65, 21}));
}

// Without a notification area a hidden window could not be called back, so neither minimising nor
// opening a dialog may hide it, as both do in the other tests.
TEST_F(FormsTest, WithoutANotificationAreaTheWindowStaysReachable)
{
    backend.notificationArea = false;
    start();
    f1().show();
    kvitor_->app.userMinimised();
    EXPECT_TRUE(f1().visible()) << "minimised on the taskbar, not hidden";
    EXPECT_TRUE(f1().mdTray1.active());
    // A menu operation with a dialog leaves it there too: it is the only
    // way back to the menu.
    f1().PopupMenu1.userChoose("N9");
    EXPECT_TRUE(f2().visible());
    EXPECT_TRUE(f1().visible());
}

} // namespace
