// kvitor.exe: the forms over the Win32 backend and the Windows platform
// services. The program takes no arguments and shows no message of its own;
// it ends with "Вихід" or when its main window is closed.
#include "backend_win32.h"
#include "forms/forms.h"
#include "platform_win32.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    kvitor::win32::BackendWin32 backend(instance);
    kvitor::win32::PlatformWin32 platform;
    kvitor::Kvitor program(backend, platform);
    return program.run();
}
