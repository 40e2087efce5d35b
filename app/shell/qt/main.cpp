// The Linux kvitor: the forms over the Qt 6 backend and the POSIX platform.
// It keeps running in the tray when its windows are closed or hidden; only
// "Вихід" or closing the main window ends it.
#include "common/command_line.h"
#include "engine.h"
#include "forms/forms.h"
#include "posix/posix_platform.h"
#include "qt/qt_backend.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    // A job in progress ends at its next safe point, between two printer
    // commands; idle, the message loop ends the program below.
    kvitor::Engine::requestStop();
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &c, 1);
}

// SIGTERM (a service stopped, a session ending), SIGINT and SIGHUP end the
// program as "Вихід" does; a job in progress ends before its next printer
// command, as after a kill, and is settled and told INTERRUPTED at the next
// start. The locks of the port and the data file go with the process.
void StopOnSignals(QApplication& app)
{
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

} // namespace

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
    StopOnSignals(qapp);
    // The program speaks Ukrainian whatever the desktop's language: Qt's own
    // texts (the file dialog, the calendar) too, from Debian's
    // qt6-translations-l10n. Without that package they stay English.
    QLocale::setDefault(QLocale(QLocale::Ukrainian, QLocale::Ukraine));
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Ukrainian), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    kvitor::ui::QtBackend backend;
    kvitor::Kvitor program(backend, platform);
    if (!program.form1->passwordProblem().empty())
        std::fprintf(stderr, "kvitor: %s; the default operator password is used\n",
                     program.form1->passwordProblem().c_str());
    if (!program.form1->holdsPort())
        std::fprintf(stderr, "kvitor: %s\n", program.form1->Label4.text().c_str()); // why nothing is sent
    if (!program.form1->httpProblem().empty())
        std::fprintf(stderr, "kvitor: %s\n", program.form1->httpProblem().c_str());
    return program.run();
}
