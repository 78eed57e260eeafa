/*
 * Builds one axis's control parameters, limits them and converts them to and from JSON. The full
 * constructor and the JSON readers all end in applyClamps(), which limits just some of the fields;
 * the others keep the value given, and assigning to a field directly bypasses the limits. Reading
 * from text parses first and then goes through the same field reader as parsed JSON, while writing
 * text builds on toJson().
 */
#include "core/control/ControlParams.hpp"

#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// max first, then min (never std::clamp, which is undefined for reversed bounds).
double clampTo(double v, ClosedRange r)
{
    // If the bounds are reversed the upper one wins: with lower 5 and upper 2, a value of 3
    // becomes 5 and then 2.
    return std::min(std::max(v, r.lower), r.upper);
}

}  // namespace

ControlParams::ControlParams(double deadbandEnter_, double deadbandExit_, double vMax_, double kP_, double kD_,
                             double responseExponent_, double minTrackingFraction_, double softLandingError_,
                             double softLandingDecelFloor_, double softLandingDecelRef_, double panTrim_,
                             bool leadRoomEnabled_, double leadRoomMax_, double leadResponse_,
                             double leadSmoothingTau_, double feedForwardReleaseTau_, double leadVelThreshold_,
                             double feedForwardGain_, bool feedForwardEnabled_, double filterTau_, double aMax_,
                             bool nudgeEnabled_, double nudgeDurationSec_, double nudgeFraction_)
    : deadbandEnter(deadbandEnter_),
      deadbandExit(deadbandExit_),
      vMax(vMax_),
      kP(kP_),
      kD(kD_),
      responseExponent(responseExponent_),
      minTrackingFraction(minTrackingFraction_),
      softLandingError(softLandingError_),
      softLandingDecelFloor(softLandingDecelFloor_),
      softLandingDecelRef(softLandingDecelRef_),
      panTrim(panTrim_),
      leadRoomEnabled(leadRoomEnabled_),
      leadRoomMax(leadRoomMax_),
      leadResponse(leadResponse_),
      leadSmoothingTau(leadSmoothingTau_),
      feedForwardReleaseTau(feedForwardReleaseTau_),
      leadVelThreshold(leadVelThreshold_),
      feedForwardGain(feedForwardGain_),
      feedForwardEnabled(feedForwardEnabled_),
      filterTau(filterTau_),
      aMax(aMax_),
      nudgeEnabled(nudgeEnabled_),
      nudgeDurationSec(nudgeDurationSec_),
      nudgeFraction(nudgeFraction_)
{
    // Must run after the initialisers, which store the arguments as given; a finite argument
    // outside its range is then moved to the nearest limit.
    applyClamps();
}

ControlParams ControlParams::tiltDefault()
{
    // Starts from the member defaults, so a change to the default of a field not set below also
    // changes tilt. The fields set below are not among those applyClamps() limits, so there is no
    // call to it here.
    ControlParams p;
    // Enter lies above exit to give hysteresis: with 0.08 and 0.05, a filtered error of 0.06 keeps
    // a moving axis moving and a resting one at rest.
    p.deadbandEnter = 0.08;
    p.deadbandExit = 0.05;
    p.vMax = 6;
    // With a vMax of 6 this makes the least tracking speed 1.5 deg/s, before the control law
    // applies its landing fade and kP.
    p.minTrackingFraction = 0.25;
    p.leadRoomEnabled = false;
    p.filterTau = 0.18;
    p.aMax = 25;
    p.nudgeEnabled = false;
    return p;
}

void ControlParams::applyClamps()
{
    softLandingDecelFloor = clampTo(softLandingDecelFloor, softLandingDecelFloorRange);
    // Has a lower limit only: the control law divides the speed by this value, so it must stay
    // above zero.
    softLandingDecelRef = std::max(softLandingDecelRef, softLandingDecelRefMin);
    panTrim = clampTo(panTrim, panTrimRange);
    leadRoomMax = clampTo(leadRoomMax, leadRoomMaxRange);
    feedForwardGain = clampTo(feedForwardGain, feedForwardGainRange);
}

nlohmann::ordered_json ControlParams::toJson() const
{
    // An ordered object keeps keys in the order they are added, so the assignments below fix the
    // order in the written text. Each key must match the one fromJson() reads, or that field is
    // lost when saved and loaded again.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["deadbandEnter"] = deadbandEnter;
    j["deadbandExit"] = deadbandExit;
    j["vMax"] = vMax;
    j["kP"] = kP;
    j["kD"] = kD;
    j["responseExponent"] = responseExponent;
    j["minTrackingFraction"] = minTrackingFraction;
    j["softLandingError"] = softLandingError;
    j["softLandingDecelFloor"] = softLandingDecelFloor;
    j["softLandingDecelRef"] = softLandingDecelRef;
    j["panTrim"] = panTrim;
    j["leadRoomEnabled"] = leadRoomEnabled;
    j["leadRoomMax"] = leadRoomMax;
    j["leadResponse"] = leadResponse;
    j["leadSmoothingTau"] = leadSmoothingTau;
    j["leadVelThreshold"] = leadVelThreshold;
    j["feedForwardReleaseTau"] = feedForwardReleaseTau;
    j["feedForwardGain"] = feedForwardGain;
    j["feedForwardEnabled"] = feedForwardEnabled;
    j["filterTau"] = filterTau;
    j["aMax"] = aMax;
    j["nudgeEnabled"] = nudgeEnabled;
    j["nudgeDurationSec"] = nudgeDurationSec;
    j["nudgeFraction"] = nudgeFraction;
    return j;
}

std::optional<std::string> ControlParams::toJsonText(int indent) const
{
    const nlohmann::ordered_json j = toJson();
    for (const auto& item : j.items()) {
        // The JSON library writes NaN and infinity as null, which would lose the number. A single
        // such value therefore means no text at all.
        if (item.value().is_number_float() && !std::isfinite(item.value().get<double>())) return std::nullopt;
    }
    return j.dump(indent);
}

std::optional<ControlParams> ControlParams::fromJson(const nlohmann::json& j, std::string* error)
{
    // Reading goes into a local object that begins with the defaults, so a failed read leaves
    // nothing half filled with the caller.
    ControlParams p;
    json::ObjectReader r(j);
    r.optional("deadbandEnter", p.deadbandEnter)
        .optional("deadbandExit", p.deadbandExit)
        .optional("vMax", p.vMax)
        .optional("kP", p.kP)
        .optional("kD", p.kD)
        .optional("responseExponent", p.responseExponent)
        .optional("minTrackingFraction", p.minTrackingFraction)
        .optional("softLandingError", p.softLandingError)
        .optional("softLandingDecelFloor", p.softLandingDecelFloor)
        .optional("softLandingDecelRef", p.softLandingDecelRef)
        .optional("panTrim", p.panTrim)
        .optional("leadRoomEnabled", p.leadRoomEnabled)
        .optional("leadRoomMax", p.leadRoomMax)
        .optional("leadResponse", p.leadResponse)
        .optional("leadSmoothingTau", p.leadSmoothingTau)
        .optional("leadVelThreshold", p.leadVelThreshold)
        .optional("feedForwardReleaseTau", p.feedForwardReleaseTau)
        .optional("feedForwardGain", p.feedForwardGain)
        .optional("feedForwardEnabled", p.feedForwardEnabled)
        .optional("filterTau", p.filterTau)
        .optional("aMax", p.aMax)
        .optional("nudgeEnabled", p.nudgeEnabled)
        .optional("nudgeDurationSec", p.nudgeDurationSec)
        .optional("nudgeFraction", p.nudgeFraction);
    // Errors are checked once, after the whole chain of fields. The error pointer may be null, and
    // the message is then dropped.
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    // The fields were written directly, past the constructor, so the limits have to be applied
    // here. An out-of-range value is adjusted, not rejected, so saving again can write a different
    // number from the one read.
    p.applyClamps();
    return p;
}

std::optional<ControlParams> ControlParams::fromJson(const nlohmann::ordered_json& j, std::string* error)
{
    // The explicit conversion selects the overload for plain JSON; passing j itself would call
    // this function again without end. Key order is lost in the copy, which does not matter when
    // fields are read by name.
    return fromJson(nlohmann::json(j), error);
}

std::optional<ControlParams> ControlParams::fromJsonText(const std::string& text, std::string* error)
{
    // Parser and field reader report through the same error string, and a parse failure returns
    // before a field is read.
    auto j = json::parse(text, error);
    if (!j) return std::nullopt;
    return fromJson(*j, error);
}

}  // namespace varn
