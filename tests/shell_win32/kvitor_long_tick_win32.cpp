// kvitor_long_tick.exe: kvitor.exe with Timer1 ticking once an hour instead
// of once a second, for the test of the wake under wine: whatever job it
// takes within the test's minutes it took because the job file woke it.
// Everything else is the program itself.
#include "backend_win32.h"
#include "forms/forms.h"
#include "platform_win32.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    kvitor::win32::BackendWin32 backend(instance);
    kvitor::win32::PlatformWin32 platform;
    kvitor::Kvitor program(backend, platform);
    program.form1->Timer1.setInterval(3600 * 1000);
    return program.run();
}
