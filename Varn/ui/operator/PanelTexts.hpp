// The texts the operator window's side panels show for the model's values: the framing-feel
// and bias readouts, the field-of-view field and warning, the diagnostics readouts and the
// event log's times and kinds. Pure functions; numbers are printed in the C locale except the
// field of view, which follows the user's locale like any edited number.
#pragma once

#include "Varn/operator/OperatorModelTypes.hpp"
#include "Varn/ui/common/Theme.hpp"

#include <QLocale>
#include <QString>

#include <optional>
#include <string>

namespace varn::ui::texts {

// ---- Framing feel and bias. ----
// 0.5 -> "50%", 0.125 -> "13%" (halves away from zero).
QString percent(double value);
// "Default" near the middle, else the stillness multiplier as "0.75×".
QString stillness(double setting);
// "Center" below 0.01 either way, else "R 25%" / "L 100%" of the ±0.4 range.
QString framingBias(double bias);
// "Center", else "Headroom +25%" / "Headroom −50%" (Unicode minus).
QString headroom(double bias);
// Whether a bias reads as off centre (cyan, with "Re-center").
bool biasOffCentre(double bias);

// ---- Field of view. ----
// Zero or one fraction digits in `locale`: 60 -> "60", 62.5 -> "62.5".
QString fieldOfView(double degrees, const QLocale& locale = QLocale());
// The number typed in `locale`, or none for text that is not a number.
std::optional<double> parseFieldOfView(const QString& text, const QLocale& locale = QLocale());
QString lensChangeWarning(const FovStaleWarning& warning);

// ---- Diagnostics readouts ("—" for a missing value). ----
QString subjectLock(const std::optional<std::string>& identityState, bool tiltReframing);
QString lockConfidence(bool hasLock, double confidence);
QString offTarget(bool locked, double offTargetDeg, bool useSmoothTracker, double motionOnsetDeg);
// The pan hold gate: what it holds back while the smooth tracker steers pan; "—" while it does
// not (no subject locked, the virtual rig, a jog or a measurement), with the reason when tracking
// is off or the classic law runs.
QString holdGate(bool useSmoothTracker, bool trackingEnabled, bool steering, bool moveLatched, double holdFactor);
QString commandedRate(double panDegPerSec, double tiltDegPerSec);
QString videoLatency(double medianMs, double p95Ms, double detectionAgeMs);
QString delayCompensation(double estimateMs, bool live);
// Green below 1°, yellow below 2.5°, orange from there (and for a value that is not a number).
NamedColour trackingLagColour(double lagDeg);
// The dead zone in rig degrees: "±1.5°" for 0.05 of a 60° field of view.
QString deadZone(double deadZone, double hfovDegrees);

// ---- Recorders and the event log. ----
// Elapsed time of a clip in the timer style: "0:07", "12:34", "1:02:03".
QString elapsed(double seconds);
// "HH:mm:ss" of a time in seconds since 1970, in the local time zone.
QString logTime(double secondsSince1970);
// The kind's symbol, or a warning sign for a failure of any kind.
QString logSymbol(OperatorLogKind kind, bool failure = false);
// The symbol's colour; none for the secondary text colour.
std::optional<NamedColour> logColour(OperatorLogKind kind, bool failure = false);

}  // namespace varn::ui::texts
