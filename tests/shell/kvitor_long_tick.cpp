// kvitor_long_tick: the Linux kvitor with Timer1 ticking once an hour instead
// of once a second, for the tests of the wake: whatever job it takes within
// a test's minutes it took because the job file woke it. Everything else is
// the program itself.
#include "forms/forms.h"
#include "posix/posix_platform.h"
#include "qt/qt_backend.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    kvitor::ui::QtBackend backend;
    kvitor::ui::PosixPlatform platform;
    kvitor::Kvitor program(backend, platform);
    program.form1->Timer1.setInterval(3600 * 1000);
    return program.run();
}
