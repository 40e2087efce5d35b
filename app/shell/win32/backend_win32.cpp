/*
 * Carries the control layer on the Win32 API with one zero-size application window and one message
 * loop. createPeer() picks the peer for a control's kind; timers and tray icons are entered in
 * tables under an id, and applicationMessage() finds them by it when their messages arrive.
 * Handles to be waited for are watched by the loop itself, which calls their handler between
 * messages. Other threads hand work over through postToGuiThread(); only that queue has a lock, so
 * the other tables belong to the GUI thread. The constructor registers the window classes, so it
 * must run before any peer is made.
 */
#include "backend_win32.h"

#include "app_log.h"

#include "peer_makers_win32.h"
#include "peer_win32.h"
#include "resource_ids.h"
#include "timer_win32.h"
#include "tray_icon_win32.h"
#include "wide_text.h"

#include <commctrl.h>

#include <cwchar>

namespace kvitor::win32 {

namespace {

HFONT MakeFormFont(bool bold)
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    LOGFONTW lf{};
    // A negative height asks for the height of the characters without the internal leading. Nine
    // points at 96 dpi would give -12.
    lf.lfHeight = -MulDiv(ui::kFormFontPoints, dpi, 72);
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    // The captions are Cyrillic: ask for the Cyrillic face of the font, which
    // a Windows of any locale has, rather than the one of the locale's code page.
    lf.lfCharSet = RUSSIAN_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    const std::wstring face = Widen(ui::kFormFontName);
    // The structure starts zeroed, so leaving out the last place keeps the name terminated.
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}

void RegisterWindowClass(WNDCLASSEXW wc, WNDPROC proc, const wchar_t* name, HBRUSH background)
{
    // wc is a copy, so each class starts from the same shared settings.
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    wc.hbrBackground = background;
    RegisterClassExW(&wc);
}

} // namespace

BackendWin32::BackendWin32(HINSTANCE instance) : instance_(instance)
{
    // The date picker's window class exists only once it has been asked for here.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES};
    InitCommonControlsEx(&icc);

    bigIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KVITOR), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KVITOR), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (!bigIcon_)
        bigIcon_ = LoadIconW(nullptr, IDI_APPLICATION);
    // LoadImage can fail for either size; the small icon then falls back to the big one, which by
    // now is at least the stock icon.
    if (!smallIcon_)
        smallIcon_ = bigIcon_;
    font_ = MakeFormFont(false);
    boldFont_ = MakeFormFont(true);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = bigIcon_;
    wc.hIconSm = smallIcon_;

    // Windows takes a system colour's index plus one in place of a brush; there is nothing to
    // free.
    const auto face = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterWindowClass(wc, &BackendWin32::ApplicationProc, kApplicationClass, nullptr);
    RegisterWindowClass(wc, FormProc, kFormClass, face);
    RegisterWindowClass(wc, ClockProc, kClockClass, nullptr);
    RegisterWindowClass(wc, ImageProc, kImageClass, nullptr);
    RegisterWindowClass(wc, CalculatorProc, kCalculatorClass, face);

    // The taskbar broadcasts this message when it is created anew. Its number is given at run
    // time, so it is compared before the switch and cannot be a case in it.
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");

    // The application window never shows a client area: zero size, centred,
    // it exists for its taskbar button and its messages.
    const int cx = GetSystemMetrics(SM_CXSCREEN) / 2, cy = GetSystemMetrics(SM_CYSCREEN) / 2;
    appWindow_ = CreateWindowExW(0, kApplicationClass, L"", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, cx,
                                 cy, 0, 0, nullptr, nullptr, instance, this);
}

BackendWin32::~BackendWin32()
{
    // Destroyed while the tables are still alive, since WM_DESTROY goes through trays_.
    if (appWindow_)
        DestroyWindow(appWindow_);
    DeleteObject(font_);
    DeleteObject(boldFont_);
}

LRESULT CALLBACK BackendWin32::ApplicationProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<BackendWin32*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    // Messages sent during CreateWindowExW come before appWindow_ is set and get the default
    // handling; applicationMessage() needs that handle.
    if (!self || self->appWindow_ != h)
        return DefWindowProcW(h, msg, wp, lp);
    return self->applicationMessage(msg, wp, lp);
}

LRESULT BackendWin32::applicationMessage(UINT msg, WPARAM wp, LPARAM lp)
{
    // The number is 0 if the registration failed, and must then not match WM_NULL, which is 0 too.
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
        for (auto& [id, tray] : trays_)
            tray->readd();
        return 0;
    }
    switch (msg) {
    case WM_TIMER:
        if (wp == kTrayRetry) {
            // One timer serves all the tray icons and runs until none of them is waiting any more.
            bool waiting = false;
            for (auto& [id, tray] : trays_) {
                tray->add();
                waiting = waiting || tray->waiting();
            }
            if (!waiting)
                KillTimer(appWindow_, kTrayRetry);
        } else {
            // A WM_TIMER already in the queue can arrive after its timer was removed; the lookup
            // then finds nothing.
            auto it = timers_.find(static_cast<UINT>(wp));
            if (it != timers_.end())
                it->second->elapsed();
        }
        return 0;
    case kPostedMessage: {
        // The queue is emptied under the lock, but the tasks run outside it, so a task may post
        // another without a deadlock. One message can run several tasks; the messages left over
        // find an empty queue.
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(postedMutex_);
            tasks.swap(posted_);
        }
        for (auto& task : tasks)
            task();
        return 0;
    }
    case kTrayMessage: {
        auto it = trays_.find(static_cast<UINT>(wp));
        if (it != trays_.end())
            it->second->mouse(static_cast<UINT>(lp));
        return 0;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself, so they are masked off: 0xF022
        // still counts as SC_MINIMIZE, 0xF020. Returning 0 keeps Windows from minimising the
        // window on its own.
        if ((wp & 0xFFF0) == SC_MINIMIZE) {
            if (app_)
                app_->userMinimised();
            return 0;
        }
        if ((wp & 0xFFF0) == SC_RESTORE) {
            if (app_)
                app_->restore();
            return 0;
        }
        break;
    case WM_CLOSE:
        // "Close" on the taskbar button closes the main window.
        if (mainForm_)
            PostMessageW(mainForm_, WM_CLOSE, 0, 0);
        // The application window itself stays; the main window gets the message and decides.
        return 0;
    case WM_DESTROY:
        // No icon may stay behind in the notification area.
        for (auto& [id, tray] : trays_)
            tray->remove();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(appWindow_, msg, wp, lp);
}

UINT BackendWin32::addTimer(TimerPeer* peer)
{
    // Ids count upwards and are not given again after a removal. They must stay clear of
    // kTrayRetry, which WM_TIMER checks first.
    const UINT id = nextTimerId_++;
    timers_[id] = peer;
    return id;
}

void BackendWin32::removeTimer(UINT id)
{
    timers_.erase(id);
}

void BackendWin32::addWait(HANDLE handle, std::function<void()> ready)
{
    // One handler per handle: adding the same handle again replaces its handler. The handle is not
    // closed here or in removeWait().
    waits_[handle] = std::move(ready);
}

void BackendWin32::removeWait(HANDLE handle)
{
    waits_.erase(handle);
}

UINT BackendWin32::addTray(TrayPeer* peer)
{
    const UINT id = nextTrayId_++;
    trays_[id] = peer;
    return id;
}

void BackendWin32::removeTray(UINT id)
{
    trays_.erase(id);
}

void BackendWin32::noteMainForm(HWND form)
{
    // The first form made is the main window (TForm1).
    if (!mainForm_)
        mainForm_ = form;
}

HWND BackendWin32::handleOf(const ui::Control& control)
{
    // Gives null both for a control without a peer and for a peer that is not a PeerBase.
    auto* peer = dynamic_cast<PeerBase*>(control.peer());
    return peer ? peer->hwnd() : nullptr;
}

std::unique_ptr<ui::ControlPeer> BackendWin32::createPeer(ui::Control& c)
{
    using ui::Kind;
    // The casts below rest on kind() alone, so a control's kind must match its real class.
    switch (c.kind()) {
    case Kind::Window:
        return MakeFormPeer(*this, static_cast<ui::Window&>(c));
    case Kind::Label:
        return MakeLabelPeer(*this, static_cast<ui::Label&>(c));
    case Kind::Edit:
        return MakeEditPeer(*this, static_cast<ui::Edit&>(c));
    case Kind::MaskedEdit:
        return MakeMaskedEditPeer(*this, static_cast<ui::MaskedEdit&>(c));
    case Kind::ComboBox:
        return MakeComboBoxPeer(*this, static_cast<ui::ComboBox&>(c));
    case Kind::Button:
        return MakeButtonPeer(*this, static_cast<ui::Button&>(c));
    case Kind::CheckBox:
        return MakeCheckBoxPeer(*this, static_cast<ui::CheckBox&>(c));
    case Kind::RadioButton:
        return MakeRadioPeer(*this, static_cast<ui::RadioButton&>(c));
    case Kind::DateEdit:
        return MakeDateEditPeer(*this, static_cast<ui::DateEdit&>(c));
    case Kind::CalcEdit:
        return MakeCalcEditPeer(*this, static_cast<ui::CalcEdit&>(c));
    case Kind::AnalogueClock:
        return MakeClockPeer(*this, static_cast<ui::AnalogueClock&>(c));
    case Kind::Bevel:
        return MakeBevelPeer(c);
    case Kind::Image:
        return MakeImagePeer(*this, static_cast<ui::Image&>(c));
    case Kind::TrayIcon:
        return std::make_unique<TrayPeer>(*this, static_cast<ui::TrayIcon&>(c));
    case Kind::Timer:
        return std::make_unique<TimerPeer>(*this, static_cast<ui::Timer&>(c));
    case Kind::PopupMenu:      // built when the tray icon opens it
    case Kind::FileOpenDialog: // run by runFileOpenDialog
        return nullptr;
    }
    return nullptr;
}

void BackendWin32::setApplicationTitle(ui::Application& app)
{
    // Kept for the window messages, which carry no Application; until the first such call app_ is
    // null and minimising and restoring do nothing.
    app_ = &app;
    SetWindowTextW(appWindow_, Widen(app.title()).c_str());
}

void BackendWin32::minimiseApplication(ui::Application& app)
{
    app_ = &app;
    // The taskbar button goes; the tray icon (the program's minimise event)
    // takes its place.
    ShowWindow(appWindow_, SW_HIDE);
}

void BackendWin32::restoreApplication(ui::Application& app)
{
    app_ = &app;
    ShowWindow(appWindow_, SW_SHOWNOACTIVATE);
}

int BackendWin32::runMessageLoop(ui::Application& app)
{
    app_ = &app;
    // A program that starts minimised gets no taskbar button.
    if (!app.minimised())
        ShowWindow(appWindow_, SW_SHOWNOACTIVATE);
    MSG msg{};
    for (;;) {
        // The queue is emptied before each wait, so a waited handle's handler runs only when no
        // message is left.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return static_cast<int>(msg.wParam);
            // Tab and the arrow keys move between the controls of a form.
            HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
            // IsDialogMessageW has already dispatched the message when it returns true;
            // dispatching it again would handle it twice.
            if (root && root != appWindow_ && PeerBase::of(root) && IsDialogMessageW(root, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Asleep until a message comes or a waited handle is signalled.
        HANDLE handles[MAXIMUM_WAIT_OBJECTS - 1];
        // The call takes one handle fewer than MAXIMUM_WAIT_OBJECTS, because the message queue
        // itself uses a place.
        DWORD count = 0;
        for (const auto& [handle, ready] : waits_) {
            if (count == MAXIMUM_WAIT_OBJECTS - 1)
                break;
            handles[count++] = handle;
        }
        // MWMO_INPUTAVAILABLE makes it return also for input that was seen earlier but not
        // removed; without it the loop could sleep with messages waiting. A result of count means
        // messages, and the loop goes back to fetch them.
        const DWORD woke = MsgWaitForMultipleObjectsEx(count, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
            // Looked up again: an earlier handler may have removed it.
            auto it = waits_.find(handles[woke - WAIT_OBJECT_0]);
            if (it != waits_.end()) {
                // Called through a copy, as the handler may remove its own wait and so destroy the
                // stored function while it runs.
                std::function<void()> ready = it->second;
                ready();
            }
        } else if (woke == WAIT_FAILED) {
            // Sleeps until the next message, so that a wait that keeps failing does not turn into
            // a busy loop.
            WaitMessage();
        }
    }
}

void BackendWin32::terminate(ui::Application& app)
{
    app_ = &app;
    // Ends the loop of the calling thread only, so this must be called on the GUI thread;
    // runMessageLoop() then returns 0.
    PostQuitMessage(0);
}

void BackendWin32::showError(ui::Application& app, const std::string& message)
{
    app_ = &app;
    // Logged first, as the message box holds this call until somebody closes it.
    Log(message);
    HWND owner = GetActiveWindow();
    MessageBoxW(owner ? owner : appWindow_, Widen(message).c_str(), Widen(app.title()).c_str(),
                MB_OK | MB_ICONERROR);
}

void BackendWin32::postToGuiThread(std::function<void()> task)
{
    {
        // The lock is released before the message is posted, so the GUI thread does not wake only
        // to wait for it.
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(task));
    }
    // PostMessage may be called from any thread; the window's own thread runs the tasks.
    PostMessageW(appWindow_, kPostedMessage, 0, 0);
}

} // namespace kvitor::win32
