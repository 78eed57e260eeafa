// Fills the diagnostics manifest from the running application: build and system facts,
// the flight recorder's uptime, the chosen rig connection, the rig calibration and the
// allow-listed settings. Reads the store and the service on the main thread (where they
// live); from copies of them (DiagnosticsSources) on any thread.
#pragma once

#include "VarnDiagnosticsCore/DiagnosticsManifest.hpp"
#include "VarnDiagnosticsCore/DiagnosticsRedaction.hpp"
#include "core/calibration/Calibration.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace varn {

class CalibrationStore;
class FlightRecorder;
class RigConnectionService;
class UserDefaults;

// What the manifest takes from the main thread's services, copied there, so that an export
// can run on another thread.
struct DiagnosticsSources {
    std::optional<Calibration> calibration;          // none: no calibration in the manifest
    std::optional<std::string> connectionSelection;  // a device path or "mock"; none: the stored choice
    std::optional<std::string> cameraName;           // none: the stored camera name

    // Main thread. Either source may be null.
    static DiagnosticsSources capture(const CalibrationStore* calibration, const RigConnectionService* connection,
                                      const std::optional<std::string>& cameraName);
};

// Never fails: a missing source falls back (no store: empty calibration maps; no service:
// the stored target or "mock"). Settings values and the camera name go through
// `redaction` (home paths and the account's names), since camera names often carry the
// owner's name. `nowSec` is seconds since 1970.
DiagnosticsManifest buildDiagnosticsManifest(const FlightRecorder& recorder, const CalibrationStore* calibration,
                                             const RigConnectionService* connection,
                                             const std::optional<std::string>& cameraName,
                                             const UserDefaults& defaults, const DiagnosticsRedaction& redaction,
                                             double nowSec);
DiagnosticsManifest buildDiagnosticsManifest(const FlightRecorder& recorder, const DiagnosticsSources& sources,
                                             const UserDefaults& defaults, const DiagnosticsRedaction& redaction,
                                             double nowSec);

// A stored settings value as text: a string unchanged, a Boolean as 1 or 0, a number in
// decimal, anything else as compact JSON.
std::string settingsValueText(const nlohmann::json& value);

}  // namespace varn
