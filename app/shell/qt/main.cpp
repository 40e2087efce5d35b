// The Linux kvitor: the forms over the Qt 6 backend and the POSIX platform.
// It keeps running in the tray when its windows are closed or hidden; only
// "Вихід" or closing the main window ends it.
#include "common/command_line.h"
#include "forms/forms.h"
#include "posix/posix_platform.h"
#include "qt/qt_backend.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Answered before Qt starts: no display, no window, no port.
    kvitor::ui::PosixPlatform platform;
    if (const auto answer = kvitor::AnswerCommandLine({argv + (argc > 0 ? 1 : 0), argv + argc},
                                                      platform.settingsFolderPath())) {
        std::fputs(answer->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    kvitor::ui::QtBackend backend;
    kvitor::Kvitor program(backend, platform);
    if (!program.form1->passwordProblem().empty())
        std::fprintf(stderr, "kvitor: %s; the default operator password is used\n",
                     program.form1->passwordProblem().c_str());
    return program.run();
}
