/*
 * Gathers the manifest in two stages: capture() copies what the main thread's services hold into a
 * DiagnosticsSources, and the second buildDiagnosticsManifest() combines those copies with the
 * settings and the process facts. The overload taking the store and the service runs both stages
 * at once, so it belongs on the main thread. Settings text and the camera name pass through the
 * redaction on their way in.
 */
#include "Varn/diagnostics/DiagnosticsManifestBuilder.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/diagnostics/SystemFacts.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "VarnDiagnosticsCore/DiagnosticsDefaultsAllowlist.hpp"
#include "core/base/UserDefaults.hpp"

#include <nlohmann/json.hpp>

namespace varn {

// Strings and Booleans are settled first, because dump() would put quotes round a string and write
// true or false for a Boolean. So the string abc stays abc, true becomes 1, and the array [1, 2]
// becomes [1,2].
std::string settingsValueText(const nlohmann::json& value)
{
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    try {
        // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; the default
        // handler would throw, and the whole value would come out empty.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return {};
    }
}

DiagnosticsSources DiagnosticsSources::capture(const CalibrationStore* calibration,
                                               const RigConnectionService* connection,
                                               const std::optional<std::string>& cameraName)
{
    DiagnosticsSources sources;
    if (calibration) sources.calibration = calibration->calibration();
    if (connection) {
        const auto* serial = connection->target().serialPort();
        sources.connectionSelection = serial ? serial->path : std::string(RigConnectionService::kMockID);
    }
    sources.cameraName = cameraName;
    return sources;
}

DiagnosticsManifest buildDiagnosticsManifest(const FlightRecorder& recorder, const CalibrationStore* calibration,
                                             const RigConnectionService* connection,
                                             const std::optional<std::string>& cameraName,
                                             const UserDefaults& defaults, const DiagnosticsRedaction& redaction,
                                             double nowSec)
{
    return buildDiagnosticsManifest(recorder, DiagnosticsSources::capture(calibration, connection, cameraName),
                                    defaults, redaction, nowSec);
}

DiagnosticsManifest buildDiagnosticsManifest(const FlightRecorder& recorder, const DiagnosticsSources& sources,
                                             const UserDefaults& defaults, const DiagnosticsRedaction& redaction,
                                             double nowSec)
{
    DiagnosticsManifest m;
    // No update framework on this platform: nothing is known about updates.
    m.updater = {};

    // First the captured selection, then the stored one, then the mock ID. isMock is derived from
    // the outcome, so a stored mock counts as well.
    m.connection.selection = sources.connectionSelection.value_or(
        defaults.stringValue(RigConnectionService::kDefaultsKey).value_or(RigConnectionService::kMockID));
    m.connection.isMock = m.connection.selection == RigConnectionService::kMockID;

    if (sources.calibration) {
        const Calibration& c = *sources.calibration;
        m.calibration = {
            {"panStepsPerDegree", c.panStepsPerDegree},
            {"tiltStepsPerDegree", c.tiltStepsPerDegree},
            {"panMaxSlewDegPerSec", c.panMaxSlewDegPerSec},
            {"tiltMaxSlewDegPerSec", c.tiltMaxSlewDegPerSec},
            {"panMaxAccelDegPerSec2", c.panMaxAccelDegPerSec2},
            {"tiltMaxAccelDegPerSec2", c.tiltMaxAccelDegPerSec2},
            {"tiltSoftLimitDegrees", c.tiltSoftLimitDegrees},
            {"hfovDegrees", c.hfovDegrees},
            {"microstep", double(c.microstep)},
        };
        m.calibrationFlags = {{"panDirectionInverted", c.panDirectionInverted}};
    }

    // The loop walks the allow-list rather than the settings, so a setting not listed there cannot
    // enter this map, and a listed one without a value leaves no entry.
    for (const auto key : DiagnosticsDefaultsAllowlist::keys) {
        const auto value = defaults.value(std::string(key));
        if (!value) continue;
        m.userDefaults[std::string(key)] = redaction.redactText(settingsValueText(*value));
    }

    m.exportedAt = iso8601UtcSeconds(nowSec);
    m.appName = diagnostics::kAppName;
    m.appVersion = diagnostics::appShortVersion();
    m.appBuild = diagnostics::appBuildNumber();
    m.bundleIdentifier = diagnostics::kBundleIdentifier;
    m.macOSVersion = diagnostics::osVersionText();
    m.hardwareModel = diagnostics::hardwareModel();
    // Both times must count seconds from the same epoch: with a session start of 1000 and nowSec
    // 1090.5 the uptime is 90.5.
    m.uptimeSeconds = nowSec - recorder.sessionStart();

    std::optional<std::string> camera = sources.cameraName;
    if (!camera) camera = defaults.stringValue("operator.camera.localizedName");
    if (camera) m.cameraDeviceName = redaction.redactText(*camera);

    m.schemaVersion = 1;
    m.notes = std::string(DiagnosticsManifest::kNotes);
    return m;
}

}  // namespace varn
