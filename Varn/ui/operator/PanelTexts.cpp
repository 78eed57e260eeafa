/*
 * Turns settings, measurements and tracker states into display strings, and log kinds into symbol
 * names and colours. The functions keep no state and can be called in any order. Where several
 * conditions apply, the order of the early returns decides which one the operator reads, so
 * reordering them changes the text. Values that are missing or not yet measured are mostly shown
 * as missingValue().
 */
#include "Varn/ui/operator/PanelTexts.hpp"

#include "Varn/ui/operator/OperatorLook.hpp"
#include "core/base/Format.hpp"
#include "core/tracking/StillnessZone.hpp"

#include <QDateTime>

#include <cmath>

namespace varn::ui::texts {

namespace {

QString q(const std::string& s)
{
    // fromStdString decodes UTF-8, which the ×, ° and · in the patterns depend on.
    return QString::fromStdString(s);
}

// Unmeasured values are -1; a value that is not a number counts the same.
bool measured(double value)
{
    return std::isfinite(value) && value >= 0;
}

// The bias shown as 100%; larger values are not clamped and read above 100%.
constexpr double biasRange = 0.4;
// Biases smaller than this read as centred.
constexpr double biasCentre = 0.01;

}  // namespace

QString percent(double value)
{
    // Rounded before formatting, so that a tie such as 0.125, which gives 12.5, is not left to the
    // formatter's own rounding.
    return q(format("%.0f%%", roundHalfAway(value * 100, 0)));
}

QString stillness(double setting)
{
    const double m = StillnessZone::multiplier(setting);
    // Catches multipliers that would print as 1.00: 1.004 reads Default, 1.006 reads 1.01×.
    if (std::abs(m - 1) < 0.005) return QStringLiteral("Default");
    return q(format("%.2f×", m));
}

QString framingBias(double bias)
{
    // The negated comparison also sends a bias that is not a number to Center. Otherwise 0.2 gives
    // R 50% and -0.1 gives L 25%.
    if (!(std::abs(bias) >= biasCentre)) return QStringLiteral("Center");
    return q(format("%s %.0f%%", bias > 0 ? "R" : "L", std::abs(bias) / biasRange * 100));
}

QString headroom(double bias)
{
    if (!(std::abs(bias) >= biasCentre)) return QStringLiteral("Center");
    // The sign is chosen separately and the magnitude formatted from the absolute value, which
    // allows a true minus sign instead of a hyphen: -0.2 gives Headroom −50%.
    return q(format("Headroom %s%.0f%%", bias > 0 ? "+" : "\u2212", std::abs(bias) / biasRange * 100));
}

bool biasOffCentre(double bias)
{
    return std::abs(bias) > biasCentre;
}

QString fieldOfView(double degrees, const QLocale& locale)
{
    const double rounded = roundHalfAway(degrees, 1);
    // Tested on the rounded value, so 78.04 shows as 78 and 78.26 as 78.3. The tolerance absorbs
    // binary rounding noise.
    const bool whole = std::abs(rounded - std::round(rounded)) < 1e-9;
    return locale.toString(rounded, 'f', whole ? 0 : 1);
}

std::optional<double> parseFieldOfView(const QString& text, const QLocale& locale)
{
    bool ok = false;
    // Reads the number by the rules of the given locale, matching fieldOfView when both get the
    // same one. Empty text fails to parse and gives nullopt; the range is left to the caller.
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return value;
}

QString lensChangeWarning(const FovStaleWarning& warning)
{
    return q(format("Lens change detected (~%.1f° measured vs %.1f° calibrated) — run Auto Calibrate",
                    warning.measuredDeg, warning.storedDeg));
}

QString subjectLock(const std::optional<std::string>& identityState, bool tiltReframing)
{
    QString text = identityState ? q(*identityState) : missingValue();
    // Added after the placeholder too, so reframing shows even without an identity state.
    if (tiltReframing) text += QStringLiteral(" · reframing head");
    return text;
}

QString lockConfidence(bool hasLock, double confidence)
{
    if (!hasLock) return missingValue();
    return q(format("%.0f%%", confidence * 100));
}

QString offTarget(bool locked, double offTargetDeg, bool useSmoothTracker, double motionOnsetDeg)
{
    if (!locked) return missingValue();
    QString text = signedText(offTargetDeg, 2, QStringLiteral("°"));
    // The zone is shown just for the smooth tracker with a positive onset: 0.3 adds zone ±0.30°.
    if (useSmoothTracker && motionOnsetDeg > 0) text += q(format("  ·  zone ±%.2f°", motionOnsetDeg));
    return text;
}

QString holdGate(bool useSmoothTracker, bool trackingEnabled, bool steering, bool moveLatched, double holdFactor)
{
    if (!useSmoothTracker) return QStringLiteral("— (classic law)");
    // The gate of a tracker that does not steer pan holds nothing back.
    if (!trackingEnabled) return QStringLiteral("— (tracking off)");
    if (!steering) return missingValue();
    // A latched move outranks the hold factor, so even a factor of 1 reads as committed here.
    // Below, 0.98 and 0.02 bound the easing range: 0.5 gives EASING · 50% held.
    if (moveLatched) return QStringLiteral("MOVING · committed");
    if (holdFactor >= 0.98) return QStringLiteral("HOLDING");
    if (holdFactor <= 0.02) return QStringLiteral("MOVING");
    return q(format("EASING · %.0f%% held", holdFactor * 100));
}

QString commandedRate(double panDegPerSec, double tiltDegPerSec)
{
    // The unit is written once, after tilt, and covers both rates.
    return QStringLiteral("pan ") + signedText(panDegPerSec, 1) + QStringLiteral("  ·  tilt ") +
           signedText(tiltDegPerSec, 1, QStringLiteral(" °/s"));
}

QString videoLatency(double medianMs, double p95Ms, double detectionAgeMs)
{
    // The median decides for the pair: p95 is printed without a check of its own. With 42, 61 and
    // -1 the text is med 42 · p95 61 ms, without the detection part.
    if (!measured(medianMs)) return missingValue();
    std::string text = format("med %.0f · p95 %.0f ms", medianMs, p95Ms);
    if (measured(detectionAgeMs)) text += format(" · det %.0f ms", detectionAgeMs);
    return q(text);
}

QString delayCompensation(double estimateMs, bool live)
{
    // Zero counts as measured and prints as 0 ms.
    if (!measured(estimateMs)) return missingValue();
    return q(format("%.0f ms (%s)", estimateMs, live ? "live" : "default"));
}

NamedColour trackingLagColour(double lagDeg)
{
    // Each limit belongs to the next colour: exactly 1 is yellow and exactly 2.5 is orange. A lag
    // that is not a number fails both tests and ends up orange.
    if (lagDeg < 1) return NamedColour::green;
    if (lagDeg < 2.5) return NamedColour::yellow;
    return NamedColour::orange;
}

QString deadZone(double deadZone, double hfovDegrees)
{
    // The setting is a fraction of half the horizontal field of view: 0.1 at 70° gives 0.1 × 0.5 ×
    // 70, shown as ±3.5°.
    return q(format("±%.1f°", deadZone * 0.5 * hfovDegrees));
}

QString elapsed(double seconds)
{
    // Non-finite values are screened out before the cast, which would be undefined for them; they
    // and negative times show 0:00. 3725.9 is floored to 3725 and gives 1:02:05, while 65 gives
    // 1:05.
    const long long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    const long long h = total / 3600;
    const long long m = (total / 60) % 60;
    const long long s = total % 60;
    if (h > 0) return q(format("%lld:%02lld:%02lld", h, m, s));
    return q(format("%lld:%02lld", m, s));
}

QString logTime(double secondsSince1970)
{
    const auto ms = static_cast<qint64>(std::llround(secondsSince1970 * 1000));
    // Shown in the computer's local time zone.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

QString logSymbol(OperatorLogKind kind, bool failure)
{
    // A failure replaces the kind's own symbol, as it does the colour in logColour.
    if (failure) return QStringLiteral("exclamationmark.triangle");
    switch (kind) {
    case OperatorLogKind::lock: return QStringLiteral("lock.fill");
    case OperatorLogKind::lost: return QStringLiteral("lock.slash.fill");
    case OperatorLogKind::eStop: return QStringLiteral("exclamationmark.octagon.fill");
    case OperatorLogKind::clear: return QStringLiteral("arrow.clockwise");
    case OperatorLogKind::watchdog: return QStringLiteral("timer");
    case OperatorLogKind::camera: return QStringLiteral("camera.fill");
    case OperatorLogKind::link: return QStringLiteral("cable.connector");
    case OperatorLogKind::info: return QStringLiteral("info.circle");
    }
    // Reached for a value outside the enumerators. With no default label in the switch, compilers
    // can warn when a new kind is not handled.
    return QStringLiteral("info.circle");
}

std::optional<NamedColour> logColour(OperatorLogKind kind, bool failure)
{
    if (failure) return NamedColour::orange;
    switch (kind) {
    case OperatorLogKind::lock:
    case OperatorLogKind::clear: return NamedColour::green;
    case OperatorLogKind::lost:
    case OperatorLogKind::watchdog: return NamedColour::orange;
    case OperatorLogKind::eStop: return NamedColour::red;
    case OperatorLogKind::camera:
    case OperatorLogKind::link: return NamedColour::blue;
    // No named colour: the caller chooses how plain information looks.
    case OperatorLogKind::info: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace varn::ui::texts
