/*
 * Makes each service from its factory in Parts, or the production one where that factory is empty,
 * then starts clearing what an interrupted export left behind. That cleaning runs on the
 * recorder's writer queue, and runCommandLineExport() waits for it before it exports. The two view
 * flags are kept in the defaults only, so setting one reaches the main window through its defaults
 * observer.
 */
#include "Varn/app/KelvoApp.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/CrashReportWriter.hpp"
#include "Varn/diagnostics/CrashReportingService.hpp"
#include "Varn/diagnostics/DiagnosticsExport.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/diagnostics/HeadlessDiagnosticsExport.hpp"
#include "Varn/diagnostics/OutboxCrashReportClient.hpp"
#include "Varn/midi/AlsaMidiBackend.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/UserDefaults.hpp"

namespace varn {

bool AppFlags::showDiagnostics(const UserDefaults& defaults)
{
    return defaults.boolValue(showDiagnosticsKey, false);
}

bool AppFlags::showSimulator(const UserDefaults& defaults)
{
    return defaults.boolValue(showSimulatorKey, false);
}

KelvoApp::KelvoApp(UserDefaults& defaults, TaskQueue& main, Parts parts) : defaults_(defaults), main_(main)
{
    // Each factory is tested by itself, so a test can replace MIDI alone and keep the rest.
    midi_ = parts.makeMidi ? parts.makeMidi(main, defaults)
                           : MidiInputManager::create(std::make_unique<AlsaMidiBackend>(), main, defaults);
    calibration_ = parts.makeCalibration ? parts.makeCalibration(defaults) : std::make_unique<CalibrationStore>(defaults);
    connection_ =
        parts.makeConnection ? parts.makeConnection(defaults) : std::make_unique<RigConnectionService>(defaults);
    updater_ = std::make_unique<UpdaterService>(main, parts.makeUpdaterController
                                                          ? parts.makeUpdaterController()
                                                          : UpdaterService::platformController(
                                                                UpdaterService::buildFeedEntry()));
    // The recorder must not be null, even from a replaced factory, as its writer queue is used
    // straight away.
    flight_ = parts.makeFlight ? parts.makeFlight() : FlightRecorder::create();
    // A redacted bundle that a killed export left in the temporary folder, and its partial zip
    // beside the destination, go at once, on the recorder's writer rather than before the window.
    flight_->writerQueue().post([] {
        removeLeftoverExportStaging();
        removeLeftoverPartialExports();
    });
    crashReporting_ = parts.makeCrashReporting
                          ? parts.makeCrashReporting(defaults)
                          : std::make_unique<CrashReportingService>(
                                defaults, CrashReportingService::buildEndpointEntry(),
                                std::make_shared<OutboxCrashReportClient>(CrashReportWriter::defaultFolder()));
}

// Defined here, where the service types are complete; the header only declares them, and
// unique_ptr needs the full type to delete.
KelvoApp::~KelvoApp() = default;

// The empty task sent with sync() returns only after the cleaning posted by the constructor, which
// is ahead of it in the queue. Other command lines skip that wait, and the export runner decides
// whether there is anything to do.
std::optional<int> KelvoApp::runCommandLineExport(const std::vector<std::string>& arguments, std::ostream& out,
                                                  std::ostream& err)
{
    // The export builds its own recorder, calibration store and connection service. What a
    // killed export left is gone before this one starts.
    if (parseCommandLine(arguments).action == CommandLine::Action::exportDiagnostics)
        flight_->writerQueue().sync([] {});
    return runHeadlessDiagnosticsExport(arguments, defaults_, out, err);
}

void KelvoApp::setShowDiagnostics(bool show)
{
    defaults_.setBool(AppFlags::showDiagnosticsKey, show);
}

void KelvoApp::setShowSimulator(bool show)
{
    defaults_.setBool(AppFlags::showSimulatorKey, show);
}

}  // namespace varn
