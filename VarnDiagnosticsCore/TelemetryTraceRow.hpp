// One loop-trace row: 57 numbers per control tick while the trace is armed, in CSV
// column order. Int columns hold counts and flags (0 or 1). The control engine fills the
// rows; the loop-trace recorder formats them on its writer queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

struct TelemetryTraceRow {
    double t = 0;
    double dt = 0;
    int64_t physical = 0;
    int64_t locked = 0;
    double rawErrorX = 0;
    double fedErrorX = 0;
    double panVelDegPerSec = 0;
    int64_t cmdStepsPerSec = 0;
    double rigPanAngleDeg = 0;
    double subjSpeedDegPerSec = 0;
    double vMax = 0;
    double aMax = 0;
    int64_t atLimit = 0;
    int64_t watchdog = 0;
    double linkHz = 0;
    double ffGain = 0;
    double ffGate = 0;
    double ffRelease = 0;
    double ffSmoothing = 0;
    double deadband = 0;
    double posCutoff = 0;
    int64_t estOn = 0;
    double estAccel = 0;
    double estVel = 0;
    int64_t smoothOn = 0;
    double smVelHat = 0;
    double smHoldFactor = 0;
    int64_t smMoveLatched = 0;
    double smCruiseVelHat = 0;
    double smCruiseEffect = 0;
    double smLead = 0;
    int64_t smMeasurementRejectCount = 0;
    double hfovDeg = 0;
    double tiltVelDegPerSec = 0;
    double rigTiltAngleDeg = 0;
    double fedCenterY = 0;
    int64_t headPresent = 0;
    int64_t tiltRecoveryOn = 0;
    double tiltRecoveryCmd = 0;
    double tiltBias = 0;
    double tpVelHat = 0;
    double tpHoldFactor = 0;
    int64_t tpMoveLatched = 0;
    int64_t tpMeasRejects = 0;
    double tpEffTarget = 0;
    int64_t tiltCloseHold = 0;
    double tiltCloseAuthority = 0;
    int64_t tiltReframeOn = 0;
    double tiltReframeVel = 0;
    double pixAgeMs = 0;
    double capMs = 0;
    double visQueueMs = 0;
    double visTrackMs = 0;
    double visDetectMs = 0;
    double handoffMs = 0;
    double detAgeMs = 0;
    double visDelayMs = 0;

    static constexpr int kColumnCount = 57;

    // The header line: the 57 column names joined by "," and ended by "\n".
    static std::string_view headerLine();

    // Appends one CSV line: doubles with four decimals ("%.4f"), the last eight columns
    // with two ("%.2f"), ints as decimal integers; independent of the process locale.
    void appendCsvLine(std::string& out) const;

    bool operator==(const TelemetryTraceRow&) const = default;
};

}  // namespace varn
