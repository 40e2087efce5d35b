// kvitor.exe: the forms over the Win32 backend and the Windows platform
// services. The program takes no arguments; what it says of itself (why it
// does not serve, the HTTP interface's start) goes to kvitor.log (app_log.h);
// it ends with "Вихід" or when its main window is closed. --help and
// --version (and /?) are answered on the console it was started from,
// before any window or port is touched.
#include "app_log.h"
#include "backend_win32.h"
#include "common/command_line.h"
#include "engine.h"
#include "forms/forms.h"
#include "platform_win32.h"
#include "wide_text.h"

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Arguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(kvitor::win32::Narrow(argv[i]));
    LocalFree(argv);
    return arguments;
}

// A GUI program has no console of its own: the text goes to a redirected
// standard output, or else to the console of the program that started it.
bool PrintAnswer(const std::string& text)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    bool console = false;
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return false;
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE)
            return false;
        console = true;
    }
    DWORD written = 0;
    bool ok;
    if (console || GetFileType(out) == FILE_TYPE_CHAR) {
        const std::wstring wide = kvitor::win32::Widen(text);
        ok = WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
        if (!ok) // a character device that is not a console
            ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
    } else {
        ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
    }
    if (console)
        CloseHandle(out);
    return ok;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    {
        kvitor::win32::PlatformWin32 platform;
        if (const auto answer = kvitor::AnswerCommandLine(Arguments(), platform.settingsFolder()))
            return PrintAnswer(*answer) ? 0 : 1;
    }
    kvitor::win32::BackendWin32 backend(instance);
    kvitor::win32::PlatformWin32 platform;
    kvitor::Kvitor program(backend, platform);
    // kvitor.exe has no console: what it says of itself goes to kvitor.log
    // beside "error.log", as well as to the screen.
    kvitor::StartAppLogFile(kvitor::Engine::instance().snapshot().dataFileFolder);
    kvitor::ReportStart(program);
    return program.run();
}
