#include "Varn/diagnostics/DiagnosticsManifestBuilder.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/diagnostics/SystemFacts.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "VarnDiagnosticsCore/DiagnosticsDefaultsAllowlist.hpp"
#include "core/base/UserDefaults.hpp"

#include <nlohmann/json.hpp>

namespace varn {

std::string settingsValueText(const nlohmann::json& value)
{
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return {};
    }
}

DiagnosticsManifest buildDiagnosticsManifest(const FlightRecorder& recorder, const CalibrationStore* calibration,
                                             const RigConnectionService* connection,
                                             const std::optional<std::string>& cameraName,
                                             const UserDefaults& defaults, const DiagnosticsRedaction& redaction,
                                             double nowSec)
{
    DiagnosticsManifest m;
    // No update framework on this platform: nothing is known about updates.
    m.updater = {};

    if (connection) {
        const auto* serial = connection->target().serialPort();
        m.connection.selection = serial ? serial->path : std::string(RigConnectionService::kMockID);
    } else {
        m.connection.selection =
            defaults.stringValue(RigConnectionService::kDefaultsKey).value_or(RigConnectionService::kMockID);
    }
    m.connection.isMock = m.connection.selection == RigConnectionService::kMockID;

    if (calibration) {
        const Calibration c = calibration->calibration();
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
    m.uptimeSeconds = nowSec - recorder.sessionStart();

    std::optional<std::string> camera = cameraName;
    if (!camera) camera = defaults.stringValue("operator.camera.localizedName");
    if (camera) m.cameraDeviceName = redaction.redactText(*camera);

    m.schemaVersion = 1;
    m.notes = std::string(DiagnosticsManifest::kNotes);
    return m;
}

}  // namespace varn
