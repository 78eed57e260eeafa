/*
 * Decodes, repairs and encodes the rig calibration. fromJson() starts from the defaults and
 * overwrites the keys it finds, checking types but not ranges, which are left to clamped().
 * toJson() writes the fields as they stand, under the same key names that fromJson() reads.
 */
#include "core/calibration/Calibration.hpp"

#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// Finiteness is tested first because std::max and std::min would let a NaN through and turn an
// infinity into a range end. With the pan slew range of 1 to 60 and its default of 25, 90 becomes
// 60, 0 becomes 1 and NaN becomes 25.
double repair(double value, double fallback, Calibration::Range range)
{
    if (!std::isfinite(value)) return fallback;
    return std::min(std::max(value, range.lower), range.upper);
}

}  // namespace

Calibration Calibration::clamped() const
{
    const Calibration d;
    // Starting from a copy carries panDirectionInverted over unchanged. A new bounded field needs
    // its own line below, or it passes through unrepaired.
    Calibration c = *this;
    c.panStepsPerDegree = repair(panStepsPerDegree, d.panStepsPerDegree, Ranges::panStepsPerDegree);
    c.tiltStepsPerDegree = repair(tiltStepsPerDegree, d.tiltStepsPerDegree, Ranges::tiltStepsPerDegree);
    c.panMaxSlewDegPerSec = repair(panMaxSlewDegPerSec, d.panMaxSlewDegPerSec, Ranges::panMaxSlewDegPerSec);
    c.tiltMaxSlewDegPerSec = repair(tiltMaxSlewDegPerSec, d.tiltMaxSlewDegPerSec, Ranges::tiltMaxSlewDegPerSec);
    c.tiltSoftLimitDegrees = repair(tiltSoftLimitDegrees, d.tiltSoftLimitDegrees, Ranges::tiltSoftLimitDegrees);
    c.panMaxAccelDegPerSec2 = repair(panMaxAccelDegPerSec2, d.panMaxAccelDegPerSec2, Ranges::panMaxAccelDegPerSec2);
    c.tiltMaxAccelDegPerSec2 =
        repair(tiltMaxAccelDegPerSec2, d.tiltMaxAccelDegPerSec2, Ranges::tiltMaxAccelDegPerSec2);
    c.hfovDegrees = repair(hfovDegrees, d.hfovDegrees, Ranges::hfovDegrees);
    // An int can't be NaN or infinite, so a plain clamp is enough: 0 becomes 1 and 1000 becomes
    // 256.
    c.microstep = std::clamp(microstep, Ranges::microstepMin, Ranges::microstepMax);
    return c;
}

nlohmann::json Calibration::toJson() const
{
    return nlohmann::json{
        {"panStepsPerDegree", panStepsPerDegree},
        {"tiltStepsPerDegree", tiltStepsPerDegree},
        {"panMaxSlewDegPerSec", panMaxSlewDegPerSec},
        {"tiltMaxSlewDegPerSec", tiltMaxSlewDegPerSec},
        {"tiltSoftLimitDegrees", tiltSoftLimitDegrees},
        {"panMaxAccelDegPerSec2", panMaxAccelDegPerSec2},
        {"tiltMaxAccelDegPerSec2", tiltMaxAccelDegPerSec2},
        {"hfovDegrees", hfovDegrees},
        {"microstep", microstep},
        {"panDirectionInverted", panDirectionInverted},
    };
}

std::optional<Calibration> Calibration::fromJson(const nlohmann::json& j, std::string* error)
{
    if (!j.is_object()) {
        if (error) *error = "calibration is not a JSON object";
        return std::nullopt;
    }
    Calibration c;
    json::ObjectReader r(j);
    r.optional("panStepsPerDegree", c.panStepsPerDegree)
        .optional("tiltStepsPerDegree", c.tiltStepsPerDegree)
        .optional("panMaxSlewDegPerSec", c.panMaxSlewDegPerSec)
        .optional("tiltMaxSlewDegPerSec", c.tiltMaxSlewDegPerSec)
        .optional("tiltSoftLimitDegrees", c.tiltSoftLimitDegrees)
        .optional("panMaxAccelDegPerSec2", c.panMaxAccelDegPerSec2)
        .optional("tiltMaxAccelDegPerSec2", c.tiltMaxAccelDegPerSec2)
        .optional("hfovDegrees", c.hfovDegrees)
        .optional("microstep", c.microstep)
        .optional("panDirectionInverted", c.panDirectionInverted);
    // The chained reads are checked once here; on failure c is dropped, so the caller gets no
    // half-decoded calibration.
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return c;
}

}  // namespace varn
