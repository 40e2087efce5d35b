// kvitor's three windows, written once against the control layer: the main
// (settings) window with the tray icon and its menu, the confirmation and
// input dialog, and the about box. The parts keep their designer names and
// the handlers are named by part and event.
#pragma once

#include "controls/controls.h"
#include "controls/platform.h"
#include "engine.h"
#include "engine_host.h"
#include "engine_worker.h"
#include "forms/operator_feedback.h"
#include "kasalink.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kvitor::http {
class HttpInterface;
}

namespace kvitor {

class TForm2;
class TForm3;

// Texts of the main window's status line, Label4.
inline constexpr const char* kStatusReady = "Фіскальний реєстратор готовий до роботи.";
inline constexpr const char* kStatusNoPrinter = "Перевірте чи підключений ЕККА, нема звязку !!!";
inline constexpr const char* kStatusSaved = "Після зміни параментів перезапустіть програму !!!";
// Our own addition: a second kvitor for a port that one already drives.
inline constexpr const char* kStatusPortTaken = "Порт уже зайнятий іншою копією програми !!!";
inline constexpr const char* kStatusDataFileTaken = "Файл даних уже обслуговує інша копія програми !!!";
// The HTTP interface that "kvitor.ini" switches on does not serve (its port
// taken by another program, its token file not to be trusted).
inline constexpr const char* kStatusHttpOff = "HTTP-інтерфейс не працює";
// A setting was changed and not saved: no job runs until the next start.
inline constexpr const char* kStatusHalted = "Параметри змінено: завдання не виконуються до перезапуску !!!";
// Our own addition: the first look at the printer has not come back yet.
inline constexpr const char* kStatusChecking = "Перевіряється зв'язок з ЕККА...";
inline constexpr const char* kMainCaption = "Driver for Datex FP-3530T";
inline constexpr const char* kApplicationTitle = "Driver for TILLMATE";

inline constexpr const char* kDefaultOperatorPassword = "5286";

// The main window: the settings of "kvitor.ini", the status line, the two
// timers and the tray icon. Creating it runs FormCreate, which sets the
// engine up and asks the printer; then it starts the engine's thread. It is
// the engine's host: the engine's calls come on the engine's thread, its
// questions are answered from values this window publishes, and its actions
// are carried to the GUI thread (in the caller's mode of the headless tests,
// everything runs on the one thread, at once).
class TForm1 : public ui::Window, public EngineHost {
public:
    TForm1(ui::Application& app, ui::Platform& platform);
    ~TForm1() override;

    ui::Button Button1;
    ui::Edit DataFile;
    ui::Label Label1;
    ui::ComboBox Port;
    ui::Button SaveIni;
    ui::CheckBox CheckBox1;
    ui::CheckBox CheckBox2;
    ui::Label Label4;
    // Our additions for a start-up without a link: the cause under the
    // status line, and a button that asks the printer again.
    ui::Label Label5;
    ui::Button Button2;
    // Our addition: the latest event, with its time: what became of the last
    // job or operation ("о 14:03: Чек 0000016 надруковано.").
    ui::Label Label6;
    ui::Timer Timer1;
    ui::Timer Timer2;
    // Our addition: looks at the printer's status now and then, for the tray.
    ui::Timer Timer3;
    ui::PopupMenu PopupMenu1;
    ui::TrayIcon mdTray1;
    ui::FileOpenDialog OpenDialog1;

    void FormCreate();
    void Timer2Timer();
    void MnmzHide();
    void Button1Click();
    void PortChange();
    void DataFileChange();
    void CheckBox1Click();
    void CheckBox2Click();
    void SaveIniClick();
    void N1Click(); // "Параметри"
    void N2Click(); // "Вихід"
    void N5Click(); // "Про програму"
    void Button2Click(); // "Повторити": the start-up check once more
    void Timer3Timer();

    // The path a cancelled file dialog puts back into DataFile.
    std::string SavedDataFilePath;

    // GUI thread: gives the engine's thread a task (the engine's members are
    // called there only); the window shows the state once it is done.
    void ToEngine(std::function<void()> task);
    EngineWorker& engineWorker() { return worker_; }
    // Ends the engine's thread: the task that runs is finished, the tasks
    // not begun are dropped.
    void StopEngine();

    ui::Application& application() const { return app_; }
    ui::ProfileFile& configFile() const { return *ini_; }
    // Why the stored operator password was not used, or empty.
    const std::string& passwordProblem() const { return passwordProblem_; }
    // False when another program holds the port or another kvitor serves
    // the data file: then this copy sends nothing to the printer at all.
    bool holdsPort() const { return lock_ != nullptr; }
    PrinterState printerState() const { return shownState_; }
    // Tells the operator what became of a job or an operation: the event
    // line under the status line, stamped with the time, and a notification
    // beside the tray icon while it is shown. A failure she must see brings
    // the window forward where there is no notification area.
    enum class Tell { Quietly, Notify, Failure };
    void TellOperator(const std::string& title, const std::string& text, Tell tell = Tell::Notify);
    // The one place that shows the state: the status line, the tray icon and
    // its tip, the window's and the taskbar's titles, all from the engine's
    // snapshot and this window's own state (halted, refused, saved).
    void ShowPrinterState();
    // The status line's text for the state now.
    std::string StatusLineText(const EngineSnapshot& snap) const;
    // Why the HTTP interface that "kvitor.ini" switches on is not serving, or
    // empty. Never holds the token.
    const std::string& httpProblem() const { return httpProblem_; }
    // The HTTP interface, when "kvitor.ini" switches it on and it serves.
    http::HttpInterface* httpInterface() const { return http_.get(); }

    // EngineHost: any thread. The questions read the fields on the GUI
    // thread, else their values as the GUI thread last gave the engine a task.
    std::string dataFileText() const override;
    bool windowsCodePage() const override;
    bool pricesWithoutVat() const override;
    bool trayActive() const override;
    // The actions are done on the GUI thread.
    void showMainWindow() override;
    // Without a notification area the main window is the way back to the
    // menu: a dialog leaves it where it is (minimised on the taskbar).
    void hideMainWindow() override;
    void setPollingTimer(bool on) override;
    void showDialog(DialogMode mode) override;
    void operationFinished(const OperationOutcome& outcome) override;
    void jobEnded(const JobOutcome& outcome) override;
    void showLogProblem(const std::string& reason) override;

private:
    // Asks the printer for its diagnostic information on the port of the
    // Port field (on the engine's thread; once at a time); without an answer
    // StartupChecked shows why and offers "Повторити".
    void StartupCheck();
    void StartupChecked(const StartUpCheck& check);
    // The GUI thread's part of the engine's calls of its host.
    void TellOperationFinished(const OperationOutcome& outcome);
    void TellJobEnded(const JobOutcome& outcome);
    void TellLogProblem(const std::string& reason);
    // Runs an action on the GUI thread: at once there, else posted (after
    // the engine's state is published, so that the action sees it).
    void OnGui(std::function<void()> action);
    bool onGuiThread() const { return std::this_thread::get_id() == guiThread_; }
    // GUI thread: the fields the engine asks about, for its thread.
    void PublishSettings();
    // Timer1, and whether the HTTP interface may run jobs.
    void SetPolling(bool on);
    // The port's and the data file's locks, both or neither (refusal_ says why).
    void TakeLocks(std::int32_t portNumber, const std::string& device);
    // The cause as shown (a long port cut in the middle) and whole, for its tip.
    void ShowNoLinkCause(const std::string& cause, const std::string& whole = std::string());
    ui::Application& app_;
    ui::Platform& platform_;
    std::unique_ptr<ui::ProfileFile> ini_;
    std::unique_ptr<ui::InstanceLock> lock_;     // the port's; with dataLock_, or neither
    std::unique_ptr<ui::InstanceLock> dataLock_; // the data file's
    const char* refusal_ = nullptr;              // why this copy was refused, or null
    // A tray operation of a refused copy: shows why, sends nothing.
    bool refusedOperation();
    std::string passwordProblem_;
    std::string portText_; // the port the program drives
    EngineSettings engineSettings_; // what the engine was configured with
    bool link_ = true;     // the printer answered the latest look
    bool halted_ = false;  // a setting changed: nothing runs until the next start
    // The settings were saved: nothing runs until the next start.
    std::atomic<bool> saved_{false};
    bool portOpened_ = true; // the latest start-up check could open the port
    int startAsks_ = 0;      // start-up checks since the last answer
    bool jobWaitingShown_ = false; // a waiting job was told
    bool failureShown_ = false;    // the latest event is a failure
    std::string failureTime_;      // its time, "14:03"
    void LayOut();
    PrinterState shownState_ = PrinterState::Ready;
    std::string logProblemShown_; // the error.log problem last shown, or empty
    std::unique_ptr<http::HttpInterface> http_;
    std::string httpProblem_;
    bool httpOffTold_ = false; // the tray message that the interface does not serve was shown
    void StartHttpInterface(const std::string& configFolder);
    // "HTTP-інтерфейс не працює: <why> !!!"
    std::string HttpOffText() const;
    // Engine's thread, after every tick and start-up step: the state for
    // GET /status, and the HTTP jobs waiting.
    void ServeHttpJobs();
    std::atomic<http::HttpInterface*> httpLive_{nullptr}; // http_ once it serves, for the engine's thread

    // The engine's thread and what crosses over to it.
    std::thread::id guiThread_ = std::this_thread::get_id();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted actions do nothing once it is gone
    struct Published {
        std::string dataFile;
        bool windowsCodePage = false, pricesWithoutVat = false, trayActive = false;
    };
    mutable std::mutex publishedMutex_;
    Published published_;
    std::atomic<bool> pollingOn_{false};  // Timer1 as the engine last set it
    std::atomic<bool> tickQueued_{false}; // a tick waits on the engine's queue
    bool startCheckQueued_ = false;       // a start-up check is under way
    bool lookQueued_ = false;             // a status look is under way
    EngineWorker worker_;
};

// Gives the engine's thread a task from any window (the main window's
// worker; without a main window it runs at once).
void GiveEngine(std::function<void()> task);

// The dialog that confirms the deferred service operations or takes their
// input. Not modal, no border icons: only "Так" and "Ні" close it.
class TForm2 : public ui::Window {
public:
    TForm2(ui::Backend& backend, ui::Platform& platform);

    ui::Label Label1;
    ui::Label Label3;
    ui::Label Label2;
    // Our addition: why "Так" did not take the input.
    ui::Label Label4;
    ui::Button Button1;
    ui::Button Button2;
    ui::CheckBox cbPeriod;
    ui::DateEdit StartDate;
    ui::DateEdit EndDate;
    ui::AnalogueClock RxClock1;
    ui::MaskedEdit ComboEdit1;
    ui::CalcEdit RxCalcEdit1;
    ui::RadioButton R1;
    ui::RadioButton R2;
    ui::RadioButton R3;
    // Our addition: keeps the clock mode's date and time going while the
    // operator has not changed them.
    ui::Timer Timer1;

    // Turns the dialog into a mode and shows it; the clock mode presets the
    // time and the first date with the computer's local date and time.
    void ShowMode(DialogMode mode);
    // A menu's operation opens the dialog at once, while the engine may be
    // busy with the printer; the engine's own ask for it, in its turn, then
    // finds it open (AskedByEngine) and leaves it as the operator has it.
    void ShowModeAtOnce(DialogMode mode);
    // The engine asks for the dialog: false when it is to be shown, true
    // when a menu's operation opened it already.
    bool AskedByEngine(DialogMode mode);
    // A menu's operation opened the dialog and the engine has not asked yet.
    bool openedBeforeTheEngine() const;
    void cbPeriodClick();
    void Button1Click(); // "Так"
    void Button2Click(); // "Ні"

    // The time as the clock field shows it: the hour without a leading
    // zero (a blank in its place), then minutes and seconds: " 9:05:07".
    static std::string TimeText(const ui::LocalTime& t);
    // The amount that "Так" takes from the text of the amount field: 0 for
    // a text that is not a plain decimal number.
    static double AmountFromText(const std::string& text);
    // Why "Так" does not take the amount field's text, or empty when it
    // does: empty, no number, 0, finer than a kopeck, more than the printer
    // takes (999 999 999,99).
    static std::string AmountProblem(const std::string& text);
    void Timer1Timer();
    // The time of the clock field as HH:MM:SS, if it is a time of the day
    // (a blank for the first hour digit is a 0).
    static std::optional<std::string> TimeFromText(const std::string& text);

private:
    ui::Platform& platform_;
    // Opened at once, per mode, and not yet asked for by the engine.
    std::array<int, 4> openedEarly_{};
    // The modes shown since the dialog last closed: their operations wait
    // for this answer, though the engine may not have heard of them yet.
    std::array<bool, 4> shownModes_{};
    void Closed();
    // What the clock mode last put into the time and date fields: while they
    // still hold it, the fields follow the computer's clock.
    std::string shownTime_, shownDate_;
    bool clockUntouched() const;
    void ShowClockNow();
};

// The about box: the program's name, the developer, the version, the emblem.
class TForm3 : public ui::Window {
public:
    explicit TForm3(ui::Backend& backend);

    ui::Bevel Bevel1;
    ui::Image Image1;
    ui::Label Label1;
    ui::Label Label2;
    ui::Label Label4;
    ui::Label Label5;
};

// The program-wide references of the three windows.
extern TForm1* Form1;
extern TForm2* Form2;
extern TForm3* Form3;

// The 100 by 100 emblem of the about box, 24 bits per pixel; also the
// program's icon.
const ui::Bitmap& Emblem();

// The program: the application object and the three windows, created in the
// order of the start (title, TForm1 with its start-up check, TForm2, TForm3).
class Kvitor {
public:
    Kvitor(ui::Backend& backend, ui::Platform& platform);
    ~Kvitor();
    ui::Application app;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm3> form3;
    // Shows the main window and runs the message loop.
    int run();
};

// Tells the program's log what came of the start (ReportStart's file).
void ReportStart(const Kvitor& program);

} // namespace kvitor
