#include "core/perception/SubjectIdentityTracker.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace varn;

namespace {

using Kind = IdentityDebugState::Kind;

SubjectIdentityTracker locked(double cx = 0.5, double cy = 0.5, double w = 0.1, double h = 0.3, double t = 0)
{
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(cx, cy, w, h, t);
    return tracker;
}

IdentityFrameInput frame(double t)
{
    IdentityFrameInput in;
    in.timestamp = t;
    return in;
}

IdentityFrameInput withDetections(double t, std::vector<IdentityDetection> dets)
{
    auto in = frame(t);
    in.detections = std::move(dets);
    return in;
}

IdentityFrameInput withHot(double t, NormalizedBox box, double confidence)
{
    auto in = frame(t);
    in.hotPathBox = box;
    in.hotPathConfidence = confidence;
    return in;
}

// Drives a locked tracker into lost-remembering at time ~1.3 with no evidence at all.
double loseSubject(SubjectIdentityTracker& tracker)
{
    double t = 0;
    while (tracker.state() != SubjectIdentityTracker::State::lostRemembering) {
        t += 1.0 / 30;
        tracker.step(frame(t));
    }
    return t;
}

}  // namespace

TEST(SubjectIdentityConfig, JsonRoundTripRequiresEveryKey)
{
    const auto config = SubjectIdentityConfig::visionEngine();
    const auto json = config.toJson();
    ASSERT_EQ(json.size(), 21u);
    EXPECT_EQ(json.begin().key(), "coastingMaxSec");
    EXPECT_EQ(SubjectIdentityConfig::fromJson(nlohmann::json::parse(json.dump())), config);

    auto missing = nlohmann::json::parse(json.dump());
    missing.erase("staleEvidenceConfirmSec");
    EXPECT_FALSE(SubjectIdentityConfig::fromJson(missing));
    auto mistyped = nlohmann::json::parse(json.dump());
    mistyped["reacquireConsecutiveFrames"] = 2.5;
    EXPECT_FALSE(SubjectIdentityConfig::fromJson(mistyped));

    IdentityDetection d{{0.1, 0.2, 0.3, 0.4}, 0.9};
    EXPECT_EQ(IdentityDetection::fromJson(nlohmann::json::parse(d.toJson().dump())), d);
    EXPECT_FALSE(IdentityDetection::fromJson(nlohmann::json{{"box", d.box.toJson()}}));
}

TEST(SubjectIdentityTracker, IdleStepEmitsNothingAndIgnoresShift)
{
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    auto in = frame(1);
    in.cameraShift = {0.1, 0.2};
    const auto out = tracker.step(in);
    EXPECT_EQ(out, IdentityFrameOutput{});
    EXPECT_EQ(out.directives.detectionCadenceHint, DetectionCadence::normal);
    EXPECT_EQ(tracker.shiftX(), 0);
    EXPECT_EQ(tracker.shiftY(), 0);
}

TEST(SubjectIdentityTracker, SameFrameHotPathAfterLockKeepsSize)
{
    auto tracker = locked(0.5, 0.5, 0.1, 0.3, 2.0);
    const auto out = tracker.step(withHot(2.0, {0.52, 0.49, 0.2, 0.2}, 1.4));
    ASSERT_TRUE(out.emit);
    EXPECT_EQ(*out.emit, (EmittedSubject{0.52, 0.49, 0.1, 0.3, 1.0, true}));
    EXPECT_EQ(out.directives.debugState, IdentityDebugState::tracking(false));
    EXPECT_FALSE(out.directives.wantReID);
}

TEST(SubjectIdentityTracker, DetectionGates)
{
    // IoU >= 0.2 outside the distance gate: a large box whose centre is 0.2 away.
    {
        auto tracker = locked(0.5, 0.5, 0.6, 0.6);
        const auto out = tracker.step(withDetections(0, {{{0.7, 0.5, 0.6, 0.6}, 0.9}}));
        ASSERT_TRUE(out.emit);
        EXPECT_DOUBLE_EQ(out.emit->cx, 0.7);
    }
    // IoU 0 but inside the distance gate (0.08).
    {
        auto tracker = locked(0.5, 0.5, 0.02, 0.02);
        const auto out = tracker.step(withDetections(0, {{{0.55, 0.5, 0.02, 0.02}, 0.9}}));
        ASSERT_TRUE(out.emit);
        EXPECT_DOUBLE_EQ(out.emit->cx, 0.55);
    }
    // Equal IoU: the nearer centre wins, whatever the order.
    {
        auto tracker = locked(0.5, 0.5, 0.02, 0.02);
        const auto out = tracker.step(withDetections(0, {{{0.57, 0.5, 0.02, 0.02}, 0.9}, {{0.46, 0.5, 0.02, 0.02}, 0.9}}));
        EXPECT_DOUBLE_EQ(out.emit->cx, 0.46);
    }
}

TEST(SubjectIdentityTracker, CrossingTestsHotPathAndAsksForReID)
{
    auto tracker = locked(0.5, 0.5, 0.1, 0.3);
    // Subject plus a second person overlapping it with IoU >= 0.1; the hot-path box is far off.
    const auto in = [&] {
        auto i = withDetections(0.1, {{{0.5, 0.5, 0.1, 0.3}, 0.9}, {{0.56, 0.5, 0.1, 0.3}, 0.9}});
        i.hotPathBox = NormalizedBox{0.8, 0.5, 0.1, 0.3};
        i.hotPathConfidence = 0.9;
        return i;
    }();
    const auto out = tracker.step(in);
    EXPECT_TRUE(tracker.crossing());
    EXPECT_EQ(out.directives.debugState, IdentityDebugState::tracking(true));
    EXPECT_TRUE(out.directives.wantReID);
    EXPECT_EQ(out.directives.detectionCadenceHint, DetectionCadence::fast);
    ASSERT_TRUE(out.directives.reseedHotPath);  // the hot box was rejected
    EXPECT_DOUBLE_EQ(out.emit->cx, 0.5);        // the detection, not the rejected hot box
}

TEST(SubjectIdentityTracker, StaleHotPathEvidenceExpires)
{
    // A hot-path box standing still with no detection after the lock at 0, frames every 0.05 s.
    // Its confidence fades as c * exp(-t / 1 s); once under the floor it is held 0.3 s more. The
    // floor is 0.05, and 0.3 for a box that looks like its start less than 0.6 (it is sliding onto
    // the background more often than not).
    struct Case {
        const char* name;
        double confidence;
        double firstCoast;  // the first frame coasting, give or take a frame's rounding
    };
    const Case cases[] = {
        {"hardly like its start: under the floor from 0.05", 0.04, 0.35},
        {"doubtful: under 0.3 from 0.55", 0.5, 0.85},
        {"still doubtful: under 0.3 from 0.65", 0.55, 0.95},
        {"like its start: under 0.05 from 2.65", 0.68, 3.0},
        {"much like its start: under 0.05 from 2.90", 0.9, 3.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tracker = locked();
        double firstCoast = 0;
        for (int i = 1; i <= 80 && firstCoast == 0; ++i) {
            const double t = 0.05 * i;
            const auto kind = tracker.step(withHot(t, {0.5, 0.5, 0.1, 0.3}, c.confidence)).directives.debugState.kind;
            if (kind == Kind::tracking) continue;
            EXPECT_EQ(kind, Kind::coasting);
            firstCoast = t;
        }
        EXPECT_NEAR(firstCoast, c.firstCoast, 0.051);
    }
}

// Found again after a coast, the subject's box may have lost its legs behind somebody in front:
// its top edge, not its centre, says where it stands, so the estimate neither jumps up nor takes
// an upward pace from it (a coast would carry that pace up the picture onto the people beside).
TEST(SubjectIdentityTracker, FoundAgainAfterACoastItsTopEdgeSaysWhereItStands)
{
    struct Case {
        const char* name;
        NormalizedBox box;
    };
    const std::vector<Case> cases = {
        {"found whole", {0.5, 0.5, 0.1, 0.3}},
        {"legs hidden", {0.5, 0.45, 0.1, 0.2}},
    };
    for (const auto& c : cases) {
        auto tracker = locked(0.5, 0.5, 0.1, 0.3);
        double t = 0;
        for (int i = 0; i < 3; ++i) tracker.step(withDetections(t += 0.1, {{{0.5, 0.5, 0.1, 0.3}, 0.9}}));
        for (int i = 0; i < 4; ++i) tracker.step(frame(t += 0.1));
        ASSERT_EQ(tracker.state(), SubjectIdentityTracker::State::coasting) << c.name;
        const auto out = tracker.step(withDetections(t += 0.1, {{c.box, 0.9}}));
        ASSERT_EQ(out.directives.debugState.kind, Kind::tracking) << c.name;
        EXPECT_NEAR(tracker.estY().positionUnits, 0.5, 0.01) << c.name;
        EXPECT_NEAR(tracker.estY().velocityUnitsPerSec, 0.0, 0.02) << c.name;
    }
}

TEST(SubjectIdentityTracker, CoastLoseAndForget)
{
    auto tracker = locked();
    auto out = tracker.step(frame(0.5));
    EXPECT_EQ(out.directives.debugState, IdentityDebugState::coasting(0, false));
    EXPECT_TRUE(out.emit->locked);
    EXPECT_LT(out.emit->confidence, 1.0);
    out = tracker.step(frame(1.2));
    EXPECT_EQ(out.directives.debugState.kind, Kind::coasting);
    out = tracker.step(frame(1.25));
    EXPECT_EQ(out.directives.debugState, IdentityDebugState::lostRemembering(1.25, 0));
    EXPECT_TRUE(out.directives.dropHotPath);
    EXPECT_EQ(*out.emit, (EmittedSubject{0.5, 0.5, 0, 0, 0, false}));
    out = tracker.step(frame(5.25));
    EXPECT_EQ(out.directives.debugState.kind, Kind::lostRemembering);
    EXPECT_FALSE(out.directives.dropHotPath);
    out = tracker.step(frame(5.26));
    EXPECT_EQ(out, IdentityFrameOutput{});
    EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::idle);
}

TEST(SubjectIdentityTracker, ReacquiresOnTwoConsecutiveUniqueCandidates)
{
    auto tracker = locked(0.5, 0.5, 0.1, 0.3);
    double t = loseSubject(tracker);
    const IdentityDetection back{{0.52, 0.5, 0.1, 0.3}, 0.9};
    auto out = tracker.step(withDetections(t += 0.1, {back}));
    EXPECT_EQ(out.directives.debugState, IdentityDebugState::lostRemembering(out.directives.debugState.since, 1));
    out = tracker.step(frame(t += 0.03));  // no detection: the streak holds
    EXPECT_EQ(tracker.reacquireStreak(), 1);
    out = tracker.step(withDetections(t += 0.1, {back}));
    EXPECT_EQ(out.directives.debugState, IdentityDebugState::tracking(false));
    ASSERT_TRUE(out.directives.reseedHotPath);
    EXPECT_EQ(*out.directives.reseedHotPath, back.box);
    EXPECT_EQ(*out.emit, (EmittedSubject{0.52, 0.5, 0.1, 0.3, 0.9, true}));
    // Velocity from the long gap is clamped to the bound.
    EXPECT_LE(std::abs(tracker.estX().velocityUnitsPerSec), 0.5);
}

// Detection frames that name nobody between two that name the subject: one is forgiven (the
// subject coming out from behind somebody is often outshone or half hidden on one frame), two
// start the count again.
TEST(SubjectIdentityTracker, ReacquisitionCountForgivesOneFrameNamingNobody)
{
    struct Case {
        const char* name;
        int framesNamingNobody;
        bool takenUp;
    };
    const std::vector<Case> cases = {
        {"named twice in a row", 0, true},
        {"one frame between naming nobody", 1, true},
        {"two frames between naming nobody", 2, false},
    };
    const IdentityDetection back{{0.52, 0.5, 0.1, 0.3}, 0.9};
    for (const auto& c : cases) {
        auto tracker = locked(0.5, 0.5, 0.1, 0.3);
        double t = loseSubject(tracker);
        tracker.step(withDetections(t += 0.1, {back}));
        for (int i = 0; i < c.framesNamingNobody; ++i) tracker.step(withDetections(t += 0.1, {}));
        const auto out = tracker.step(withDetections(t += 0.1, {back}));
        EXPECT_EQ(out.directives.debugState.kind, c.takenUp ? Kind::tracking : Kind::lostRemembering) << c.name;
        if (!c.takenUp) {
            EXPECT_EQ(tracker.reacquireStreak(), 1) << c.name;
        }
    }
}

TEST(SubjectIdentityTracker, AmbiguousOrDissimilarCandidatesDoNotReacquire)
{
    struct Case {
        const char* name;
        std::vector<IdentityDetection> dets;
        std::optional<std::map<int, double>> similarities;
    };
    const std::vector<Case> cases = {
        {"two qualifying", {{{0.5, 0.5, 0.05, 0.3}, 0.9}, {{0.56, 0.5, 0.05, 0.3}, 0.9}}, std::nullopt},
        {"overlapped by somebody", {{{0.5, 0.5, 0.1, 0.3}, 0.9}, {{0.9, 0.2, 0.1, 0.3}, 0.9}, {{0.52, 0.4, 0.1, 0.3}, 0.4}}, std::nullopt},
        {"wrong person emerging (low similarity)", {{{0.5, 0.5, 0.1, 0.3}, 0.9}}, std::map<int, double>{{0, 0.3}}},
        {"similarity missing for the candidate", {{{0.5, 0.5, 0.1, 0.3}, 0.9}}, std::map<int, double>{}},
        {"low confidence", {{{0.5, 0.5, 0.1, 0.3}, 0.4}}, std::nullopt},
        {"someone else far from the subject", {{{0.9, 0.5, 0.1, 0.3}, 0.9}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto tracker = locked(0.5, 0.5, 0.1, 0.3);
        double t = loseSubject(tracker);
        for (int i = 0; i < 4; ++i) {
            auto in = withDetections(t += 0.1, c.dets);
            in.reidSimilarities = c.similarities;
            const auto out = tracker.step(in);
            EXPECT_EQ(out.directives.debugState.kind, Kind::lostRemembering) << c.name;
            EXPECT_EQ(out.directives.debugState.candidateStreak, 0) << c.name;
        }
    }
}

TEST(SubjectIdentityTracker, CrossingStreamKeepsTheSubject)
{
    // Subject walks right, another person walks left at the same height; they cross at t = 1.
    // Detections come every second frame; the hot-path tracker follows the subject but, during
    // the crossing, briefly latches onto a distant patch, which must be refused.
    auto tracker = locked(0.3, 0.5, 0.08, 0.3, 0);
    const double dt = 1.0 / 30;
    int wrong = 0, crossingFrames = 0, refusals = 0;
    for (int k = 1; k <= 60; ++k) {
        const double t = k * dt;
        const double subjectX = 0.3 + 0.2 * t, otherX = 0.7 - 0.2 * t;
        IdentityFrameInput in = frame(t);
        if (k % 2 == 0)
            in.detections = std::vector<IdentityDetection>{{{subjectX, 0.5, 0.08, 0.3}, 0.9}, {{otherX, 0.5, 0.08, 0.3}, 0.9}};
        const bool glitch = t > 0.95 && t < 1.05;
        in.hotPathBox = NormalizedBox{glitch ? subjectX + 0.25 : subjectX, 0.5, 0.08, 0.3};
        in.hotPathConfidence = 0.8;
        const auto out = tracker.step(in);
        ASSERT_TRUE(out.emit);
        ASSERT_TRUE(out.emit->locked);
        if (std::abs(out.emit->cx - subjectX) > 0.02) ++wrong;
        if (out.directives.debugState.crossing) ++crossingFrames;
        if (glitch && (out.directives.reseedHotPath || out.directives.dropHotPath)) ++refusals;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(crossingFrames, 0);
    EXPECT_GT(refusals, 0);
    EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::tracking);
}

TEST(SubjectIdentityTracker, CoastInACrossingWalksWhereTheSubjectsDetectionsWent)
{
    // The subject walks left, found on every frame. Then only the hot-path box is seen, and it
    // slides right (it rode off with somebody walking the other way), so the estimate turns
    // right. Two people found over the subject's place leave motion unsure: a crossing, the
    // subject gets no detection and coasts. The coast must head left, where the subject's own
    // detections went, not right with the estimate.
    const double dt = 0.04, v = -0.1;
    auto tracker = locked(0.5, 0.5, 0.08, 0.3, 0);
    double t = 0, x = 0.5;
    for (int k = 0; k < 10; ++k) {
        t += dt;
        x += v * dt;
        tracker.step(withDetections(t, {{{x, 0.5, 0.08, 0.3}, 0.9}}));
    }
    double hot = x;
    for (int k = 0; k < 10; ++k) {
        t += dt;
        hot += 0.3 * dt;
        const auto out = tracker.step(withHot(t, {hot, 0.5, 0.08, 0.3}, 0.9));
        ASSERT_EQ(out.directives.debugState.kind, Kind::tracking);
    }
    ASSERT_GT(tracker.estX().velocityUnitsPerSec, 0);
    t += dt;
    const double ownX = x + v * (t - 0.4);
    auto out = tracker.step(withDetections(t, {{{ownX - 0.02, 0.5, 0.08, 0.3}, 0.9}, {{ownX + 0.02, 0.5, 0.08, 0.3}, 0.9}}));
    ASSERT_EQ(out.directives.debugState, IdentityDebugState::coasting(out.directives.debugState.since, true));
    const double start = out.emit->cx;
    for (int k = 0; k < 10; ++k) out = tracker.step(frame(t += dt));
    ASSERT_EQ(out.directives.debugState.kind, Kind::coasting);
    EXPECT_LT(out.emit->cx, start - 0.02);
}

TEST(SubjectIdentityTracker, ABoxChangingAtItsLowerEdgeGivesNoVerticalMotion)
{
    // The subject stands; its boxes change only at the lower edge (a person in front merged into
    // them, or its legs hidden behind somebody), their centres moving 0.125 a second, or it
    // really walks down the picture at 0.1 a second. Only the walk may give the estimate the
    // vertical speed of its boxes' centres, which a coast would carry onto whoever stands below
    // or above the subject; the changing height lends it at most half of that.
    struct Case {
        const char* what;
        double topPerSec, heightPerSec;
        bool moves;
    };
    const Case cases[] = {
        {"grows over somebody in front", 0, 0.25, false},
        {"loses its legs behind somebody", 0, -0.25, false},
        {"walks down the picture", 0.1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double dt = 0.08, top = 0.26, h = 0.28;
        auto tracker = locked(0.5, top + h / 2, 0.07, h, 0);
        for (int k = 1; k <= 5; ++k) {
            const double t = k * dt;
            const double boxTop = top + c.topPerSec * t, boxH = h + c.heightPerSec * t;
            tracker.step(withDetections(t, {{{0.5, boxTop + boxH / 2, 0.07, boxH}, 0.9}}));
        }
        if (c.moves) EXPECT_GT(tracker.estY().velocityUnitsPerSec, 0.08);
        else EXPECT_LT(std::abs(tracker.estY().velocityUnitsPerSec), 0.07);
    }
}

TEST(SubjectIdentityTracker, CameraShiftMovesThePrediction)
{
    // The rig pans: static content moves left by 0.01 per frame. With the shift, a coasting
    // subject that stands still in the world is predicted where it now appears in the image.
    auto tracker = locked(0.5, 0.5, 0.1, 0.3);
    IdentityFrameOutput out;
    for (int k = 1; k <= 10; ++k) {
        auto in = frame(k * 0.033);
        in.cameraShift = {-0.01, 0};
        out = tracker.step(in);
    }
    EXPECT_EQ(out.directives.debugState.kind, Kind::coasting);
    EXPECT_NEAR(out.emit->cx, 0.4, 1e-9);
}

TEST(IdentityStatusText, Texts)
{
    struct Case {
        IdentityDebugState state;
        double t;
        const char* text;
    };
    const Case cases[] = {
        {IdentityDebugState::tracking(false), 1, "tracking"},
        {IdentityDebugState::tracking(true), 1, "tracking \u00b7 crossing"},
        {IdentityDebugState::coasting(1.6, true), 2.0, "coasting 0.4 s \u00b7 crossing"},
        {IdentityDebugState::coasting(3, false), 2.0, "coasting 0.0 s"},
        {IdentityDebugState::lostRemembering(1, 2), 3, "lost 2.0 s \u00b7 candidate \u00d72"},
        {IdentityDebugState::lostRemembering(3, 0), 3, "lost 0.0 s"},
        {IdentityDebugState::coasting(std::nan(""), false), 3, "coasting 0.0 s"},
        {IdentityDebugState::idle(), 3, "idle"},
    };
    for (const auto& c : cases) EXPECT_EQ(identityStatusText(c.state, c.t), c.text);
}

