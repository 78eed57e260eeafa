// Kelvo: the application entry. Builds the long-lived services once, in a fixed order, on
// the main thread; then either runs the command-line diagnostics export (no window, no
// display needed) or starts the Qt application. Every way to quit — the window, the quit
// command, SIGTERM or SIGINT — ends in the same sequence with the flight recorder's final
// flush.
#include "Varn/app/QuitSignalWatcher.hpp"
#include "Varn/base/FileUserDefaults.hpp"
#include "Varn/base/Logging.hpp"
#include "Varn/base/QtMainQueue.hpp"
#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/CrashReportWriter.hpp"
#include "Varn/diagnostics/CrashReportingService.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/diagnostics/HeadlessDiagnosticsExport.hpp"
#include "Varn/diagnostics/OutboxCrashReportClient.hpp"
#include "Varn/midi/AlsaMidiBackend.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/vision/VisionSubjectTracker.hpp"
#include "core/base/Log.hpp"

#include <QApplication>
#include <QLabel>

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

    // The services, in this order, each built once for the life of the process.
    const auto midi = MidiInputManager::create(std::make_unique<AlsaMidiBackend>(), mainQueue, defaults);
    CalibrationStore calibration(defaults);
    RigConnectionService connection(defaults);
    const auto flight = FlightRecorder::create();
    CrashReportingService crashReporting(defaults, CrashReportingService::buildEndpointEntry(),
                                         std::make_shared<OutboxCrashReportClient>(CrashReportWriter::defaultFolder()));

    // Last step of start-up: the command-line export ends the process at once, without the
    // quit sequence, as a script expects.
    const std::vector<std::string> arguments(argv, argv + argc);
    if (const auto status = runHeadlessDiagnosticsExport(arguments, defaults, std::cout, std::cerr)) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(*status);
    }

    // Perception loads its models now, so the log names the files in use (or the one missing)
    // from the start; the missing person model also shows in the vision status text.
    const auto vision = VisionSubjectTracker::create(mainQueue, defaults,
                                                     VisionSubjectTracker::standardEngineParts(ModelSearchPath::standard(&defaults)));
    // What perception reports (a lock taken up again after the subject was lost) goes into the
    // flight record, so a change of the person followed can be traced afterwards.
    vision->addObserver([v = vision.get(), f = flight.get()](VisionSubjectTracker::Property property) {
        if (property != VisionSubjectTracker::Property::events) return;
        for (const auto& event : v->events()) f->recordEvent("vision", event.text);
    });

    QApplication app(argc, argv);
    QApplication::setApplicationName("Kelvo");

    QuitSignalWatcher quitSignals([] { QApplication::quit(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&flight] { flight->handleWillTerminate(); });

    QLabel window("Kelvo");
    window.setWindowTitle("Kelvo");
    window.resize(640, 400);
    window.show();
    logger.notice("Kelvo is running");
    app.exec();
    return 0;
}
