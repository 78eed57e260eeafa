// The application's long-lived services, built once on the main thread in a fixed order: the
// MIDI input manager (its map loaded, MIDI not yet opened), the calibration store, the rig
// connection service (ports scanned, saved target restored), the update service (its updater
// started), the flight recorder (start event, 30 s flushes) and the crash-report service. They
// live as long as the process and are handed by reference to the windows, the models and the
// command-line export. Also the two view flags persisted in the settings.
//
// No Qt application is needed to build them, so the command-line export can run without a
// display. Main thread only.
#pragma once

#include "Varn/app/LaunchOptions.hpp"
#include "Varn/app/UpdaterService.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/rig/EmergencyStopLatch.hpp"
#include "core/rig/RigClaim.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace varn {

class CalibrationStore;
class CrashReportingService;
class FlightRecorder;
class MidiInputManager;
class RigConnectionService;
class UserDefaults;

// The persisted view flags.
struct AppFlags {
    static constexpr const char* showDiagnosticsKey = "app.showDiagnostics";
    static constexpr const char* showSimulatorKey = "app.showSimulator";

    static bool showDiagnostics(const UserDefaults& defaults);
    static bool showSimulator(const UserDefaults& defaults);
};

class KelvoApp {
public:
    // How each service is made; an empty field makes the production one. Tests replace them.
    struct Parts {
        std::function<std::shared_ptr<MidiInputManager>(TaskQueue& main, UserDefaults& defaults)> makeMidi;
        std::function<std::unique_ptr<CalibrationStore>(UserDefaults& defaults)> makeCalibration;
        std::function<std::unique_ptr<RigConnectionService>(UserDefaults& defaults)> makeConnection;
        std::function<std::unique_ptr<UpdaterController>()> makeUpdaterController;
        std::function<std::shared_ptr<FlightRecorder>()> makeFlight;
        std::function<std::unique_ptr<CrashReportingService>(UserDefaults& defaults)> makeCrashReporting;
    };

    // `defaults` and `main` must outlive the application object.
    KelvoApp(UserDefaults& defaults, TaskQueue& main, Parts parts = {});
    ~KelvoApp();

    KelvoApp(const KelvoApp&) = delete;
    KelvoApp& operator=(const KelvoApp&) = delete;

    // The last step of start-up: with "--export-diagnostics PATH" among `arguments` runs the
    // export without any window and returns the exit status the process ends with at once;
    // none when the option is absent or has no path (start-up carries on).
    std::optional<int> runCommandLineExport(const std::vector<std::string>& arguments, std::ostream& out,
                                            std::ostream& err);

    UserDefaults& defaults() const { return defaults_; }
    TaskQueue& mainQueue() const { return main_; }
    MidiInputManager& midi() const { return *midi_; }
    CalibrationStore& calibration() const { return *calibration_; }
    RigConnectionService& connection() const { return *connection_; }
    UpdaterService& updater() const { return *updater_; }
    FlightRecorder& flight() const { return *flight_; }
    const std::shared_ptr<FlightRecorder>& flightPtr() const { return flight_; }
    CrashReportingService& crashReporting() const { return *crashReporting_; }
    // The operator's emergency stop, which outlives the window's models.
    const std::shared_ptr<EmergencyStopLatch>& emergencyStop() const { return emergencyStop_; }
    // This run's launch choices, read from the environment when the application was built.
    const LaunchOptions& launchOptions() const { return launch_; }
    // Which mode drives the real rig: one at a time, handed over as a mode lets go.
    const std::shared_ptr<RigClaim>& rigClaim() const { return rigClaim_; }

    bool showDiagnostics() const { return AppFlags::showDiagnostics(defaults_); }
    void setShowDiagnostics(bool show);
    bool showSimulator() const { return AppFlags::showSimulator(defaults_); }
    void setShowSimulator(bool show);

private:
    UserDefaults& defaults_;
    TaskQueue& main_;
    // In the order of building; released in reverse.
    std::shared_ptr<MidiInputManager> midi_;
    std::unique_ptr<CalibrationStore> calibration_;
    std::unique_ptr<RigConnectionService> connection_;
    std::unique_ptr<UpdaterService> updater_;
    std::shared_ptr<FlightRecorder> flight_;
    std::unique_ptr<CrashReportingService> crashReporting_;
    std::shared_ptr<EmergencyStopLatch> emergencyStop_ = std::make_shared<EmergencyStopLatch>();
    LaunchOptions launch_ = LaunchOptions::fromEnvironment();
    std::shared_ptr<RigClaim> rigClaim_ = std::make_shared<RigClaim>();
};

}  // namespace varn
