// Decides, frame by frame, whether the person the operator locked onto is still the one being
// followed: a four-state machine (idle, tracking, coasting, lost-remembering) over the frame's
// detections, the hot-path tracker's box and appearance scores. Which detection is the subject's,
// and whether the hot-path box may stand for it, is the association policy's answer
// (SubjectAssociation: a motion track per person near the subject, one-to-one assignment,
// appearance confirming identity where people cross); when it has no answer the subject coasts
// and is reported lost in the end, never moved to somebody else. Positions live in a
// camera-motion-compensated ("stabilised") frame and are filtered by two constant-velocity
// estimators, one per image axis. Boxes are NormalizedBox values (top-left space). Owned by the
// vision engine and driven only from its queue; a plain value (copying it copies the whole state).
#pragma once

#include "core/perception/IdentityFrame.hpp"
#include "core/perception/SubjectAssociation.hpp"
#include "core/tracking/SubjectStateEstimator.hpp"

#include <optional>

namespace varn {

class SubjectIdentityTracker {
public:
    enum class State { idle, tracking, coasting, lostRemembering };
    // Detections the subject's own motion track needs before its direction overrules the
    // estimate's when a coast starts where people cross, and before its pace overrules a slower
    // one the same way.
    static constexpr int ownWalkMinHits = 3;
    static constexpr int ownPaceMinHits = 2;
    // An estimate heading back against the subject's own walk at more than this share of its pace
    // when a coast starts where people cross was carried back by the hot-path box (a subject that
    // slows to a stop leaves it about still): it starts where the subject's own track puts it.
    static constexpr double carriedBackShare = 0.5;
    // A hot-path box that no detection confirms is held while its confidence, fading since the
    // subject's last detection, stays above the configured floor. One that looks like what it was
    // started on less than `doubtfulHotPathConfidence` is sliding off its person more often than
    // not (onto the background, where it slows to a stop): it is held only while that fading
    // confidence stays above `doubtfulHotPathFloor`, about half a second instead of two.
    static constexpr double doubtfulHotPathConfidence = 0.6;
    static constexpr double doubtfulHotPathFloor = 0.3;
    // Hot-path boxes taken since the subject's last detection for less than this long show
    // nothing of its pace: a box that stopped after its restart says less than the subject's walk.
    static constexpr double paceEvidenceSec = 0.3;
    // A lost subject named again on `reacquireConsecutiveFrames` detection frames is taken up;
    // this many frames between them that name nobody do not break the count.
    static constexpr int reacquireMissesForgiven = 1;

    explicit SubjectIdentityTracker(SubjectIdentityConfig config);

    // What a new lock keeps of what is known of the subject's looks (the association's usual and
    // rough colour scores; the caller keeps its pictures of the subject alike).
    enum class Looks {
        fresh,       // forgotten: somebody new
        kept,        // kept: the operator locked onto the same person again
        keptUnsure,  // kept, but the box locked onto may show somebody beside the person meant:
                     // nothing is learnt from the subject's detections until one looks like it
    };
    void lock(double cx, double cy, double w, double h, double timestamp, Looks looks = Looks::fresh);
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

    // Which detection, if any, the last step took for the subject (the matched or re-acquired
    // one): the engine re-anchors its hot-path tracker there.
    std::optional<int> subjectDetection() const { return subjectDetection_; }
    // The association and appearance policy behind the decisions.
    const SubjectAssociation& association() const { return association_; }

private:
    struct Match {
        int index = -1;
        NormalizedBox box;
        double confidence = 0;
    };

    // Where the subject is expected on this frame (image coordinates, clamped to the picture),
    // how far from there it may be found, and whether it walked out of the picture.
    struct Expectation {
        double px = 0, py = 0, gate = 0;
        bool walkedOut = false;
        SubjectAssociation::Subject subject;
    };
    // What becomes of the hot-path box on this frame.
    struct HotPathJudgement {
        bool accepted = false;
        bool drop = false;
        std::optional<NormalizedBox> reseed;
    };
    struct Measurement {
        NormalizedBox box;
        double confidence = 0;
        bool detected = false;  // a detection's box, not the hot-path box
    };

    // The frame's time step (0 on the first frame or a step back).
    double advanceClock(double t);
    Expectation expect(const IdentityFrameInput& in, double dt);
    IdentityFrameOutput lostStep(const IdentityFrameInput& in, const Expectation& e);
    HotPathJudgement judgeHotPath(const IdentityFrameInput& in, const SubjectAssociation::Verdict& verdict,
                                  const std::optional<Match>& match, const Expectation& e);
    // Takes the subject's detection, or else the accepted hot-path box, into the estimators;
    // nothing when neither stands for the subject.
    std::optional<Measurement> measure(const IdentityFrameInput& in, const std::optional<Match>& match,
                                       bool hotAccepted);
    IdentityFrameOutput tracked(const Measurement& m, double t, const std::optional<NormalizedBox>& reseed);
    double blended(double c, double t) const;
    void coastAdvance(double dt);
    void startCoast(double t);
    // Where the subject's walk (its detections) is known: the coast of a crossing walks at it, and
    // so does every coast after hot-path boxes taken too briefly since the last detection to show
    // a pace, from where the walk carries that detection.
    void walkOnFromDetection();
    void smoothSize(double w, double h, double t);
    // Where a detection places the subject vertically, for its motion: its top edge, with the
    // subject's smoothed height below it. The lower edge is the one that moves when the box grows
    // over a person in front or loses legs hidden behind somebody, and the centre with it, while a
    // walker's head keeps its height; read as the centre's velocity, that change sends a coast up
    // or down the picture onto the people beside the subject. (The hot-path box keeps the size it
    // was started with: its centre serves.)
    double verticalPosition(const NormalizedBox& box) const;
    void ocUpdate(double mx, double my, double t);
    bool staleEvidenceAccepts(double c, double t);
    // Starts the count of detection frames naming the lost subject afresh.
    void restartReacquisition();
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
    // Somebody stands where the subject is expected (the association's `passing`): the hot-path
    // box, and a coast begun now, are judged as in a crossing.
    bool passing_ = false;
    // People cross, or somebody stands, where the subject is expected.
    bool amongPeople() const { return crossing_ || passing_; }
    bool coastUndamped_ = false;  // the coast started where people cross
    bool hotSuspect_ = false;
    // Detection frames in a row that named the lost subject (`reacquireConsecutiveFrames`), and
    // the ones since that named nobody; up to `reacquireMissesForgiven` of them keep the count.
    int reacquireStreak_ = 0;
    int reacquireMisses_ = 0;
    std::optional<double> staleEvidenceSince_;
    SubjectAssociation association_;
    std::optional<int> subjectDetection_;
    using Seen = SubjectAssociation::Seen;
    // Where the subject was last detected (or locked, or taken up again), and the last hot-path
    // box taken since (stabilised centres).
    Seen seenAt_{};
    std::optional<Seen> lastHotBox_;
};

}  // namespace varn
