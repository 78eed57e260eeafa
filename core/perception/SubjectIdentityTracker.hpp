// Decides, frame by frame, whether the person the operator locked onto is still the one being
// followed: a four-state machine (idle, tracking, coasting, lost-remembering) over the frame's
// detections, the hot-path tracker's box and, when re-identification is active, appearance
// similarities. Positions live in a camera-motion-compensated ("stabilised") frame and are
// filtered by two constant-velocity estimators, one per image axis. Boxes are NormalizedBox
// values (top-left space). Owned by the vision engine and driven only from its queue; a plain
// value (copying it copies the whole state).
#pragma once

#include "core/perception/NormalizedBox.hpp"
#include "core/tracking/SubjectStateEstimator.hpp"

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
    // frames while a subject is followed; absent when not computed.
    std::optional<std::map<int, double>> appearanceScores;
    // The same score for the hot-path box, and the subject's usual score (absent until known).
    std::optional<double> hotPathAppearanceScore;
    std::optional<double> appearanceLevel;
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
    // The lock moved to another person on this frame (appearance took it over from the person
    // followed until now): the engine must report it, never follow silently.
    bool lockMovedToAnotherPerson = false;

    friend bool operator==(const IdentityFrameOutput&, const IdentityFrameOutput&) = default;
};

class SubjectIdentityTracker {
public:
    enum class State { idle, tracking, coasting, lostRemembering };

    explicit SubjectIdentityTracker(SubjectIdentityConfig config);

    void lock(double cx, double cy, double w, double h, double timestamp);
    void reset();
    IdentityDebugState debugState() const;
    IdentityFrameOutput step(const IdentityFrameInput& input);

    const SubjectIdentityConfig& config() const { return config_; }
    State state() const { return state_; }
    double stateSince() const { return since_; }
    double shiftX() const { return shiftX_; }
    double shiftY() const { return shiftY_; }
    bool crossing() const { return crossing_; }
    int reacquireStreak() const { return reacquireStreak_; }
    const SubjectStateEstimator& estX() const { return estX_; }
    const SubjectStateEstimator& estY() const { return estY_; }

    // Appearance guards the motion rules where people cross (scores from
    // `IdentityFrameInput::appearanceScores`, judged against the subject's usual score, the level):
    // - A matched detection or hot-path box scoring more than `appearanceVetoDrop` below the level
    //   (the hot-path box also: below the matched detection) is somebody else: the detection
    //   does not match, the hot-path box is refused and the hot-path tracker restarted on the
    //   matched detection, or stopped without one (restarted on the next detection scoring
    //   within `appearanceSwitchDrop` of the level). Without other
    //   evidence the subject coasts and is reported lost in the end, instead of being swapped.
    // - A high-confidence detection overlapping the predicted box or standing beside it (closer
    //   than `appearanceSwitchGapFraction` of the wider width) that scores within
    //   `appearanceSwitchDrop` of the level and at least `appearanceSwitchMargin` above the lock's
    //   own evidence (the matched detection, else the hot-path box) on `appearanceSwitchFrames`
    //   detection frames in a row takes the lock over: the motion state starts afresh on it and
    //   the hot-path tracker is restarted there.
    static constexpr double appearanceVetoDrop = 0.3;
    static constexpr double appearanceSwitchDrop = 0.15;
    static constexpr double appearanceSwitchMargin = 0.1;
    static constexpr int appearanceSwitchFrames = 2;
    static constexpr double appearanceSwitchGapFraction = 1.5;
    int appearanceSwitchStreak() const { return appearanceSwitchStreak_; }

private:
    struct Match {
        int index = -1;
        NormalizedBox box;
        double confidence = 0;
    };

    double blended(double c, double t) const;
    void coastAdvance(double dt);
    void smoothSize(double w, double h, double t);
    void ocUpdate(double mx, double my, double t);
    bool staleEvidenceAccepts(double c, double t);
    std::optional<Match> matchDetection(const std::vector<IdentityDetection>& dets, const NormalizedBox& predicted,
                                        double px, double py, double gate) const;
    bool computeCrossing(const std::vector<IdentityDetection>& dets, const std::optional<Match>& match,
                         const NormalizedBox& predicted) const;
    std::optional<Match> appearanceChallenger(const IdentityFrameInput& input, const std::optional<Match>& match,
                                              bool hotVetoed, const NormalizedBox& predicted) const;
    static bool appearanceVetoes(const IdentityFrameInput& input, std::optional<double> score);
    static bool looksLikeSubject(const IdentityFrameInput& input, int index);
    std::optional<Match> reacquireCandidate(const IdentityFrameInput& input, double px, double py, double gate) const;
    IdentityFrameOutput reacquire(const Match& candidate, double t);
    IdentityFrameOutput coastOrLose(double t, const std::optional<NormalizedBox>& reseed, bool dropHotPath);
    static IdentityFrameOutput idleOutput();
    static IdentityFrameOutput lostOutput(const IdentityDebugState& state, bool drop);

    SubjectIdentityConfig config_;
    State state_ = State::idle;
    double since_ = 0;
    SubjectStateEstimator estX_;
    SubjectStateEstimator estY_;
    double shiftX_ = 0, shiftY_ = 0;
    std::optional<double> lastTimestamp_;
    double sizeW_ = 0, sizeH_ = 0;
    bool sizeSeeded_ = false;
    double sizeTime_ = 0;
    double lastConfirmedTime_ = 0;
    double lastMeasurementTime_ = 0;
    double lastMeasStabX_ = 0, lastMeasStabY_ = 0;
    double lastEmitConfidence_ = 1.0;
    double coastStabX_ = 0, coastStabY_ = 0;
    double coastVelX_ = 0, coastVelY_ = 0;
    double coastStartConfidence_ = 1.0;
    bool crossing_ = false;
    bool hotSuspect_ = false;
    int reacquireStreak_ = 0;
    std::optional<double> staleEvidenceSince_;
    int appearanceSwitchStreak_ = 0;
};

}  // namespace varn
