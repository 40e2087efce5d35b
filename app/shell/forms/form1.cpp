// The main window, TForm1: start-up, "kvitor.ini", the start-up check of the
// printer, the start-up step, the settings and the tray icon.
#include "forms/forms.h"

#include "engine.h"
#include "http_interface.h"
#include "reply_trace.h"

#include <cstdio>
#include <string_view>

namespace kvitor {

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;

namespace {

constexpr const char* kSection = "INIT";
// Every key is read with this default; a value equal to it counts as absent.
constexpr const char* kAbsent = "ERROR";
constexpr const char* kMenuDashes = "-----------------"; // 17 dashes
// The main window's outer size, and its height while it shows why there is
// no link (two more lines and "Повторити").
constexpr int kWidth = 364, kHeight = 147, kHeightWithCause = 199;
// The event line's two lines below the status line (or below "Повторити").
constexpr int kEventHeight = 34;
// How often the tray looks at the printer: seldom while all is well (a
// look at a silent printer holds the program for the reply's five seconds),
// often while the operator is putting paper in or closing the cover.
constexpr int kLookWhileReady = 30000, kLookWhileFault = 5000;
// A printer silent at the start is asked again this often: each silent ask
// holds the window for about five seconds, so not back to back.
constexpr int kAskAgainAtStart = 10000;
// STARTJOBAGE: whole seconds, at most an hour (a sale printed hours late is
// wrong); absent or anything else: 60, below kvitor-send's default wait.
constexpr long kStartJobAgeDefault = 60, kStartJobAgeMost = 3600;

long StartJobAgeOf(const std::string& text)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return kStartJobAgeDefault;
    const long seconds = std::stol(text);
    return seconds <= kStartJobAgeMost ? seconds : kStartJobAgeDefault;
}

// A port that could not be opened at the start (an adapter not yet plugged
// in, a port another program holds) is tried again quietly: every few
// seconds at first, then less often.
constexpr int kRetryPortSoon = 3000, kRetryPortLater = 30000, kSoonRetries = 10;

// The notification's title for a job.
constexpr const char* kJobTitle = "Datecs FP3530T";

std::string Clock(const ui::LocalTime& t)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour % 100, t.minute % 100);
    return buf;
}

// A printer's state in a few words, for the window's title.
const char* TitleWords(PrinterState state)
{
    return state == PrinterState::Ready ? "" : PrinterStateWords(state);
}

} // namespace

TForm1::TForm1(ui::Application& app, ui::Platform& platform)
    : ui::Window(app.backend(), "Form1"), Button1(*this, "Button1"), DataFile(*this, "DataFile"),
      Label1(*this, "Label1"), Port(*this, "Port"), SaveIni(*this, "SaveIni"), CheckBox1(*this, "CheckBox1"),
      CheckBox2(*this, "CheckBox2"), Label4(*this, "Label4"), Label5(*this, "Label5"), Button2(*this, "Button2"),
      Label6(*this, "Label6"), Timer1(*this, "Timer1"), Timer2(*this, "Timer2"), Timer3(*this, "Timer3"), PopupMenu1(*this, "PopupMenu1"), mdTray1(*this, "mdTray1"), OpenDialog1(*this, "OpenDialog1"), app_(app),
      platform_(platform),
      worker_(app.backend().engineOnOwnThread() ? EngineWorker::Mode::OwnThread : EngineWorker::Mode::CallersThread)
{
    Form1 = this;
    setText(kMainCaption);
    setBounds({0, 0, kWidth, kHeight});
    setCentred(true);
    setBorderIcons(ui::kSystemMenu | ui::kMinimise);
    setIcon(&Emblem());

    Button1.setBounds({0, 8, 97, 25});
    Button1.setText("Файл даних");
    Button1.onClick = [this] { Button1Click(); };
    DataFile.setBounds({104, 8, 249, 21});
    DataFile.onChange = [this] { DataFileChange(); };
    Label1.setBounds({0, 40, 0, 0});
    Label1.setText("Порт:");
    Port.setBounds({32, 40, 65, 21});
    Port.onChange = [this] { PortChange(); };
    SaveIni.setBounds({232, 40, 121, 25});
    SaveIni.setText("Зберегти настройки");
    SaveIni.setEnabled(false);
    SaveIni.onClick = [this] { SaveIniClick(); };
    CheckBox1.setBounds({8, 64, 97, 17});
    CheckBox1.setText("Код Windows");
    CheckBox2.setBounds({112, 64, 97, 17});
    CheckBox2.setText(" Ціни без ПДВ");
    CheckBox2.setVisible(false);
    CheckBox1.onClick = [this] { CheckBox1Click(); };
    CheckBox2.onClick = [this] { CheckBox2Click(); };
    Label4.setBounds({40, 88, 0, 0});
    Label5.setBounds({8, 106, 348, 30});
    Label5.setVisible(false);
    Button2.setBounds({232, 140, 121, 25});
    Button2.setText("Повторити");
    Button2.setVisible(false);
    Button2.onClick = [this] { Button2Click(); };
    Label6.setBounds({8, 106, 348, 30});
    Label6.setVisible(false);
    Timer1.setInterval(1000);
    Timer1.onTimer = [this] {
        // One tick waits on the engine's queue at most: a tick that takes
        // long (a silent printer) is not followed by a heap of them.
        if (tickQueued_.exchange(true))
            return;
        ToEngine([this] {
            tickQueued_ = false;
            Engine::instance().Timer1Timer();
            ServeHttpJobs();
        });
    };
    Timer2.setInterval(1000);
    Timer2.onTimer = [this] { Timer2Timer(); };
    Timer3.setInterval(kLookWhileReady);
    Timer3.onTimer = [this] { Timer3Timer(); };

    // A copy refused at start-up sends nothing: its printer operations only say why.
    auto operation = [this](void (Engine::*handler)()) {
        return [this, handler] {
            if (!refusedOperation())
                ToEngine([handler] { (Engine::instance().*handler)(); });
        };
    };
    // The operations that ask the dialog first: it opens at once, whatever
    // the engine is doing; the engine takes the operation in its turn.
    auto dialogOperation = [this](void (Engine::*handler)(), DialogMode mode) {
        return [this, handler, mode] {
            if (refusedOperation())
                return;
            if (app_.backend().hasNotificationArea())
                hide();
            if (Form2)
                Form2->ShowModeAtOnce(mode);
            ToEngine([handler] { (Engine::instance().*handler)(); });
        };
    };
    PopupMenu1.addItem("N8", "Корегування часу", dialogOperation(&Engine::N8Click, DialogMode::Clock));
    PopupMenu1.addItem("N10", "Обнулити чек", operation(&Engine::N10Click));
    PopupMenu1.addItem("N7", kMenuDashes, nullptr);
    PopupMenu1.addItem("N11", "Звіти по актикулах", dialogOperation(&Engine::N11Click, DialogMode::Articles));
    PopupMenu1.addItem("Z1", "Z - звіт", dialogOperation(&Engine::Z1Click, DialogMode::ZReport));
    PopupMenu1.addItem("N9", "Внесення / Вилучення", dialogOperation(&Engine::N9Click, DialogMode::Cash));
    PopupMenu1.addItem("N3", "Х - звіт", operation(&Engine::N3Click));
    PopupMenu1.addItem("N4", "Нульовий чек", operation(&Engine::N4Click));
    PopupMenu1.addItem("N5", "Про програму", [this] { N5Click(); });
    PopupMenu1.addItem("N1", "Параметри", [this] { N1Click(); });
    PopupMenu1.addItem("N6", kMenuDashes, nullptr);
    PopupMenu1.addItem("N2", "Вихід", [this] { N2Click(); });
    mdTray1.setText(TrayTip(shownState_));
    mdTray1.setIcon(&TrayPicture(shownState_));
    mdTray1.setMenu(&PopupMenu1);

    // Closing the main window ends the program, like "Вихід".
    onClose = [this] { N2Click(); };

    Engine::instance().setHost(this);
    realise();
    FormCreate();
    // From here on the engine is its thread's: FormCreate set it up on this
    // one, and its first tasks (the start-up check) wait on the queue.
    PublishSettings();
    worker_.start();
}

TForm1::~TForm1()
{
    StopEngine();
    http_.reset();
    if (Form1 == this) {
        Engine::instance().setHost(nullptr);
        Form1 = nullptr;
    }
}

void TForm1::StopEngine()
{
    worker_.stop();
    httpLive_ = nullptr;
}

void TForm1::ToEngine(std::function<void()> task)
{
    PublishSettings();
    worker_.post([this, task = std::move(task)] {
        task();
        OnGui([this] { ShowPrinterState(); });
    });
}

void GiveEngine(std::function<void()> task)
{
    if (Form1)
        Form1->ToEngine(std::move(task));
    else
        task();
}

void TForm1::OnGui(std::function<void()> action)
{
    if (onGuiThread()) {
        action();
        return;
    }
    Engine::instance().publishSnapshot();
    std::weak_ptr<int> alive = alive_;
    app_.backend().postToGuiThread([alive, action = std::move(action)] {
        if (alive.lock())
            action();
    });
}

void TForm1::PublishSettings()
{
    std::lock_guard lock(publishedMutex_);
    published_.dataFile = DataFile.text();
    if (!halted_) {
        // A setting changed and not saved applies from the next start only.
        published_.windowsCodePage = CheckBox1.checked();
        published_.pricesWithoutVat = CheckBox2.checked();
    }
    published_.trayActive = mdTray1.active();
}

std::string TForm1::dataFileText() const
{
    if (onGuiThread())
        return DataFile.text();
    std::lock_guard lock(publishedMutex_);
    return published_.dataFile;
}

bool TForm1::windowsCodePage() const
{
    if (onGuiThread())
        return CheckBox1.checked();
    std::lock_guard lock(publishedMutex_);
    return published_.windowsCodePage;
}

bool TForm1::pricesWithoutVat() const
{
    if (onGuiThread())
        return CheckBox2.checked();
    std::lock_guard lock(publishedMutex_);
    return published_.pricesWithoutVat;
}

bool TForm1::trayActive() const
{
    if (onGuiThread())
        return mdTray1.active();
    std::lock_guard lock(publishedMutex_);
    return published_.trayActive;
}

void TForm1::showMainWindow()
{
    OnGui([this] { show(); });
}

void TForm1::hideMainWindow()
{
    OnGui([this] {
        // A menu's operation that opened the dialog at once hid the window then.
        if (app_.backend().hasNotificationArea() && !(Form2 && Form2->openedBeforeTheEngine()))
            hide();
    });
}

void TForm1::setPollingTimer(bool on)
{
    // At once for the HTTP interface on the engine's thread; saved settings
    // keep Timer1 off.
    pollingOn_ = on;
    OnGui([this, on] {
        if (!on || !saved_)
            Timer1.setEnabled(on);
    });
}

void TForm1::SetPolling(bool on)
{
    Timer1.setEnabled(on);
    pollingOn_ = on;
}

void TForm1::FormCreate()
{
    Engine& engine = Engine::instance();
    const std::string folder = platform_.settingsFolder();
    ini_ = platform_.openProfile(platform_.settingsFile());

    std::string port = ini_->readString(kSection, "PORT", kAbsent);
    Port.setText(port == kAbsent ? "COM1" : port);

    const std::string dataFile = ini_->readString(kSection, "DATAFILE", kAbsent);
    DataFile.setText(dataFile == kAbsent ? "c:\\out.txt" : dataFile);
    // The folder of "error.log" follows from the path; configure below fixes both.

    CheckBox1.setChecked(ini_->readString(kSection, "WIN", kAbsent) == "1");
    CheckBox2.setChecked(ini_->readString(kSection, "ST", kAbsent) == "1");
    // TRACE=1: every request and reply in "trace.log" beside "error.log".
    const bool trace = ini_->readString(kSection, "TRACE", kAbsent) == "1";
    // ZUNATTENDED=1: a job's Z line runs the Z report without the dialog.
    engineSettings_.unattendedZReport = ini_->readString(kSection, "ZUNATTENDED", kAbsent) == "1";
    engineSettings_.startJobAge = std::chrono::seconds(StartJobAgeOf(ini_->readString(kSection, "STARTJOBAGE", kAbsent)));
    // FAST=1: a receipt sends only the commands the printer needs.
    engineSettings_.fastReceipts = ini_->readString(kSection, "FAST", kAbsent) == "1";
    {
        auto store = platform_.openSecretStore(folder);
        engineSettings_.operatorPassword = store->operatorPassword(kDefaultOperatorPassword);
        passwordProblem_ = store->problem();
    }

    // COMn is port n; a device path is port 2, mapped to it.
    portText_ = Port.text();
    const bool devicePath = platform_.isDevicePath(portText_);
    const std::int32_t portNumber = PortNumberOf(portText_, devicePath);
    const std::string device = devicePath ? portText_ : std::string();

    SavedDataFilePath = DataFile.text();
    engineSettings_.dataFile = DataFile.text();
    engineSettings_.portNumber = portNumber;
    engineSettings_.portSpeed = 19200;
    engine.configure(engineSettings_);
    const EngineSnapshot bound = engine.snapshot();
    if (dataFile != kAbsent) {
        OpenDialog1.initialDir = bound.dataFileFolder;
        OpenDialog1.fileName = dataFile.substr(OpenDialog1.initialDir.size());
    }
    if (trace)
        StartReplyTrace(bound.dataFileFolder);
    else
        StopReplyTrace();

    // One kvitor per port and per data file, for every process of the
    // machine: a copy refused either holds neither lock, leaves the port and
    // the other copy's job file alone, and sends nothing at all.
    if (portNumber > 0)
        TakeLocks(portNumber, device);

    if (lock_) {
        engine.recoverAtStartUp();
        // A job renamed into place is taken at once, not at the next tick.
        Timer1.setWakeFile(bound.jobFile);
    }

    engine.setPrinterReady(false);
    halted_ = false; // setting the check boxes from "kvitor.ini" above ran their handlers

    for (const ui::SerialPort& serial : platform_.serialPorts())
        Port.addItem(serial.name, serial.description);

    if (lock_) {
        if (!device.empty())
            SetPortDevice(portNumber, device.c_str());
        StartupCheck();
    } else if (portNumber > 0) {
        link_ = false;
        ShowNoLinkCause("");
    } else {
        link_ = false;
        ShowNoLinkCause(NoLinkCause(portText_, 0, false, {}));
    }

    app_.onMinimise = [this] { MnmzHide(); };
    mdTray1.setActive(false);
    SaveIni.setEnabled(false);
    ShowPrinterState();

    if (lock_)
        StartHttpInterface(folder);
}

void TForm1::TakeLocks(std::int32_t portNumber, const std::string& device)
{
    lock_ = platform_.lockInstance(portNumber, device);
    if (lock_) {
        dataLock_ = platform_.lockDataFile(DataFile.text());
        if (!dataLock_) {
            lock_.reset();
            refusal_ = kStatusDataFileTaken;
        }
    } else {
        refusal_ = kStatusPortTaken;
    }
}

void TForm1::StartupCheck()
{
    // The printer's reply to 90 always comes, a silent one as no reply:
    // the status line says whether it answered.
    if (startCheckQueued_)
        return;
    startCheckQueued_ = true;
    ToEngine([this] {
        const StartUpCheck check = Engine::instance().checkPrinterAtStartUp();
        OnGui([this, check] {
            startCheckQueued_ = false;
            StartupChecked(check);
        });
    });
    ShowPrinterState();
}

void TForm1::StartupChecked(const StartUpCheck& check)
{
    portOpened_ = check.portOpened;
    if (check.printerAnswered) {
        startAsks_ = 0;
        Timer2.setEnabled(true);
    } else {
        ++startAsks_;
        // A printer switched off at the start, or a port that could not be
        // opened, is asked again by Timer3, so that kvitor starts serving
        // (and settles a job it was stopped in) once it answers, without a
        // click.
        Timer3.setEnabled(true);
    }
    const bool opened = check.portOpened;
    const std::int32_t portNumber = engineSettings_.portNumber;
    link_ = check.printerAnswered;
    if (check.printerAnswered) {
        ShowNoLinkCause("");
    } else {
        const std::string name = platform_.isDevicePath(portText_) ? portText_ : "COM" + std::to_string(portNumber);
        const ui::PortCheck port = opened ? ui::PortCheck{} : platform_.checkPort(name);
        ShowNoLinkCause(NoLinkCause(portText_, portNumber, opened, port),
                        NoLinkCause(portText_, portNumber, opened, port, true));
    }
    ShowPrinterState();
}

void TForm1::ShowNoLinkCause(const std::string& cause, const std::string& whole)
{
    // A long port path is cut in the middle; its tip shows the line whole.
    Label5.setText(cause);
    Label5.setHint(whole != cause ? whole : std::string());
    Label5.setVisible(!cause.empty());
    Button2.setVisible(!cause.empty() || !lock_);
    LayOut();
}

void TForm1::LayOut()
{
    // The event line goes under the cause and "Повторити" when they show.
    const int base = Button2.visible() ? kHeightWithCause : kHeight;
    Label6.setBounds({8, Button2.visible() ? 170 : 106, 348, 30});
    const ui::Rect r = bounds();
    setBounds({r.left, r.top, r.width, base + (Label6.visible() ? kEventHeight : 0)});
}

void TForm1::Button2Click()
{
    if (Engine::instance().snapshot().printerReady || halted_)
        return;
    // The port as the field names it now: a port chosen after a failed start
    // is tried at once (saving it makes it the port of the next start too).
    const std::string text = Port.text();
    const bool devicePath = platform_.isDevicePath(text);
    const std::int32_t number = PortNumberOf(text, devicePath);
    if (text != portText_ || !lock_) {
        lock_.reset();
        dataLock_.reset();
        refusal_ = nullptr;
        portText_ = text;
        engineSettings_.portNumber = number;
        ToEngine([settings = engineSettings_] { Engine::instance().configure(settings); });
        if (number > 0)
            TakeLocks(number, devicePath ? text : std::string());
        if (lock_) {
            // The data file is the same: so is the job file bound to it.
            Timer1.setWakeFile(Engine::instance().snapshot().jobFile);
            if (devicePath)
                ToEngine([number, text] { SetPortDevice(number, text.c_str()); });
        }
    }
    if (number == 0) {
        link_ = false;
        ShowNoLinkCause(NoLinkCause(text, 0, false, {}));
    } else if (!lock_) {
        link_ = false;
        ShowNoLinkCause("");
    } else {
        startAsks_ = 0;
        StartupCheck();
        // The port was taken by another copy at the start: serve from now on.
        if (!http_)
            StartHttpInterface(platform_.settingsFolder());
    }
    ShowPrinterState();
}

void TForm1::StartHttpInterface(const std::string& configFolder)
{
    const auto read = [this](const char* key) {
        const std::string v = ini_->readString("HTTP", key, kAbsent);
        return v == kAbsent ? std::string() : v;
    };
    http::HttpSettings settings = http::ParseHttpSettings(read("ON"), read("PORT"), read("ORIGINS"));
    if (!settings.enabled)
        return;
    settings.metrics = http::ParseMetricsSettings(read("TILL"), read("METRICSOPEN"));
    httpProblem_ = settings.problem;
    http::HttpContext context;
    context.configFolder = configFolder;
    context.journalPath = Engine::instance().snapshot().dataFileFolder + "kvitor-http.jsonl";
    context.windowsCodePage = CheckBox1.checked();
    // Its jobs run on the engine's thread (in the caller's mode, on the GUI
    // thread from its message loop, as the tests run the posted tasks).
    context.post = [this](std::function<void()> task) {
        if (worker_.ownThread())
            worker_.post(std::move(task));
        else
            app_.backend().postToGuiThread(std::move(task));
    };
    context.polling = [this] { return Engine::instance().snapshot().printerReady && pollingOn_ && !saved_; };
    context.tellOperator = [this](const std::string& text) {
        OnGui([this, text] { TellOperator("kvitor HTTP", text); });
    };
    auto candidate = std::make_unique<http::HttpInterface>(std::move(settings), std::move(context));
    std::string problem;
    if (candidate->start(problem)) {
        http_ = std::move(candidate);
        httpLive_ = http_.get();
        return;
    }
    // Loud: a till that finds another program on the port (one that took it
    // first) would send it its token; the operator must know that kvitor
    // does not serve there.
    httpProblem_ = problem;
    ShowPrinterState();
}

std::string TForm1::HttpOffText() const
{
    // The Ukrainian words say "off"; the English reason follows them.
    constexpr std::string_view kOff = "the HTTP interface is off: ";
    const std::string_view why = std::string_view(httpProblem_).substr(
        httpProblem_.rfind(kOff, 0) == 0 ? kOff.size() : 0);
    return std::string(kStatusHttpOff) + ": " + std::string(why) + " !!!";
}

void TForm1::ServeHttpJobs()
{
    http::HttpInterface* http = httpLive_;
    if (!http)
        return;
    http->publishState();
    http->runQueued();
}

void TForm1::Timer2Timer()
{
    app_.minimise();
    Timer2.setEnabled(false);
    ToEngine([] { Engine::instance().readTaxRates(); });
    SetPolling(true);
    Timer3.setEnabled(true);
    ToEngine([this] { ServeHttpJobs(); });
}

void TForm1::Timer3Timer()
{
    if (!Engine::instance().snapshot().printerReady) {
        // Silent at the start: asked again until it answers (then Timer2
        // carries the start on). A halted program leaves the printer alone.
        if (!halted_ && lock_ && !Timer2.enabled())
            StartupCheck();
        else
            Timer3.setEnabled(false);
        return;
    }
    // Only while polling: a halted program leaves the printer alone.
    if (!Timer1.enabled() || lookQueued_)
        return;
    lookQueued_ = true;
    ToEngine([this] {
        const bool link = Engine::instance().CheckPrinterStatus();
        OnGui([this, link] {
            lookQueued_ = false;
            link_ = link;
            ShowPrinterState();
        });
    });
}

void TForm1::showLogProblem(const std::string& reason)
{
    OnGui([this, reason] { TellLogProblem(reason); });
}

void TForm1::TellLogProblem(const std::string& reason)
{
    // On the status line and in the tray icon's tip (ShowPrinterState adds
    // it), and once as a tray message when it first appears.
    if (reason == logProblemShown_)
        return;
    logProblemShown_ = reason;
    if (!reason.empty() && mdTray1.active())
        mdTray1.showMessage("Datecs FP3530T", "Завдання чекає: " + reason + " !!!");
    ShowPrinterState();
}

bool TForm1::refusedOperation()
{
    if (!refusal_)
        return false;
    ShowPrinterState();
    N1Click(); // the main window, where the reason shows
    return true;
}

void TForm1::MnmzHide()
{
    app_.minimise();
    // Without a notification area the icon could not be seen: the window
    // stays minimised on the taskbar instead of hidden.
    if (app_.backend().hasNotificationArea())
        hide();
    mdTray1.setActive(true);
    PublishSettings(); // a tick already on the queue must not bring the window back
    if (!http_ && !httpProblem_.empty() && !httpOffTold_) {
        httpOffTold_ = true;
        mdTray1.showMessage("Datecs FP3530T", HttpOffText());
    }
}

std::string TForm1::StatusLineText(const EngineSnapshot& snap) const
{
    if (refusal_)
        return refusal_;
    if (saved_)
        return kStatusSaved;
    if (halted_)
        return kStatusHalted;
    if (startCheckQueued_ && startAsks_ == 0 && !snap.printerReady && link_)
        return kStatusChecking;
    if (!snap.logProblem.empty())
        return "Завдання чекає: " + snap.logProblem + " !!!";
    const StatusBytes& status = snap.statusBytes;
    const auto bit = [&status](std::size_t byte, int n) { return ((status[byte] >> n) & 1) != 0; };
    if (snap.jobWaiting) {
        const std::optional<JobOutcome> waiting = Engine::instance().waitingJobOutcome();
        if (waiting && waiting->awaitingOperator)
            return "Завдання чекає на вашу відповідь: Z-звіт (вікно «Застереження»).";
        if (waiting && waiting->awaitingJournal)
            return "Завдання чекає: журнал програми не записується !!!";
        if (!link_ || snap.linkFault())
            return "Завдання чекає на ЕККА: немає зв'язку, перевірте живлення і кабель.";
        if (bit(1, 5))
            return "Завдання чекає на ЕККА: відкрита кришка принтера, закрийте її.";
        if (bit(2, 0))
            return "Завдання чекає на ЕККА: закінчився папір, вставте рулон.";
        return "Завдання чекає на ЕККА.";
    }
    switch (shownState_) {
    case PrinterState::NoLink:
        return kStatusNoPrinter;
    case PrinterState::CoverOpen:
        return "Відкрита кришка принтера ЕККА: закрийте її.";
    case PrinterState::PaperOut:
        return "У ЕККА закінчився папір: вставте рулон.";
    case PrinterState::ReceiptOpen:
        return "На ЕККА залишився відкритий чек.";
    case PrinterState::JobWaiting:
    case PrinterState::Halted:
    case PrinterState::Ready:
        break;
    }
    // Ready, but the HTTP interface that "kvitor.ini" asks for does not serve.
    if (!http_ && !httpProblem_.empty())
        return HttpOffText();
    return kStatusReady;
}

void TForm1::ShowPrinterState()
{
    const EngineSnapshot snap = Engine::instance().snapshot();
    const bool link = link_ && !snap.linkFault();
    shownState_ = halted_ || saved_ ? PrinterState::Halted : PrinterStateOf(link, snap.statusBytes, snap.jobWaiting);
    Label4.setText(StatusLineText(snap));

    // The tray icon's tip: the state's words, and a job kept because its
    // outcome cannot be written says why (once, not after the state's own
    // words for a waiting job as well).
    const std::string& problem = snap.logProblem;
    std::string tip = problem.empty() ? TrayTip(shownState_)
                      : shownState_ == PrinterState::JobWaiting
                          ? "Datecs FP3530T\nЗавдання чекає: " + problem
                          : TrayTip(shownState_) + "\nЗавдання чекає: " + problem;
    if (snap.jobWaiting && problem.empty() && shownState_ != PrinterState::JobWaiting)
        tip += "\n" + std::string(PrinterStateWords(PrinterState::JobWaiting));
    if (!http_ && !httpProblem_.empty())
        tip += std::string("\n") + kStatusHttpOff + " !!!";
    mdTray1.setText(tip);
    mdTray1.setIcon(&TrayPicture(shownState_));

    // The window's title and the taskbar's entry carry the state too: with
    // no notification area (and while the window is open, when the tray
    // icon is hidden) they are what the operator sees of it.
    std::string words = TitleWords(shownState_);
    if (words.empty() && failureShown_)
        words = "помилка о " + failureTime_;
    setText(words.empty() ? std::string(kMainCaption) : std::string(kMainCaption) + " — " + words);
    app_.setTitle(words.empty() ? std::string(kApplicationTitle) : std::string(kApplicationTitle) + " — " + words);

    // A job that starts waiting is told once; its end is told by jobEnded.
    if (snap.jobWaiting && !jobWaitingShown_ && mdTray1.active())
        mdTray1.showMessage("Datecs FP3530T", Label4.text());
    jobWaitingShown_ = jobWaitingShown_ || snap.jobWaiting;

    if (!snap.printerReady) {
        // Not started yet: a silent printer is asked every 10 s; a port
        // that did not open, every few seconds, then every 30 s.
        Timer3.setInterval(portOpened_ ? kAskAgainAtStart : startAsks_ < kSoonRetries ? kRetryPortSoon : kRetryPortLater);
    } else {
        Timer3.setInterval(shownState_ == PrinterState::Ready || shownState_ == PrinterState::NoLink ? kLookWhileReady
                                                                                                   : kLookWhileFault);
    }
}

void TForm1::TellOperator(const std::string& title, const std::string& text, Tell tell)
{
    const bool failure = tell == Tell::Failure;
    const std::string time = Clock(platform_.now());
    // An operation's line names it (a job's text names the job itself).
    Label6.setText("о " + time + ": " + (title == kJobTitle ? std::string() : title + ": ") + text);
    if (!Label6.visible()) {
        Label6.setVisible(true);
        LayOut();
    }
    failureShown_ = failure;
    failureTime_ = time;
    if (mdTray1.active() && tell != Tell::Quietly)
        mdTray1.showMessage(title, text);
    // Without a notification area a failure would go unseen behind the
    // taskbar: the window comes forward with it.
    if (failure && !app_.backend().hasNotificationArea()) {
        show();
        app_.restore();
    }
    ShowPrinterState();
}

void TForm1::operationFinished(const OperationOutcome& outcome)
{
    OnGui([this, outcome] { TellOperationFinished(outcome); });
}

void TForm1::TellOperationFinished(const OperationOutcome& outcome)
{
    if (outcome.noLink)
        link_ = false;
    else if (outcome.answered > 0)
        link_ = true;
    const std::string text = OutcomeText(outcome);
    if (!text.empty())
        TellOperator(OperationName(outcome.operation), text, Tell::Failure);
    else if (outcome.answered > 0)
        TellOperator(OperationName(outcome.operation), OperationDoneText(outcome.operation));
    ShowPrinterState();
}

void TForm1::jobEnded(const JobOutcome& outcome)
{
    OnGui([this, outcome] { TellJobEnded(outcome); });
}

void TForm1::TellJobEnded(const JobOutcome& outcome)
{
    if (outcome.firstFailure && outcome.firstFailure->linkFailure())
        link_ = false;
    else if (VerdictOf(outcome) == Verdict::CarriedOut)
        link_ = true;
    const bool waited = jobWaitingShown_;
    jobWaitingShown_ = false;
    const std::string text = JobOutcomeText(outcome);
    if (!text.empty()) {
        TellOperator(kJobTitle, text, Tell::Failure);
    } else {
        // Carried out: a word on the event line (a failure told before is
        // over), and a notification only for a job that was seen waiting.
        const std::string done = outcome.receipt == JobOutcome::Receipt::Printed && !outcome.receiptNumber.empty()
                                     ? "Чек " + outcome.receiptNumber + " надруковано."
                                     : std::string("Завдання виконано.");
        TellOperator(kJobTitle, done, waited ? Tell::Notify : Tell::Quietly);
    }
    ShowPrinterState();
}

void TForm1::N1Click()
{
    show();
    mdTray1.setActive(false);
    PublishSettings();
    app_.restore();
}

void TForm1::N2Click()
{
    app_.terminate();
}

void TForm1::N5Click()
{
    hide();
    if (Form3)
        Form3->show();
}

void TForm1::Button1Click()
{
    OpenDialog1.fileName = DataFile.text();
    if (OpenDialog1.execute()) {
        DataFile.setText(OpenDialog1.fileName);
        SavedDataFilePath = DataFile.text();
    } else {
        DataFile.setText(SavedDataFilePath);
    }
}

void TForm1::PortChange()
{
    SaveIni.setEnabled(true);
    // A device path (a /dev/serial/by-id/ name) is long: the field takes the
    // room up to the save button, and its tip shows the whole path.
    const bool path = platform_.isDevicePath(Port.text());
    Port.setBounds({32, 40, path ? 193 : 65, 21});
    Port.setHint(path ? Port.text() : std::string());
}

void TForm1::DataFileChange()
{
    SaveIni.setEnabled(true);
    PublishSettings();
}

void TForm1::CheckBox1Click()
{
    SaveIni.setEnabled(true);
    // Halted first: a tick already on the engine's queue keeps the code
    // page it was given, and nothing runs after it.
    halted_ = true;
    ToEngine([] { Engine::instance().setPrinterReady(false); });
    ShowPrinterState();
}

void TForm1::CheckBox2Click()
{
    SaveIni.setEnabled(true);
    // Halted first: a tick already on the engine's queue keeps the code
    // page it was given, and nothing runs after it.
    halted_ = true;
    ToEngine([] { Engine::instance().setPrinterReady(false); });
    ShowPrinterState();
}

void TForm1::SaveIniClick()
{
    const std::pair<const char*, std::string> entries[] = {
        {"PORT", Port.text()},
        {"DATAFILE", DataFile.text()},
        {"WIN", CheckBox1.checked() ? "1" : "0"},
        {"ST", CheckBox2.checked() ? "1" : "0"},
    };
    for (const auto& [key, value] : entries) {
        if (!ini_->writeString(kSection, key, value)) {
            // The rest of the save is skipped: the button stays enabled and
            // polling goes on.
            app_.showError("Unable to write to " + ini_->path());
            return;
        }
    }
    SavedDataFilePath = DataFile.text();
    SaveIni.setEnabled(false);
    saved_ = true;
    SetPolling(false);
    halted_ = true;
    ShowPrinterState();
}

void TForm1::showDialog(DialogMode mode)
{
    OnGui([mode] {
        if (Form2 && !Form2->AskedByEngine(mode))
            Form2->ShowMode(mode);
    });
}

} // namespace kvitor
