// The records of the identity tracker's interface: its tunables with their JSON form, one
// frame's evidence (detections, hot-path box, camera shift, appearance), and its answer (the
// subject to emit and the directives for the vision engine) with the debug state behind the
// operator's status text. Plain values in top-left space (NormalizedBox).
#pragma once

#include "core/perception/NormalizedBox.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varn {

struct SubjectIdentityConfig {
    double coastingMaxSec = 0;
    double lostMemorySec = 0;
    double iouGate = 0;
    double motionGateBaseRadius = 0;
    double motionGateGrowthPerSec = 0;
    double coastingConfidenceTau = 0;
    double coastingConfidenceFloor = 0;
    double coastingVelocityDampingTau = 0;
    double highDetectionConfidence = 0;
    double crossingOverlapThreshold = 0;
    int reacquireConsecutiveFrames = 0;
    double sizeGrowTau = 0;
    double sizeShrinkTau = 0;
    double maxReacquireVelocity = 0;
    double ocSortMinGapSec = 0;
    double detectionRecencyTau = 0;
    double reidAcceptThreshold = 0;
    double measurementNoiseStd = 0;
    double processAccelStd = 0;
    double staleEvidenceConfidenceFloor = 0;
    double staleEvidenceConfirmSec = 0;

    // The values the vision engine builds its tracker with.
    static SubjectIdentityConfig visionEngine();

    // All 21 keys, in field order.
    nlohmann::ordered_json toJson() const;
    // Every key required; a missing or mistyped key fails the read.
    static std::optional<SubjectIdentityConfig> fromJson(const nlohmann::json& json, std::string* error = nullptr);

    friend bool operator==(const SubjectIdentityConfig&, const SubjectIdentityConfig&) = default;
};

struct IdentityDetection {
    NormalizedBox box;
    double confidence = 0;

    nlohmann::ordered_json toJson() const;
    static std::optional<IdentityDetection> fromJson(const nlohmann::json& json, std::string* error = nullptr);

    friend bool operator==(const IdentityDetection&, const IdentityDetection&) = default;
};

struct CameraShift {
    double dx = 0;
    double dy = 0;

    // Moves a box seen before the camera turned to where it stands in the picture now.
    void carry(NormalizedBox& box) const
    {
        box.cx += dx;
        box.cy += dy;
    }
};

struct IdentityFrameInput {
    double timestamp = 0;
    // Absent when detection did not run; empty when it ran and found nobody.
    std::optional<std::vector<IdentityDetection>> detections;
    std::optional<NormalizedBox> hotPathBox;
    double hotPathConfidence = 0;
    CameraShift cameraShift;
    // Appearance similarity of detection k (index into `detections`) to the subject.
    std::optional<std::map<int, double>> reidSimilarities;
    // Clothing-colour similarity (0...1) of detection k to the subject, supplied on detection
    // frames for the people near the subject; absent when not computed.
    std::optional<std::map<int, double>> appearanceScores;
    // The same score for the hot-path box.
    std::optional<double> hotPathAppearanceScore;
};

struct EmittedSubject {
    double cx = 0.5;
    double cy = 0.5;
    double w = 0;
    double h = 0;
    double confidence = 0;
    bool locked = false;

    friend bool operator==(const EmittedSubject&, const EmittedSubject&) = default;
};

enum class DetectionCadence { fast, normal };

const char* rawValue(DetectionCadence cadence);
std::optional<DetectionCadence> detectionCadenceFromRawValue(const std::string& text);

struct IdentityDebugState {
    enum class Kind { tracking, coasting, lostRemembering, idle };
    Kind kind = Kind::idle;
    bool crossing = false;    // tracking, coasting
    double since = 0;         // coasting, lostRemembering
    int candidateStreak = 0;  // lostRemembering

    static IdentityDebugState tracking(bool crossing) { return {Kind::tracking, crossing, 0, 0}; }
    static IdentityDebugState coasting(double since, bool crossing) { return {Kind::coasting, crossing, since, 0}; }
    static IdentityDebugState lostRemembering(double since, int streak) { return {Kind::lostRemembering, false, since, streak}; }
    static IdentityDebugState idle() { return {}; }

    friend bool operator==(const IdentityDebugState&, const IdentityDebugState&) = default;
};

// The operator's status text for a debug state at frame time t ("tracking · crossing",
// "coasting 0.4 s", "lost 2.0 s · candidate ×2", "idle").
std::string identityStatusText(const IdentityDebugState& state, double t);

struct IdentityDirectives {
    std::optional<NormalizedBox> reseedHotPath;
    bool dropHotPath = false;
    bool wantReID = false;
    DetectionCadence detectionCadenceHint = DetectionCadence::normal;
    IdentityDebugState debugState;

    friend bool operator==(const IdentityDirectives&, const IdentityDirectives&) = default;
};

struct IdentityFrameOutput {
    std::optional<EmittedSubject> emit;
    IdentityDirectives directives;
    // The lock was taken up again on this frame on a person found near where the subject was
    // lost: the only way the lock can come to rest on somebody else, so the engine reports it.
    bool lockTakenUpAgain = false;

    friend bool operator==(const IdentityFrameOutput&, const IdentityFrameOutput&) = default;
};

}  // namespace varn
