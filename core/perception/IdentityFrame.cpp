/*
 * Supplies the preset tunables and turns the tracker's records into JSON or text and back. The
 * configuration's writer and reader expand one shared field list, so their keys cannot drift
 * apart. The readers return nullopt on bad input and, when the caller passed an error pointer,
 * leave a reason there. Nothing here keeps state between calls.
 */
#include "core/perception/IdentityFrame.hpp"

#include "core/base/Format.hpp"
#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// The one list behind toJson and fromJson. A member added to the struct but not here would be
// neither written nor read, and would come back from fromJson as 0. The order here sets the order
// of the keys in the output.
#define VARN_IDENTITY_CONFIG_FIELDS(X)                                                                              \
    X(coastingMaxSec) X(lostMemorySec) X(iouGate) X(motionGateBaseRadius) X(motionGateGrowthPerSec)                 \
    X(coastingConfidenceTau) X(coastingConfidenceFloor) X(coastingVelocityDampingTau) X(highDetectionConfidence)    \
    X(crossingOverlapThreshold) X(reacquireConsecutiveFrames) X(sizeGrowTau) X(sizeShrinkTau)                      \
    X(maxReacquireVelocity) X(ocSortMinGapSec) X(detectionRecencyTau) X(reidAcceptThreshold)                       \
    X(measurementNoiseStd) X(processAccelStd) X(staleEvidenceConfidenceFloor) X(staleEvidenceConfirmSec)

}  // namespace

SubjectIdentityConfig SubjectIdentityConfig::visionEngine()
{
    // Members start at 0, so a tunable without a line below would reach the tracker as 0.
    SubjectIdentityConfig c;
    c.coastingMaxSec = 1.2;
    c.lostMemorySec = 4.0;
    c.iouGate = 0.2;
    c.motionGateBaseRadius = 0.08;
    c.motionGateGrowthPerSec = 0.15;
    c.coastingConfidenceTau = 0.6;
    c.coastingConfidenceFloor = 0.05;
    c.coastingVelocityDampingTau = 0.8;
    c.highDetectionConfidence = 0.5;
    c.crossingOverlapThreshold = 0.1;
    c.reacquireConsecutiveFrames = 2;
    c.sizeGrowTau = 0.4;
    c.sizeShrinkTau = 0.8;
    c.maxReacquireVelocity = 0.5;
    c.ocSortMinGapSec = 0.2;
    c.detectionRecencyTau = 1.0;
    c.reidAcceptThreshold = 0.5;
    c.measurementNoiseStd = 0.02;
    c.processAccelStd = 1.0;
    c.staleEvidenceConfidenceFloor = 0.05;
    c.staleEvidenceConfirmSec = 0.3;
    return c;
}

nlohmann::ordered_json SubjectIdentityConfig::toJson() const
{
    nlohmann::ordered_json j;
// #name makes the key and name the member: X(iouGate) becomes j["iouGate"] = iouGate;
#define X(name) j[#name] = name;
    VARN_IDENTITY_CONFIG_FIELDS(X)
#undef X
    return j;
}

std::optional<SubjectIdentityConfig> SubjectIdentityConfig::fromJson(const nlohmann::json& j, std::string* error)
{
    if (!j.is_object()) {
        if (error) *error = "an identity configuration must be a JSON object";
        return std::nullopt;
    }
    SubjectIdentityConfig c;
    json::ObjectReader r(j);
// Failure is checked once, after the whole list, so a half-filled c is not returned.
#define X(name) r.required(#name, c.name);
    VARN_IDENTITY_CONFIG_FIELDS(X)
#undef X
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return c;
}

nlohmann::ordered_json IdentityDetection::toJson() const
{
    nlohmann::ordered_json j;
    j["box"] = box.toJson();
    j["confidence"] = confidence;
    return j;
}

std::optional<IdentityDetection> IdentityDetection::fromJson(const nlohmann::json& j, std::string* error)
{
    // j.at("box") below throws when the key is absent, so this test has to come first.
    if (!j.is_object() || !j.contains("box")) {
        if (error) *error = j.is_object() ? "missing key \"box\"" : "a detection must be a JSON object";
        return std::nullopt;
    }
    auto box = NormalizedBox::fromJson(j.at("box"), error);
    // The box reader has already written its reason to error.
    if (!box) return std::nullopt;
    IdentityDetection d;
    d.box = *box;
    json::ObjectReader r(j);
    r.required("confidence", d.confidence);
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return d;
}

const char* rawValue(DetectionCadence cadence)
{
    return cadence == DetectionCadence::fast ? "fast" : "normal";
}

std::optional<DetectionCadence> detectionCadenceFromRawValue(const std::string& text)
{
    // The match is exact and case-sensitive; other text gives nullopt rather than falling back to
    // normal.
    if (text == "fast") return DetectionCadence::fast;
    if (text == "normal") return DetectionCadence::normal;
    return std::nullopt;
}

std::string identityStatusText(const IdentityDebugState& s, double t)
{
    // A frame time before since shows as 0.0 s. NaN needs its own test because std::max(e, 0.0)
    // would return the NaN.
    auto elapsed = [&] {
        const double e = t - s.since;
        return std::isnan(e) ? 0.0 : std::max(e, 0.0);
    };
    switch (s.kind) {
    case IdentityDebugState::Kind::tracking:
        return s.crossing ? "tracking \u00b7 crossing" : "tracking";
    case IdentityDebugState::Kind::coasting:
        return format("coasting %.1f s", elapsed()) + (s.crossing ? " \u00b7 crossing" : "");
    case IdentityDebugState::Kind::lostRemembering: {
        std::string text = format("lost %.1f s", elapsed());
        // A streak of 0 adds nothing, so the text is then just "lost 2.0 s".
        if (s.candidateStreak >= 1) text += format(" \u00b7 candidate \u00d7%d", s.candidateStreak);
        return text;
    }
    case IdentityDebugState::Kind::idle:
        break;
    }
    return "idle";
}

}  // namespace varn
