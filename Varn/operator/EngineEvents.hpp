// What the control engine tells the operator model besides readouts: operator log lines,
// field-of-view calibration and latency-test progress, and the restore decision after a
// rig handshake. Each reaches the model through one of the engine's handler cells, called
// on the loop queue; the model hops to the main thread itself. Plain values.
#pragma once

#include <optional>
#include <string>

namespace varn {

// The kinds of the operator's event log, in the log's order.
enum class OperatorLogKind { lock, lost, eStop, clear, watchdog, camera, link, info };

const char* operatorLogKindName(OperatorLogKind kind);

struct LoopLogEvent {
    OperatorLogKind kind = OperatorLogKind::info;
    std::string message;
    friend bool operator==(const LoopLogEvent&, const LoopLogEvent&) = default;
};

struct FovCalibrationEvent {
    enum class Kind { started, finished, failed, staleFovSuspected, staleFovCleared };

    Kind kind = Kind::started;
    double fovDegrees = 0;   // finished
    double rSquared = 0;     // finished
    double extraLagSec = 0;  // finished
    std::string reason;      // failed
    double measuredDeg = 0;  // staleFovSuspected
    double storedDeg = 0;    // staleFovSuspected

    static FovCalibrationEvent of(Kind kind)
    {
        FovCalibrationEvent e;
        e.kind = kind;
        return e;
    }
    static FovCalibrationEvent started() { return of(Kind::started); }
    static FovCalibrationEvent finished(double fovDegrees, double rSquared, double extraLagSec)
    {
        FovCalibrationEvent e = of(Kind::finished);
        e.fovDegrees = fovDegrees;
        e.rSquared = rSquared;
        e.extraLagSec = extraLagSec;
        return e;
    }
    static FovCalibrationEvent failed(std::string reason)
    {
        FovCalibrationEvent e = of(Kind::failed);
        e.reason = std::move(reason);
        return e;
    }
    static FovCalibrationEvent staleFovSuspected(double measuredDeg, double storedDeg)
    {
        FovCalibrationEvent e = of(Kind::staleFovSuspected);
        e.measuredDeg = measuredDeg;
        e.storedDeg = storedDeg;
        return e;
    }
    static FovCalibrationEvent staleFovCleared() { return of(Kind::staleFovCleared); }

    friend bool operator==(const FovCalibrationEvent&, const FovCalibrationEvent&) = default;
};

struct LatencyTestEvent {
    enum class Kind { started, finished, failed };

    Kind kind = Kind::started;
    // finished: each absent when it could not be measured.
    std::optional<double> commandToMotorMs;
    std::optional<double> commandToImageMs;
    std::optional<double> motorToImageMs;
    std::optional<double> hostVisionMs;
    std::optional<double> cameraCaptureMs;
    std::string reason;  // failed

    static LatencyTestEvent started() { return LatencyTestEvent{}; }
    static LatencyTestEvent finished()
    {
        LatencyTestEvent e;
        e.kind = Kind::finished;
        return e;
    }
    static LatencyTestEvent failed(std::string reason)
    {
        LatencyTestEvent e;
        e.kind = Kind::failed;
        e.reason = std::move(reason);
        return e;
    }

    friend bool operator==(const LatencyTestEvent&, const LatencyTestEvent&) = default;
};

// The engine's decision about the rig's position after a handshake with a real rig.
struct RestoredPositionEvent {
    double panDeg = 0;
    double tiltDeg = 0;
    double tiltLimitDeg = 0;
    bool tiltAtLimit = false;
    bool restoredFromPersisted = false;
    bool firmwareRebooted = false;
    friend bool operator==(const RestoredPositionEvent&, const RestoredPositionEvent&) = default;
};

}  // namespace varn
