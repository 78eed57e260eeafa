// Kelvo: the application entry. "--help" and a command line it cannot use end the process at
// once (status 0 and 2). Otherwise it builds the long-lived services once, in a fixed order, on
// the main thread; then either runs the command-line diagnostics export (no window, no
// display needed, no Qt application) or starts the Qt application with the main window.
// Every way to quit — the quit command, closing the main window, SIGTERM, SIGINT or SIGHUP —
// runs the same quit sequence: the rig's drivers are turned off, the session's threads end
// and the flight recorder writes its final snapshot before the process exits with status 0.
#include "Varn/app/AppShell.hpp"
#include "Varn/app/KelvoApp.hpp"
#include "Varn/base/FileUserDefaults.hpp"
#include "Varn/base/Logging.hpp"
#include "Varn/base/QtMainQueue.hpp"
#include "Varn/diagnostics/CrashReportWriter.hpp"
#include "Varn/diagnostics/HeadlessDiagnosticsExport.hpp"
#include "core/base/Folders.hpp"
#include "core/base/Log.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace varn;
    const log::Logger logger("Varn", "app");

    // Help and mistakes on the command line end here, before anything is made or shown.
    const std::vector<std::string> arguments(argv, argv + argc);
    const CommandLine commandLine = parseCommandLine(arguments);
    if (commandLine.action == CommandLine::Action::help) {
        std::cout << commandLineUsage();
        return 0;
    }
    if (commandLine.action == CommandLine::Action::usageError) {
        std::cerr << "kelvo: " << commandLine.problem << "\n" << commandLineUsage();
        return 2;
    }

    // Before anything is written: without a home the settings and logs would land under "/".
    if (const auto reason = folders::unavailableReason()) {
        std::cerr << "Kelvo cannot start: " << *reason << ".\n";
        return 1;
    }

    std::string error;
    if (!logging::install(logging::defaultLogFile(), &error)) logger.warning("Log file unavailable: " + error);
    // First, so that a crash anywhere in start-up still leaves a report.
    if (!CrashReportWriter::install(CrashReportWriter::defaultFolder(), &error))
        logger.warning("Crash reports unavailable: " + error);

    FileUserDefaults defaults;

    // The main queue is bound to an object of the main thread; its tasks run once the Qt
    // event loop does (never on the command-line export path).
    QObject mainContext;
    QtMainQueue mainQueue(&mainContext);

    // The services, in their order, each built once for the life of the process.
    auto app = std::make_unique<KelvoApp>(defaults, mainQueue);

    // Last step of start-up: the command-line export ends the process at once, without the
    // quit sequence, as a script expects.
    if (const auto status = app->runCommandLineExport(arguments, std::cout, std::cerr)) {
        defaults.flush();
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(*status);
    }

    auto qtApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName("Kelvo");
    {
        AppShell shell(*app);
        shell.show();
        logger.notice("Kelvo is running");
        qtApp->exec();
    }
    // The windows and sessions are gone; the services end their own threads (MIDI, the flight
    // recorder's writer) before the process exits.
    app.reset();
    qtApp.reset();
    return 0;
}
