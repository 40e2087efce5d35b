// kvitor_probe.exe: looks at and works a running kvitor.exe from outside,
// through the window manager's view of it, as the operator would with mouse
// and keyboard. Run under wine in the same prefix and desktop as kvitor.exe.
//
//   wait-form CAPTION visible|hidden SECONDS  the form reaches that state
//   wait-text CAPTION TEXT SECONDS            a control of the form shows TEXT
//   wait-tray SECONDS                         kvitor's tray icon is shown
//   wait-no-tray SECONDS                      kvitor's tray icon is gone
//   wait-exit SECONDS                         kvitor's windows are gone
//   tray-menu                                 right-click on the tray icon
//   explorer-restart                          what kvitor sees when Explorer starts
//                                             again: its icon gone, TaskbarCreated sent
//   choose INDEX                              choose item INDEX (from 0) of the open menu
//   click CAPTION BUTTON                      press a button of the form
//   press CAPTION BUTTON                      the same without waiting (a button
//                                             that opens a modal dialog)
//   wait-file-dialog SECONDS                  the file dialog is open
//   cancel-file-dialog                        its Cancel button
//   open-calculator CAPTION                   the button of the form's amount field
//   close-calculator                          Esc in the open calculator
//   wait-message TEXT SECONDS                 a message box shows TEXT; its OK button
//   enabled CAPTION BUTTON                    the form's button can be pressed
//   set-edit CAPTION INDEX TEXT               put TEXT into the form's INDEX-th edit
//   type CAPTION INDEX CARET TEXT             type TEXT key by key into that edit from
//                                             the caret position CARET ("\b": Backspace)
//   combo-items CAPTION                       print the rows of the form's drop-down list
//   pointer X Y                               the mouse pointer to X, Y on the screen
//   tray-rect                                 print the taskbar's place: WxH+X+Y
//   close CAPTION                             the form's close box
//   minimise CAPTION                          the form's minimise box
//   time-tray-menu                            tray-menu, printing the milliseconds
//                                             until the menu is up (it stays open)
//   time-choose INDEX CAPTION                 choose, printing the milliseconds from
//                                             the Return until the form is visible
//   time-press CAPTION BUTTON                 press, printing the milliseconds until
//                                             the file dialog is open
//   close-menu                                Esc to the open menu
//   rect CAPTION|menu|file-dialog|calculator  print the form's (or the open menu's)
//                                             place on the screen: WxH+X+Y
//   texts CAPTION                             print the texts of the form's controls
//   title CAPTION                             print the form's whole caption
//   wait-text-in CAPTION TEXT SECONDS         a control of the form shows a text holding TEXT
//   focus CAPTION                             print the text of the form's focused control
//   key CAPTION space|return|escape|tab       that key to the form's focused control,
//                                             through kvitor's message loop
//
// A form's caption may carry the printer's state after " — ": CAPTION names
// the form by the part before it.
//
// Exit status 0 when done, 1 when the state was not reached in time, 2 on a
// usage error. Captions and texts are UTF-8 on the command line.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// What kvitor.exe's backend uses (app/shell/win32/backend_win32.h).
constexpr const wchar_t* kApplicationClass = L"KvitorApplication";
constexpr const wchar_t* kFormClass = L"KvitorForm";
constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kTrayId = 1;

// The form with that caption; of two kvitors, the one on the screen.
std::wstring CaptionOf(HWND h);

HWND Form(const std::wstring& caption)
{
    HWND first = nullptr;
    for (HWND h = FindWindowExW(nullptr, nullptr, kFormClass, nullptr); h;
         h = FindWindowExW(nullptr, h, kFormClass, nullptr)) {
        const std::wstring title = CaptionOf(h);
        if (title != caption && title.rfind(caption + L" \u2014 ", 0) != 0)
            continue;
        if (IsWindowVisible(h))
            return h;
        if (!first)
            first = h;
    }
    return first;
}

HWND Application()
{
    return FindWindowW(kApplicationClass, nullptr);
}

std::wstring CaptionOf(HWND h)
{
    wchar_t buf[512] = {};
    SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, nullptr);
    return buf;
}

std::wstring Text(HWND h)
{
    wchar_t buf[512] = {};
    // WM_GETTEXT crosses the process boundary; GetWindowText would not ask.
    SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, nullptr);
    return buf;
}

std::vector<HWND> Children(HWND form)
{
    std::vector<HWND> out;
    for (HWND c = GetWindow(form, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

std::wstring ClassOf(HWND h)
{
    wchar_t buf[64] = {};
    GetClassNameW(h, buf, 64);
    return buf;
}

bool TrayShown()
{
    HWND app = Application();
    if (!app)
        return false;
    // Modifying nothing succeeds only for an icon that is there.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = app;
    data.uID = kTrayId;
    data.uFlags = 0;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

template <typename Check>
int WaitFor(double seconds, Check check)
{
    const DWORD until = GetTickCount() + static_cast<DWORD>(seconds * 1000);
    for (;;) {
        if (check())
            return 0;
        if (static_cast<LONG>(GetTickCount() - until) > 0)
            return 1;
        Sleep(100);
    }
}

void PostKey(HWND target, WPARAM key)
{
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, (1u << 31) | (1u << 30) | 1);
}

void PressKey(HWND target, WPARAM key)
{
    PostKey(target, key);
    Sleep(60);
}

// The open menu (the tray icon's), if there is one.
HWND OpenMenu()
{
    return FindWindowW(L"#32768", nullptr);
}

// Waits (5 s) for the open menu and goes down to its item INDEX (from 0)
// with the keys; the menu, or null when none opened.
HWND MenuAtItem(int index)
{
    HWND menu = nullptr;
    if (WaitFor(5, [&] { return (menu = OpenMenu()) != nullptr; }) != 0)
        return nullptr;
    for (int i = 0; i <= index; ++i)
        PressKey(menu, VK_DOWN);
    return menu;
}

// The pointer where the notification area is: the bottom right of the screen.
void PointAtTray()
{
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 40, GetSystemMetrics(SM_CYSCREEN) - 10);
}

// A right-click on the tray icon, as the notification area tells it to kvitor.
void RightClickTray(HWND app)
{
    PostMessageW(app, kTrayMessage, kTrayId, WM_RBUTTONDOWN);
    PostMessageW(app, kTrayMessage, kTrayId, WM_RBUTTONUP);
}

// The button of the form that shows TEXT; null without the form or the button.
HWND FormButton(const std::wstring& caption, const std::wstring& text)
{
    HWND f = Form(caption);
    if (!f)
        return nullptr;
    for (HWND c : Children(f))
        if (ClassOf(c) == L"Button" && Text(c) == text)
            return c;
    return nullptr;
}

// Runs the action and prints the milliseconds until the check holds (looked
// at every millisecond or so); 1 after 20 s without it.
template <typename Action, typename Check>
int Timed(Action action, Check check)
{
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    action();
    for (;;) {
        const bool done = check();
        QueryPerformanceCounter(&now);
        const long long ms = (now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
        if (done) {
            std::printf("%lld\n", ms);
            return 0;
        }
        if (ms > 20000)
            return 1;
        Sleep(1);
    }
}

void PrintUtf8(const std::wstring& t)
{
    char utf8[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, t.c_str(), -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    std::printf("%s\n", utf8);
}

int Usage()
{
    std::fputs("usage: kvitor_probe COMMAND ARGS... (see the source's head comment)\n", stderr);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return Usage();
    const std::wstring cmd = argv[1];
    auto arg = [&](int i) { return i < argc ? std::wstring(argv[i]) : std::wstring(); };
    auto seconds = [&](int i) { return i < argc ? _wtof(argv[i]) : 10.0; };

    if (cmd == L"wait-form" && argc == 5) {
        const bool wantVisible = arg(3) == L"visible";
        return WaitFor(seconds(4), [&] {
            HWND f = Form(arg(2));
            return f && (IsWindowVisible(f) != FALSE) == wantVisible;
        });
    }
    if (cmd == L"wait-text" && argc == 5) {
        return WaitFor(seconds(4), [&] {
            HWND f = Form(arg(2));
            if (!f)
                return false;
            for (HWND c : Children(f))
                if (Text(c) == arg(3))
                    return true;
            return false;
        });
    }
    if (cmd == L"wait-text-in" && argc == 5) {
        return WaitFor(seconds(4), [&] {
            HWND f = Form(arg(2));
            if (!f)
                return false;
            for (HWND c : Children(f))
                if (Text(c).find(arg(3)) != std::wstring::npos)
                    return true;
            return false;
        });
    }
    if (cmd == L"title" && argc == 3) {
        HWND f = Form(arg(2));
        if (!f)
            return 1;
        PrintUtf8(CaptionOf(f));
        return 0;
    }
    if ((cmd == L"focus" || cmd == L"key") && argc >= 3) {
        HWND f = Form(arg(2));
        if (!f)
            return 1;
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        const DWORD thread = GetWindowThreadProcessId(f, nullptr);
        HWND focus = nullptr;
        WaitFor(3, [&] {
            focus = GetGUIThreadInfo(thread, &info) && IsChild(f, info.hwndFocus) ? info.hwndFocus : nullptr;
            return focus != nullptr;
        });
        if (!focus)
            return 1;
        if (cmd == L"focus") {
            PrintUtf8(Text(focus));
            return 0;
        }
        const std::wstring k = arg(3);
        const WPARAM key = k == L"space" ? VK_SPACE : k == L"return" ? VK_RETURN : k == L"escape" ? VK_ESCAPE
                           : k == L"tab" ? VK_TAB : 0;
        if (!key)
            return Usage();
        PressKey(focus, key);
        return 0;
    }
    if (cmd == L"wait-tray" && argc == 3)
        return WaitFor(seconds(2), TrayShown);
    if (cmd == L"wait-no-tray" && argc == 3)
        return WaitFor(seconds(2), [] { return !TrayShown(); });
    if (cmd == L"wait-exit" && argc == 3)
        return WaitFor(seconds(2), [] { return Application() == nullptr; });
    if (cmd == L"explorer-restart" && argc == 2) {
        HWND app = Application();
        if (!app)
            return 1;
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = app;
        data.uID = kTrayId;
        Shell_NotifyIconW(NIM_DELETE, &data);
        if (TrayShown())
            return 1;
        PostMessageW(app, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        return 0;
    }
    if (cmd == L"tray-menu" && argc == 2) {
        HWND app = Application();
        if (!app)
            return 1;
        PointAtTray();
        RightClickTray(app);
        return WaitFor(5, [] { return OpenMenu() != nullptr; });
    }
    if (cmd == L"time-tray-menu" && argc == 2) {
        HWND app = Application();
        if (!app)
            return 1;
        PointAtTray();
        return Timed([&] { RightClickTray(app); }, [] { return OpenMenu() != nullptr; });
    }
    if (cmd == L"time-choose" && argc == 4) {
        HWND menu = MenuAtItem(_wtoi(argv[2]));
        if (!menu)
            return 1;
        return Timed([&] { PostKey(menu, VK_RETURN); },
                     [&] {
                         HWND f = Form(arg(3));
                         return f && IsWindowVisible(f);
                     });
    }
    if (cmd == L"time-press" && argc == 4) {
        HWND button = FormButton(arg(2), arg(3));
        if (!button)
            return 1;
        return Timed([&] { PostMessageW(button, BM_CLICK, 0, 0); },
                     [] { return FindWindowW(L"#32770", nullptr) != nullptr; });
    }
    if (cmd == L"close-menu" && argc == 2) {
        if (HWND menu = OpenMenu())
            PressKey(menu, VK_ESCAPE);
        return WaitFor(5, [] { return OpenMenu() == nullptr; });
    }
    if (cmd == L"choose" && argc == 3) {
        HWND menu = MenuAtItem(_wtoi(argv[2]));
        if (!menu)
            return 1;
        PressKey(menu, VK_RETURN);
        return WaitFor(5, [] { return OpenMenu() == nullptr; });
    }
    if (cmd == L"click" && argc == 4) {
        HWND button = FormButton(arg(2), arg(3));
        if (!button)
            return 1;
        DWORD_PTR result = 0;
        SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 20000, &result);
        return 0;
    }
    if (cmd == L"press" && argc == 4) {
        HWND button = FormButton(arg(2), arg(3));
        return button && PostMessageW(button, BM_CLICK, 0, 0) ? 0 : 1;
    }
    if (cmd == L"wait-file-dialog" && argc == 3)
        return WaitFor(seconds(2), [] { return FindWindowW(L"#32770", nullptr) != nullptr; });
    if (cmd == L"cancel-file-dialog" && argc == 2) {
        HWND d = FindWindowW(L"#32770", nullptr);
        if (!d || !PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0))
            return 1;
        return WaitFor(10, [] { return FindWindowW(L"#32770", nullptr) == nullptr; });
    }
    if (cmd == L"open-calculator" && argc == 3) {
        HWND f = Form(arg(2));
        if (!f)
            return 1;
        for (HWND c : Children(f))
            if (HWND b = ClassOf(c) == L"Edit" ? FindWindowExW(c, nullptr, L"Button", nullptr) : nullptr) {
                PostMessageW(b, BM_CLICK, 0, 0);
                return WaitFor(5, [] {
                    HWND p = FindWindowW(L"KvitorCalculator", nullptr);
                    return p && IsWindowVisible(p);
                });
            }
        return 1;
    }
    if (cmd == L"close-calculator" && argc == 2) {
        HWND p = FindWindowW(L"KvitorCalculator", nullptr);
        if (!p)
            return 1;
        PostMessageW(p, WM_CHAR, 0x1B, 1);
        return WaitFor(5, [p] { return !IsWindowVisible(p); });
    }
    if (cmd == L"wait-message" && argc == 4) {
        HWND box = nullptr;
        const int r = WaitFor(seconds(3), [&] {
            for (HWND d = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); d;
                 d = FindWindowExW(nullptr, d, L"#32770", nullptr))
                for (HWND c : Children(d))
                    if (Text(c) == arg(2)) {
                        box = d;
                        return true;
                    }
            return false;
        });
        if (r != 0)
            return r;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return WaitFor(10, [&] { return !IsWindow(box); });
    }
    if (cmd == L"enabled" && argc == 4) {
        HWND button = FormButton(arg(2), arg(3));
        return button && IsWindowEnabled(button) ? 0 : 1;
    }
    if (cmd == L"set-edit" && argc == 5) {
        HWND f = Form(arg(2));
        if (!f)
            return 1;
        int index = _wtoi(argv[3]);
        for (HWND c : Children(f))
            if (ClassOf(c) == L"Edit" && index-- == 0) {
                const std::wstring text = arg(4);
                DWORD_PTR result = 0;
                SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000,
                                    &result);
                return 0;
            }
        return 1;
    }
    if (cmd == L"type" && argc == 6) {
        // Keys as the operator types them into the index-th edit, from the
        // caret position given: WM_CHAR one by one ("\b" is Backspace).
        HWND f = Form(arg(2));
        if (!f)
            return 1;
        int index = _wtoi(argv[3]);
        const int caret = _wtoi(argv[4]);
        for (HWND c : Children(f))
            if (ClassOf(c) == L"Edit" && index-- == 0) {
                DWORD_PTR result = 0;
                SendMessageTimeoutW(c, EM_SETSEL, caret, caret, SMTO_ABORTIFHUNG, 5000, &result);
                for (wchar_t ch : arg(5))
                    SendMessageTimeoutW(c, WM_CHAR, ch, 1, SMTO_ABORTIFHUNG, 5000, &result);
                return 0;
            }
        return 1;
    }
    if (cmd == L"pointer" && argc == 4) {
        // The mouse pointer to a place on the screen (to let a tip show).
        return SetCursorPos(_wtoi(argv[2]), _wtoi(argv[3])) ? 0 : 1;
    }
    if (cmd == L"tray-rect" && argc == 2) {
        // Where wine's notification area shows kvitor's icon: WxH+X+Y.
        HWND icon = nullptr;
        for (const wchar_t* cls : {L"Shell_TrayWnd", L"__wine_tray_window"})
            if (HWND tray = FindWindowW(cls, nullptr)) {
                RECT r;
                GetWindowRect(tray, &r);
                std::printf("%ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
                icon = tray;
                break;
            }
        return icon ? 0 : 1;
    }
    if (cmd == L"combo-items" && argc == 3) {
        // The rows of the form's drop-down list, one a line, UTF-8.
        HWND f = Form(arg(2));
        if (!f)
            return 1;
        for (HWND c : Children(f))
            if (ClassOf(c) == L"ComboBox") {
                const LRESULT n = SendMessageW(c, CB_GETCOUNT, 0, 0);
                for (LRESULT i = 0; i < n; ++i) {
                    wchar_t row[512] = {};
                    if (SendMessageW(c, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= 511)
                        continue;
                    SendMessageW(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row));
                    char utf8[1024] = {};
                    WideCharToMultiByte(CP_UTF8, 0, row, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
                    std::printf("%s\n", utf8);
                }
                return 0;
            }
        return 1;
    }
    if (cmd == L"close" && argc == 3) {
        HWND f = Form(arg(2));
        return f && PostMessageW(f, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (cmd == L"minimise" && argc == 3) {
        HWND f = Form(arg(2));
        return f && PostMessageW(f, WM_SYSCOMMAND, SC_MINIMIZE, 0) ? 0 : 1;
    }
    if (cmd == L"rect" && argc == 3) {
        HWND w = arg(2) == L"menu"          ? OpenMenu()
                 : arg(2) == L"file-dialog" ? FindWindowW(L"#32770", nullptr)
                 : arg(2) == L"calculator"  ? FindWindowW(L"KvitorCalculator", nullptr)
                                            : Form(arg(2));
        RECT r;
        if (!w || !GetWindowRect(w, &r))
            return 1;
        std::printf("%ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
        return 0;
    }
    if (cmd == L"texts" && argc == 3) {
        HWND f = Form(arg(2));
        if (!f)
            return 1;
        for (HWND c : Children(f)) {
            const std::wstring t = Text(c);
            char utf8[1024] = {};
            WideCharToMultiByte(CP_UTF8, 0, t.c_str(), -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
            std::printf("%ls %s %s\n", ClassOf(c).c_str(), IsWindowVisible(c) ? "shown" : "hidden", utf8);
        }
        return 0;
    }
    return Usage();
}
