// The Linux kvitor: the forms over the Qt 6 backend and the POSIX platform.
// It keeps running in the tray when its windows are closed or hidden; only
// "Вихід" or closing the main window ends it. With --headless it is the
// service: Qt's event loop without a display or a window (qt_service.h),
// ended by SIGTERM, telling systemd when it is ready and when it stops.
#include "app_log.h"
#include "common/command_line.h"
#include "engine.h"
#include "forms/forms.h"
#include "posix/posix_platform.h"
#include "qt/qt_backend.h"
#include "qt/qt_service.h"

#include <systemd/sd-daemon.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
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
void StopOnSignals(QCoreApplication& app)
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

// The folders of --config and --data-dir as absolute paths, checked before
// anything starts: the settings file must be there (a service without its
// settings would serve the defaults), the data folder must be a folder;
// kvitor then works in it. Empty, or the reason it cannot start.
std::string TakeFolders(kvitor::StartOptions& options)
{
    std::error_code ec;
    if (!options.configFile.empty()) {
        options.configFile = std::filesystem::absolute(options.configFile, ec).lexically_normal().string();
        struct stat st{};
        if (ec || ::stat(options.configFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(options.configFile.c_str(), R_OK) != 0)
            return "no settings file " + options.configFile + " to read";
    }
    if (!options.dataFolder.empty()) {
        options.dataFolder = std::filesystem::absolute(options.dataFolder, ec).lexically_normal().string();
        if (ec || !std::filesystem::is_directory(options.dataFolder, ec) || ::chdir(options.dataFolder.c_str()) != 0)
            return "no data folder " + options.dataFolder + " to work in";
    }
    return {};
}

// kvitor --headless: no display is needed, none is looked for.
int RunService(kvitor::ui::PosixPlatform& platform, int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    StopOnSignals(qapp);
    QLocale::setDefault(QLocale(QLocale::Ukrainian, QLocale::Ukraine));
    kvitor::ui::QtServiceBackend backend;
    kvitor::Kvitor program(backend, platform);
    kvitor::ReportStart(program);
    const std::string& refusal = program.form1->Label4.text();
    if (refusal == kvitor::kStatusPortTaken || refusal == kvitor::kStatusDataFileTaken) {
        // Another kvitor (the desktop's, another service) serves the port or
        // the data file: this one ends, and systemd tries again later.
        kvitor::Log("not started: another kvitor serves the port or the data file");
        return 3;
    }
    // Ready once the printer was asked, the HTTP interface started (or was
    // found unable to) and, with a printer that answered, the start-up step
    // done, so that a job is taken from now on: systemd starts what waits
    // for kvitor then. A printer that did not answer is asked again; the
    // status says so meanwhile.
    QTimer ready;
    ready.setInterval(100);
    QObject::connect(&ready, &QTimer::timeout, &qapp, [&] {
        if (program.form1->Timer2.enabled())
            return;
        ready.stop();
        const std::string status = "READY=1\nSTATUS=" + program.form1->Label4.text();
        sd_notify(0, status.c_str());
        backend.onStatus = [](const std::string& text) { sd_notify(0, ("STATUS=" + text).c_str()); };
    });
    ready.start();
    const int code = program.run();
    sd_notify(0, "STOPPING=1");
    kvitor::Log("stopped");
    return code;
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
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    kvitor::StartOptions options = kvitor::ReadStartOptions(arguments);
    if (!options.problem.empty()) {
        kvitor::Log(options.problem);
        return 2;
    }
    if (const std::string problem = TakeFolders(options); !problem.empty()) {
        kvitor::Log(problem);
        return 2;
    }
    platform.useSettings(options.configFile, options.dataFolder);
    if (options.headless)
        return RunService(platform, argc, argv);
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
    kvitor::ReportStart(program);
    return program.run();
}
