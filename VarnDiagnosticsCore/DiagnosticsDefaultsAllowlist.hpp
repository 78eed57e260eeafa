// The settings the diagnostics manifest copies, in this order. No other setting reaches
// the manifest: the MIDI map, the framing slots and the calibration blob stay out.
#pragma once

#include <array>
#include <string_view>

namespace varn::DiagnosticsDefaultsAllowlist {

inline constexpr std::array<std::string_view, 20> keys = {
    "operator.feel.smoothness",
    "operator.feel.leadRoom",
    "operator.feel.responsiveness",
    "operator.framingBias",
    "operator.tiltFramingBias",
    "operator.rig.tiltMotorEnabled",
    "operator.rig.panMotorEnabled",
    "operator.idleParkMinutes",
    "operator.rig.panAngleDeg",
    "operator.rig.tiltAngleDeg",
    "perception.hotPathTracker",
    "perception.reidGateEnabled",
    "operator.midi.panDialMode",
    "operator.midi.tiltDialMode",
    "operator.camera.localizedName",
    "rig.connection.selectedTargetID",
    "operator.fovExtraLagSec",
    "app.showDiagnostics",
    "app.showSimulator",
    "diagnostics.shareCrashReports",
};

}  // namespace varn::DiagnosticsDefaultsAllowlist
