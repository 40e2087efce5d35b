// The Linux kvitor: the forms over the Qt 6 backend and the POSIX platform.
// It keeps running in the tray when its windows are closed or hidden; only
// "Вихід" or closing the main window ends it.
#include "forms/forms.h"
#include "posix/posix_platform.h"
#include "qt/qt_backend.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    kvitor::ui::QtBackend backend;
    kvitor::ui::PosixPlatform platform;
    kvitor::Kvitor program(backend, platform);
    if (!program.form1->passwordProblem().empty())
        std::fprintf(stderr, "kvitor: %s; the default operator password is used\n",
                     program.form1->passwordProblem().c_str());
    return program.run();
}
