#include "core/perception/MinCostAssignment.hpp"
#include "core/perception/SubjectAssociation.hpp"
#include "core/perception/SubjectIdentityTracker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace varn;

namespace {

using Kind = IdentityDebugState::Kind;
constexpr double no = std::numeric_limits<double>::infinity();

}  // namespace

TEST(MinCostAssignment, LeastTotalCostOneToOne)
{
    struct Case {
        const char* name;
        std::vector<std::vector<double>> cost;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"no columns", {{}, {}}, {-1, -1}},
        // Taking the cheapest pair first (0-1) would force 1-0 at 0.9: 1.4 instead of 1.05.
        {"better than greedy", {{0.5, 0.45}, {0.9, 0.55}}, {0, 1}},
        {"forbidden pairs stay unassigned", {{no, 0.2}, {no, 0.1}, {0.3, no}}, {-1, 1, 0}},
        {"more columns than rows", {{0.9, 0.1, 0.5}}, {1}},
        {"more rows than columns", {{0.4}, {0.2}, {no}}, {-1, 0, -1}},
        {"nothing allowed", {{no, no}}, {-1}},
    };
    for (const auto& c : cases) EXPECT_EQ(minCostAssignment(c.cost), c.expected) << c.name;
}

namespace {

// Two people at the same height walk towards each other and cross at t = 1: the subject from
// x 0.3 to the right, the other person from 0.7 to the left, both 0.05 wide. Detection runs on
// every third frame (30 frames a second) and finds whoever is not hidden: while their boxes
// overlap by more than half, only the one in front (the other person) is found, as one box.
// The hot-path tracker follows the subject until the crossing and the other person from then on
// (the drift of a point tracker onto whoever covers its points).
struct Crossing {
    static constexpr double dt = 1.0 / 30;
    static constexpr double speed = 0.2;
    static double subjectX(double t) { return 0.3 + speed * t; }
    static double otherX(double t) { return 0.7 - speed * t; }
    static NormalizedBox subject(double t) { return {subjectX(t), 0.5, 0.05, 0.3}; }
    static NormalizedBox other(double t) { return {otherX(t), 0.5, 0.05, 0.3}; }

    // Colour scores: the subject's own look, the other person's.
    std::optional<double> subjectScore, otherScore;

    IdentityFrameInput frame(int k) const
    {
        const double t = k * dt;
        IdentityFrameInput in;
        in.timestamp = t;
        const bool hidden = subject(t).iou(other(t)) > 0.5;
        if (k % 3 == 0) {
            std::vector<IdentityDetection> dets;
            std::map<int, double> scores;
            if (!hidden) {
                dets.push_back({subject(t), 0.9});
                if (subjectScore) scores[0] = *subjectScore;
            }
            dets.push_back({other(t), 0.9});
            if (otherScore) scores[int(dets.size()) - 1] = *otherScore;
            in.detections = dets;
            if (subjectScore || otherScore) in.appearanceScores = scores;
        }
        const bool drifted = t > 0.9;
        in.hotPathBox = drifted ? other(t) : subject(t);
        in.hotPathConfidence = 0.8;
        return in;
    }
};

// The subject walks to the right at 0.15 a second behind somebody standing at x 0.5. Detection
// runs on every third frame; while the two overlap only the person in front is found.
struct WalkBehind {
    static constexpr double speed = 0.15;
    static NormalizedBox subject(double t) { return {0.3 + speed * t, 0.5, 0.05, 0.3}; }
    static NormalizedBox front() { return {0.5, 0.52, 0.06, 0.34}; }
    static bool hidden(double t) { return subject(t).iou(front()) > 0.1; }

    // Frame k without its hot-path box.
    static IdentityFrameInput frame(int k)
    {
        const double t = k * Crossing::dt;
        IdentityFrameInput in;
        in.timestamp = t;
        if (k % 3 == 0) {
            std::vector<IdentityDetection> dets;
            if (!hidden(t)) dets.push_back({subject(t), 0.9});
            dets.push_back({front(), 0.9});
            in.detections = dets;
        }
        return in;
    }
};

// A subject passing behind somebody is not detected while their boxes overlap by more than
// `hiddenFrom` (by default: at all).
bool hiddenBy(const NormalizedBox& subject, const NormalizedBox& front, double hiddenFrom = 0.05)
{
    return subject.iou(front) > hiddenFrom;
}

// Frame k (30 a second) of a subject passing behind somebody, without a hot-path box: on every
// third frame the person in front is detected, and the subject too unless hidden by them.
IdentityFrameInput passingBehind(int k, const NormalizedBox& subject, const NormalizedBox& front,
                                 double hiddenFrom = 0.05)
{
    IdentityFrameInput in;
    in.timestamp = k * Crossing::dt;
    if (k % 3 == 0) {
        std::vector<IdentityDetection> dets;
        if (!hiddenBy(subject, front, hiddenFrom)) dets.push_back({subject, 0.9});
        dets.push_back({front, 0.9});
        in.detections = dets;
    }
    return in;
}

// Six frames in which the subject and somebody beside it, apart, are both detected on every
// third: that person's track is established. With a hot-path box it stays on the subject;
// returns whether any of the frames refused it.
bool trackSideBySide(SubjectIdentityTracker& tracker, const NormalizedBox& subject,
                     const NormalizedBox& beside, bool withHotPath)
{
    bool dropped = false;
    for (int k = 1; k <= 6; ++k) {
        IdentityFrameInput in;
        in.timestamp = k * Crossing::dt;
        if (k % 3 == 0) in.detections = std::vector<IdentityDetection>{{subject, 0.9}, {beside, 0.9}};
        if (withHotPath) {
            in.hotPathBox = subject;
            in.hotPathConfidence = 0.8;
        }
        dropped = tracker.step(in).directives.dropHotPath || dropped;
    }
    return dropped;
}

// A tracker locked onto a subject 0.05 wide at (0.3, 0.5), fed one frame at a time (30 a
// second); the detections and colour scores given reach it on every third frame.
struct ColourFeed {
    SubjectIdentityTracker tracker{SubjectIdentityConfig::visionEngine()};
    int k = 0;

    ColourFeed() { tracker.lock(0.3, 0.5, 0.05, 0.3, 0); }
    static NormalizedBox at(double x) { return {x, 0.5, 0.05, 0.3}; }
    IdentityFrameOutput step(std::vector<IdentityDetection> dets, std::map<int, double> scores)
    {
        IdentityFrameInput in;
        in.timestamp = ++k * Crossing::dt;
        if (k % 3 == 0) {
            in.detections = std::move(dets);
            in.appearanceScores = std::move(scores);
        }
        return tracker.step(in);
    }
};

// The subject locked at x 0.3, then detections on every frame; colours only where some are given.
struct EveryFrameFeed {
    SubjectIdentityTracker tracker{SubjectIdentityConfig::visionEngine()};
    int k = 0;

    EveryFrameFeed() { tracker.lock(0.3, 0.5, 0.05, 0.3, 0); }
    IdentityFrameOutput step(std::vector<IdentityDetection> dets, std::map<int, double> scores)
    {
        IdentityFrameInput in;
        in.timestamp = ++k * Crossing::dt;
        in.detections = std::move(dets);
        if (!scores.empty()) in.appearanceScores = std::move(scores);
        return tracker.step(in);
    }
};

}  // namespace

TEST(SubjectIdentityTrackerCrossing, TheLockNeverMovesToThePersonCrossing)
{
    struct Case {
        const char* name;
        std::optional<double> subjectScore, otherScore;
    };
    const Case cases[] = {
        {"motion alone", std::nullopt, std::nullopt},
        {"looks apart", 0.9, 0.4},
        {"look alike", 0.9, 0.85},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Crossing scene{c.subjectScore, c.otherScore};
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(Crossing::subjectX(0), 0.5, 0.05, 0.3, 0);
        int onOther = 0, crossingFrames = 0;
        for (int k = 1; k <= 75; ++k) {
            const IdentityFrameInput in = scene.frame(k);
            const auto out = tracker.step(in);
            ASSERT_TRUE(out.emit);
            const double t = in.timestamp;
            const NormalizedBox emitted{out.emit->cx, out.emit->cy, out.emit->w, out.emit->h};
            // Before they overlap and after they part, the emitted box must not sit on the other person.
            if (out.emit->locked && Crossing::subject(t).iou(Crossing::other(t)) < 0.1 &&
                emitted.iou(Crossing::other(t)) > emitted.iou(Crossing::subject(t)))
                ++onOther;
            if (out.directives.debugState.crossing) ++crossingFrames;
        }
        EXPECT_EQ(onOther, 0);
        EXPECT_GT(crossingFrames, 0);
        // Once they have parted, the subject is followed again.
        EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::tracking);
        EXPECT_NEAR(tracker.estX().positionUnits, Crossing::subjectX(75 * Crossing::dt), 0.03);
    }
}

TEST(SubjectIdentityTrackerCrossing, AppearanceAgainstTheMotionAnswerCoastsIntoLost)
{
    // After the crossing, the detection where the subject should be looks like the other person
    // and the other person's like the subject: the two did not cross but turned back. The lock
    // does not follow either: it coasts and is reported lost.
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
    double t = 0;
    auto at = [](double x) { return NormalizedBox{x, 0.5, 0.05, 0.3}; };
    // Apart long enough for the subject's usual score to settle.
    for (int k = 1; k <= 45; ++k) {
        t = k * Crossing::dt;
        IdentityFrameInput in;
        in.timestamp = t;
        if (k % 3 == 0) {
            in.detections = std::vector<IdentityDetection>{{at(0.3), 0.9}, {at(0.6), 0.9}};
            in.appearanceScores = std::map<int, double>{{0, 0.9}, {1, 0.4}};
        }
        tracker.step(in);
    }
    ASSERT_EQ(tracker.association().appearanceLevel().value_or(0), 0.9);
    // Side by side, overlapping, then apart again with the looks swapped.
    std::vector<Kind> kinds;
    for (int k = 46; k <= 120; ++k) {
        t = k * Crossing::dt;
        const double gap = k < 60 ? 0.3 - (k - 45) * 0.02 : 0.03;
        IdentityFrameInput in;
        in.timestamp = t;
        if (k % 3 == 0) {
            in.detections = std::vector<IdentityDetection>{{at(0.3), 0.9}, {at(0.3 + gap), 0.9}};
            const bool swapped = k >= 60;
            in.appearanceScores = std::map<int, double>{{0, swapped ? 0.4 : 0.9}, {1, swapped ? 0.9 : 0.4}};
        }
        const auto out = tracker.step(in);
        kinds.push_back(out.directives.debugState.kind);
        if (out.emit && out.emit->locked) {
            EXPECT_LT(std::abs(out.emit->cx - 0.3), 0.02) << "frame " << k;
        }
    }
    EXPECT_EQ(kinds.back(), Kind::lostRemembering);
}

TEST(SubjectIdentityTrackerCrossing, HotPathBoxOnAnotherPersonsTrackIsRefused)
{
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
    const NormalizedBox subject{0.3, 0.5, 0.05, 0.3}, other{0.36, 0.5, 0.05, 0.3};
    // Both detected side by side (not overlapping): the other person's track is established.
    EXPECT_FALSE(trackSideBySide(tracker, subject, other, true));
    // The hot-path box jumps onto the other person between detections: refused and stopped.
    IdentityFrameInput in;
    in.timestamp = 7 * Crossing::dt;
    in.hotPathBox = other;
    in.hotPathConfidence = 0.8;
    auto out = tracker.step(in);
    EXPECT_TRUE(out.directives.dropHotPath);
    EXPECT_NEAR(out.emit->cx, 0.3, 0.01);
    // On the next detection frame the subject's detection restarts it there.
    in.timestamp = 9 * Crossing::dt;
    in.detections = std::vector<IdentityDetection>{{subject, 0.9}, {other, 0.9}};
    out = tracker.step(in);
    ASSERT_TRUE(out.directives.reseedHotPath);
    EXPECT_EQ(*out.directives.reseedHotPath, subject);
    EXPECT_EQ(tracker.subjectDetection(), 0);
}

TEST(SubjectIdentityTrackerCrossing, ReacquisitionSkipsPeopleSeenBesideTheSubject)
{
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
    const NormalizedBox subject{0.3, 0.5, 0.05, 0.3}, neighbour{0.4, 0.5, 0.05, 0.3};
    double t = 0;
    int k = 0;
    auto step = [&](std::optional<std::vector<IdentityDetection>> dets) {
        IdentityFrameInput in;
        in.timestamp = t = ++k * Crossing::dt;
        in.detections = std::move(dets);
        return tracker.step(in);
    };
    for (int i = 0; i < 3; ++i) step(std::vector<IdentityDetection>{{subject, 0.9}, {neighbour, 0.9}});
    // The subject vanishes; the neighbour stays in view.
    while (tracker.state() != SubjectIdentityTracker::State::lostRemembering)
        step(std::vector<IdentityDetection>{{neighbour, 0.9}});
    for (int i = 0; i < 6; ++i) {
        const auto out = step(std::vector<IdentityDetection>{{neighbour, 0.9}});
        EXPECT_EQ(out.directives.debugState.kind, Kind::lostRemembering);
    }
    // The subject comes back beside the neighbour: the only one who could be it.
    step(std::vector<IdentityDetection>{{neighbour, 0.9}, {subject, 0.9}});
    const auto out = step(std::vector<IdentityDetection>{{neighbour, 0.9}, {subject, 0.9}});
    EXPECT_EQ(out.directives.debugState, IdentityDebugState::tracking(false));
    EXPECT_EQ(tracker.subjectDetection(), 1);
    EXPECT_NEAR(out.emit->cx, 0.3, 1e-9);
}

TEST(SubjectIdentityTrackerCrossing, MotionAloneTakesUpNobodyFartherOutThanSomebodySeenBesideTheSubject)
{
    // Lost while standing beside somebody, without colours: motion alone takes up the one person
    // left within the gate once the neighbour is set aside, but only where the neighbour does not
    // stand nearer to where the subject is expected. Nearer, the subject may be hidden in the
    // neighbour's box, and whoever stands farther out is merely the next person. Mirrored left to
    // right, each answer is the same.
    struct Case {
        const char* name;
        double comesBackAt;
        bool takenUp;
    };
    const Case cases[] = {
        {"back where it was lost", 0.3, true},
        {"somebody new, nearer than the neighbour", 0.25, true},
        {"somebody new, farther out than the neighbour", 0.16, false},
    };
    for (const bool mirrored : {false, true}) {
        const auto x = [&](double v) { return mirrored ? 1.0 - v : v; };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (mirrored ? " (mirrored)" : ""));
            SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
            tracker.lock(x(0.3), 0.5, 0.05, 0.3, 0);
            const NormalizedBox subject{x(0.3), 0.5, 0.05, 0.3}, neighbour{x(0.4), 0.5, 0.05, 0.3};
            const NormalizedBox back{x(c.comesBackAt), 0.5, 0.05, 0.3};
            int k = 0;
            auto step = [&](std::vector<IdentityDetection> dets) {
                IdentityFrameInput in;
                in.timestamp = ++k * Crossing::dt;
                in.detections = std::move(dets);
                return tracker.step(in);
            };
            for (int i = 0; i < 3; ++i) step({{subject, 0.9}, {neighbour, 0.9}});
            while (tracker.state() != SubjectIdentityTracker::State::lostRemembering) step({{neighbour, 0.9}});
            for (int i = 0; i < 12; ++i) step({{neighbour, 0.9}});
            step({{neighbour, 0.9}, {back, 0.9}});
            step({{neighbour, 0.9}, {back, 0.9}});
            EXPECT_EQ(tracker.state() == SubjectIdentityTracker::State::tracking, c.takenUp);
        }
    }
}

TEST(SubjectIdentityTrackerCrossing, WithoutAUsualScoreMotionDoesNotTakeUpSomebodyOutdoneInColours)
{
    // Lost before any usual score was known: motion alone takes up the one person within the gate
    // who was not tracked beside the subject, unless somebody in view looks clearly more like the
    // subject than they do (the subject's box may have gone to that somebody's track).
    struct Case {
        const char* name;
        std::map<int, double> scores;  // 0: the neighbour tracked beside the subject, 1: the one coming back
        bool takenUp;
    };
    const std::vector<Case> cases = {
        {"no colours", {}, true},
        {"colours about alike", {{0, 0.62}, {1, 0.6}}, true},
        {"the one coming back looks more like the subject", {{0, 0.4}, {1, 0.7}}, true},
        {"the neighbour looks clearly more like the subject", {{0, 0.8}, {1, 0.5}}, false},
    };
    const NormalizedBox subject{0.3, 0.5, 0.05, 0.3}, neighbour{0.4, 0.5, 0.05, 0.3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EveryFrameFeed feed;
        for (int i = 0; i < 3; ++i) feed.step({{subject, 0.9}, {neighbour, 0.9}}, {});
        while (feed.tracker.state() != SubjectIdentityTracker::State::lostRemembering) feed.step({{neighbour, 0.9}}, {});
        ASSERT_FALSE(feed.tracker.association().appearanceLevel());
        feed.step({{neighbour, 0.9}, {subject, 0.9}}, c.scores);
        const auto out = feed.step({{neighbour, 0.9}, {subject, 0.9}}, c.scores);
        EXPECT_EQ(out.lockTakenUpAgain, c.takenUp);
        EXPECT_EQ(feed.tracker.subjectDetection(), c.takenUp ? std::optional<int>(1) : std::nullopt);
    }
}

TEST(SubjectIdentityTrackerCrossing, SomebodySeenApartIsTakenUpOnlyAfterComingWhereTheSubjectWas)
{
    // A look-alike is tracked beside the subject, apart; the subject vanishes at x 0.3 and is
    // lost; the look-alike then walks along a path, the only person within reach whose colours
    // name the subject. Having stayed away from where the subject was, it cannot be the subject;
    // having walked through there, it may be. Unseen while it stops beside there, its track broken
    // (the track walks on without it), the box found there again is the look-alike as likely as
    // the subject: the lock waits. Unseen only after it stopped, it is found where it was last
    // seen, not on its way on: the break says nothing of who it is.
    struct Case {
        const char* name;
        double (*x)(double sinceLost);
        bool takenUp;
        double unseenFrom = 0, unseenTo = 0;  // seconds since the loss
    };
    const Case cases[] = {
        {"stays away", [](double) { return 0.5; }, false},
        {"walks away", [](double s) { return 0.5 + 0.05 * s; }, false},
        {"passes where the subject was", [](double s) { return s < 1 ? 0.5 - 0.2 * s : 0.3 + 0.2 * (s - 1); }, true},
        {"stops beside where the subject was, unseen as it stops", [](double s) { return std::max(0.4, 0.5 - 0.2 * s); },
         false, 0.3, 0.7},
        {"stops beside where the subject was, unseen after it stopped", [](double s) { return std::max(0.4, 0.5 - 0.2 * s); },
         true, 0.6, 0.8},
    };
    for (const Case& c : cases) {
        ColourFeed feed;
        const auto at = ColourFeed::at;
        while (feed.k < 45) feed.step({{at(0.3), 0.9}, {at(0.5), 0.9}}, {{0, 0.9}, {1, 0.85}});
        ASSERT_TRUE(feed.tracker.association().appearanceLevel()) << c.name;
        while (feed.tracker.state() != SubjectIdentityTracker::State::lostRemembering) feed.step({{at(0.5), 0.9}}, {{0, 0.85}});
        const int lostAt = feed.k;
        bool takenUp = false;
        while (feed.k < lostAt + 75 && !takenUp) {
            const double s = (feed.k + 1 - lostAt) * Crossing::dt;
            if (s >= c.unseenFrom && s < c.unseenTo) {
                takenUp = feed.step({}, {}).lockTakenUpAgain;
                continue;
            }
            takenUp = feed.step({{at(c.x(s)), 0.9}}, {{0, 0.85}}).lockTakenUpAgain;
        }
        EXPECT_EQ(takenUp, c.takenUp) << c.name;
    }
}

TEST(SubjectIdentityTrackerCrossing, OnlyAWalkSeenOftenEnoughSaysWhereItsPersonWentOn)
{
    // The subject is lost at x 0.3. A stranger walks toward there from x 0.45 and goes unseen; the
    // subject is found again on the stranger's way on, in its colours. Seen often, the stranger's
    // walk says the box may as well be them: the lock waits. Seen only a few times, the walk
    // rests on a step or two of a box's jitter and says nothing: the subject is taken up again.
    struct Case {
        const char* name;
        int strangerSeen;  // detection frames
        bool takenUp;
    };
    const Case cases[] = {
        {"stranger seen twice", 2, true},
        {"stranger seen three times", 3, true},
        {"stranger seen five times", 5, false},
    };
    for (const Case& c : cases) {
        ColourFeed feed;
        const auto at = ColourFeed::at;
        while (feed.k < 45) feed.step({{at(0.3), 0.9}}, {{0, 0.9}});
        while (feed.tracker.state() != SubjectIdentityTracker::State::lostRemembering) feed.step({}, {});
        double x = 0.45;
        for (int seen = 0; seen < c.strangerSeen; ++seen, x -= 0.01) do
                feed.step({{at(x), 0.9}}, {{0, 0.3}});
            while (feed.k % 3 != 0);
        bool takenUp = false;
        for (int i = 0; i < 9 && !takenUp; ++i) takenUp = feed.step({{at(x - 0.04), 0.9}}, {{0, 0.9}}).lockTakenUpAgain;
        EXPECT_EQ(takenUp, c.takenUp) << c.name;
    }
}

TEST(SubjectIdentityTrackerCrossing, ASubjectNeverApartIsTakenUpAgainByTheColoursOfItsOwnDetections)
{
    // The subject walks in a crowd from the lock on, a companion overlapping it, so its usual
    // score is never learnt; the colours of the detections it took still are. Lost, it is taken
    // up again only on somebody who looks like them, and not on the only stranger within reach.
    struct Case {
        const char* name;
        std::vector<double> scores;  // of the people at x 0.42 and 0.2, after the loss
        std::optional<int> takenUpOn;
    };
    const Case cases[] = {
        {"a look-alike and somebody else", {0.85, 0.4}, 0},
        {"only somebody else", {0.4}, std::nullopt},
    };
    for (const Case& c : cases) {
        ColourFeed feed;
        const auto at = ColourFeed::at;
        while (feed.k < 45) feed.step({{at(0.3), 0.9}, {at(0.33), 0.9}}, {{0, 0.85}, {1, 0.5}});
        ASSERT_FALSE(feed.tracker.association().appearanceLevel()) << c.name;
        ASSERT_EQ(feed.tracker.state(), SubjectIdentityTracker::State::tracking) << c.name;
        while (feed.tracker.state() != SubjectIdentityTracker::State::lostRemembering) feed.step({{at(0.33), 0.9}}, {{0, 0.5}});
        std::optional<int> takenUpOn;
        for (int i = 0; i < 30 && !takenUpOn; ++i) {
            std::vector<IdentityDetection> dets{{at(0.42), 0.9}, {at(0.2), 0.9}};
            std::map<int, double> scores;
            for (size_t j = 0; j < c.scores.size(); ++j) scores[int(j)] = c.scores[j];
            dets.resize(c.scores.size());
            if (feed.step(dets, scores).lockTakenUpAgain) takenUpOn = feed.tracker.subjectDetection();
        }
        EXPECT_EQ(takenUpOn, c.takenUpOn) << c.name;
    }
}

TEST(SubjectIdentityTrackerCrossing, LooksAreLearntOnlyApartFromEverybody)
{
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
    auto detectionFrame = [&](double t, double otherX) {
        IdentityFrameInput in;
        in.timestamp = t;
        in.detections = std::vector<IdentityDetection>{{{0.3, 0.5, 0.05, 0.3}, 0.9}, {{otherX, 0.5, 0.05, 0.3}, 0.9}};
        in.appearanceScores = std::map<int, double>{{0, 0.9}, {1, 0.4}};
        tracker.step(in);
        return tracker.association().mayLearnAppearance();
    };
    EXPECT_FALSE(detectionFrame(0.1, 0.6));  // right after the lock
    EXPECT_TRUE(detectionFrame(0.6, 0.6));
    EXPECT_FALSE(detectionFrame(0.7, 0.33));  // somebody overlapping
    EXPECT_FALSE(detectionFrame(1.0, 0.6));   // apart again, but not for long
    EXPECT_FALSE(detectionFrame(1.6, 0.36));  // side by side
    EXPECT_TRUE(detectionFrame(1.8, 0.6));
}

TEST(SubjectIdentityTrackerCrossing, WhileHiddenNobodyFarFromWhereTheSubjectIsExpectedIsTaken)
{
    // The subject walks right at 0.1 a second and stops behind a neighbour standing at x 0.5,
    // where only the neighbour is detected. Then somebody who looks like the subject turns up at
    // 0.7: within the motion gate, which grows while the subject coasts, and the only detection
    // the neighbour's track leaves over, but far from where the subject is expected. The
    // subject coasts and is reported lost before anybody else is followed (re-acquiring the
    // newcomer afterwards is a visible change).
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    const NormalizedBox neighbour{0.5, 0.5, 0.06, 0.2}, newcomer{0.7, 0.5, 0.06, 0.2};
    auto subjectAt = [](double t) { return NormalizedBox{std::min(0.5, 0.38 + 0.1 * t), 0.5, 0.06, 0.2}; };
    tracker.lock(0.38, 0.5, 0.06, 0.2, 0);
    bool sawLost = false;
    for (int k = 1; k <= 120; ++k) {
        const double t = k * Crossing::dt;
        IdentityFrameInput in;
        in.timestamp = t;
        if (k % 3 == 0) {
            std::vector<IdentityDetection> dets{{neighbour, 0.9}};
            std::map<int, double> scores{{0, 0.4}};
            if (neighbour.iou(subjectAt(t)) < 0.5) {
                dets.push_back({subjectAt(t), 0.9});
                scores[1] = 0.9;
            }
            if (t >= 1.8) {
                dets.push_back({newcomer, 0.9});
                scores[int(dets.size()) - 1] = 0.85;
            }
            in.detections = dets;
            in.appearanceScores = scores;
        }
        const auto out = tracker.step(in);
        if (out.directives.debugState.kind == Kind::lostRemembering) sawLost = true;
        if (!sawLost && out.emit && out.emit->locked) {
            EXPECT_LT(out.emit->cx, 0.6) << "frame " << k;
        }
    }
    EXPECT_TRUE(sawLost);
}

TEST(SubjectIdentityTrackerCrossing, AmongLookAlikesALeadInColoursDoesNotMoveTheLock)
{
    // The subject stands alone long enough for its usual score to settle (0.9). Then somebody
    // steps out from behind it, overlapping it and nearer to where the subject is expected,
    // and walks off to the left. Both look like the subject; the newcomer's colours lead by
    // more than the margin. Motion cannot tell them apart and appearance names nobody alone:
    // the lock never moves to the newcomer.
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.5, 0.5, 0.06, 0.2, 0);
    for (int k = 1; k <= 120; ++k) {
        const double t = k * Crossing::dt;
        IdentityFrameInput in;
        in.timestamp = t;
        if (k % 3 == 0) {
            if (t < 1.3) {
                in.detections = std::vector<IdentityDetection>{{{0.5, 0.5, 0.06, 0.2}, 0.9}};
                in.appearanceScores = std::map<int, double>{{0, 0.9}};
            } else {
                const NormalizedBox newcomer{0.49 - 0.2 * (t - 1.3), 0.5, 0.06, 0.2};
                in.detections = std::vector<IdentityDetection>{{{0.515, 0.5, 0.06, 0.2}, 0.9}, {newcomer, 0.9}};
                in.appearanceScores = std::map<int, double>{{0, 0.78}, {1, 0.9}};
            }
        }
        const auto out = tracker.step(in);
        if (k == 36) {
            ASSERT_EQ(tracker.association().appearanceLevel().value_or(0), 0.9);
        }
        EXPECT_NE(tracker.subjectDetection(), std::optional<int>(1)) << "frame " << k;
        if (out.emit && out.emit->locked) {
            EXPECT_GT(out.emit->cx, 0.485) << "frame " << k;
        }
    }
}

TEST(SubjectIdentityTrackerCrossing, TwoPeopleFoundAsOneBoxAreNotTheSubjectsEvidence)
{
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.4, 0.5, 0.05, 0.3, 0);
    // Somebody walks beside the subject, a little apart, and is tracked on two detection frames.
    const NormalizedBox subject{0.4, 0.5, 0.05, 0.3}, beside{0.462, 0.5, 0.05, 0.3};
    trackSideBySide(tracker, subject, beside, false);
    EXPECT_EQ(tracker.subjectDetection(), 0);
    struct Case {
        const char* name;
        NormalizedBox box;
        bool taken;
    };
    const Case cases[] = {
        {"the subject alone", subject, true},
        {"both in one box", {0.431, 0.5, 0.112, 0.3}, false},
        {"both in one tall box", {0.42, 0.5, 0.05, 0.42}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectIdentityTracker copy = tracker;
        IdentityFrameInput in;
        in.timestamp = 9 * Crossing::dt;
        in.detections = std::vector<IdentityDetection>{{c.box, 0.9}};
        const auto out = copy.step(in);
        EXPECT_EQ(copy.subjectDetection().has_value(), c.taken);
        ASSERT_TRUE(out.emit);
        EXPECT_NEAR(out.emit->cx, 0.4, 0.01);
    }
}

// Somebody stands just beside the subject. For a while the subject is outlined a quarter wider
// (the box takes in somebody behind it), and its track takes that width; then the person
// beside hides its side and the subject's box is narrower than the track by more than the size
// limit. Where colours name it, that box is the subject, not two people found as one; a box
// holding two is wider, and a sliver is no whole side-hidden subject. Where the detector also
// outlines both as one box beside it, the subject's narrower box is the subject found apart
// from the person beside it, even when the two look alike. Mirrored alike.
TEST(SubjectIdentityTrackerCrossing, ASubjectWithItsSideHiddenByThePersonBesideItIsTakenWhereColoursNameIt)
{
    struct Case {
        const char* name;
        NormalizedBox box;
        double besideScore;
        bool bothInOneBoxToo;
        bool taken;
    };
    const Case cases[] = {
        {"narrower, as tall, colours name it", {0.395, 0.5, 0.04, 0.3}, 0.4, false, true},
        {"narrower, as tall, the person beside looks alike", {0.395, 0.5, 0.04, 0.3}, 0.85, false, false},
        {"a sliver", {0.395, 0.5, 0.04, 0.15}, 0.4, false, false},
        {"both in one box", {0.43, 0.5, 0.1, 0.3}, 0.4, false, false},
        {"narrower, as tall, looks alike, both in one box too", {0.395, 0.5, 0.04, 0.3}, 0.85, true, true},
        {"a sliver, both in one box too", {0.395, 0.5, 0.04, 0.15}, 0.85, true, false},
    };
    const auto place = [](NormalizedBox b, bool mirrored) {
        if (mirrored) b.cx = 1 - b.cx;
        return b;
    };
    for (const bool mirrored : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mirrored ? ", mirrored" : ""));
            SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
            tracker.lock(place({0.4, 0.5, 0.05, 0.3}, mirrored).cx, 0.5, 0.05, 0.3, 0);
            const NormalizedBox outlined = place({0.4, 0.5, 0.0625, 0.3}, mirrored);
            const NormalizedBox beside = place({0.465, 0.5, 0.05, 0.3}, mirrored);
            for (int k = 1; k <= 12; ++k) {
                IdentityFrameInput in;
                in.timestamp = k * Crossing::dt;
                if (k % 3 == 0) in.detections = std::vector<IdentityDetection>{{outlined, 0.9}, {beside, 0.9}};
                tracker.step(in);
            }
            ASSERT_EQ(tracker.subjectDetection(), 0);
            IdentityFrameInput in;
            in.timestamp = 15 * Crossing::dt;
            in.detections = std::vector<IdentityDetection>{{place(c.box, mirrored), 0.9}, {beside, 0.9}};
            in.appearanceScores = std::map<int, double>{{0, 0.9}, {1, c.besideScore}};
            if (c.bothInOneBoxToo) {
                in.detections->push_back({place({0.43, 0.5, 0.1, 0.3}, mirrored), 0.9});
                (*in.appearanceScores)[2] = 0.87;
            }
            tracker.step(in);
            EXPECT_EQ(tracker.subjectDetection() == 0, c.taken);
        }
    }
}

TEST(SubjectIdentityTrackerCrossing, ASubjectHiddenWhereSomebodyCrossesKeepsWalkingInItsCoast)
{
    // The hot-path tracker sticks to the person in front while the subject is hidden. Missed
    // before it reaches them (the detector does not find it and the hot-path tracker has stopped),
    // the subject coasts already as the crossing begins: from then on it walks on all the same.
    struct Case {
        const char* name;
        double missedFrom;  // x from which the subject goes undetected until hidden
    };
    const Case cases[] = {
        {"hidden as it meets the person in front", 1.0},
        {"missed before it meets the person in front", 0.39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
        double worstCoastError = 0;
        int coastFrames = 0;
        for (int k = 1; k <= 75; ++k) {
            const double t = k * Crossing::dt;
            const NormalizedBox subject = WalkBehind::subject(t);
            IdentityFrameInput in = WalkBehind::frame(k);
            const bool missed = !WalkBehind::hidden(t) && subject.cx >= c.missedFrom && subject.cx < WalkBehind::front().cx;
            if (missed && in.detections) in.detections->erase(in.detections->begin());
            if (!missed) {
                in.hotPathBox = WalkBehind::hidden(t) ? WalkBehind::front() : subject;
                in.hotPathConfidence = 0.8;
            }
            const auto out = tracker.step(in);
            ASSERT_TRUE(out.emit);
            if (out.directives.debugState.kind == Kind::coasting && out.directives.debugState.crossing) {
                ++coastFrames;
                worstCoastError = std::max(worstCoastError, std::abs(out.emit->cx - subject.cx));
            }
        }
        EXPECT_GT(coastFrames, 10);
        EXPECT_LT(worstCoastError, 0.01);
        EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::tracking);
        EXPECT_NEAR(tracker.estX().positionUnits, WalkBehind::subject(75 * Crossing::dt).cx, 0.02);
    }
}

TEST(SubjectIdentityTrackerCrossing, ASubjectThatStoppedWhileHiddenIsFoundAgainOnTheWayItsCoastWent)
{
    // The subject walks right at 0.2 a second and meets somebody walking left; hidden, it stops
    // at x 0.5 (or not), and the detector finds it again only at t = 1.5, when its coast has
    // walked on to about 0.6: farther than the gate's base radius from where its box now is.
    // Hidden, it cannot have walked on faster than its walk, but may have slowed or stopped
    // anywhere on the way: a box of its own on that way is it. Not a box beside the person
    // crossing (who walks through where the subject was last seen), nor one farther on than the
    // coast, nor one whose colours are far below the subject's (short of them: it turned), nor
    // one short of them that appearance called somebody else on the detection frame before.
    struct Case {
        const char* name;
        double stopAt;       // where the subject stops
        double otherStopAt;  // where the person crossing stops (0: walks on)
        std::optional<double> score;  // the subject's colours when found again
        bool taken;
        std::optional<double> scoreBefore = std::nullopt;  // found a detection frame earlier, scoring this
    };
    const Case cases[] = {
        {"stopped while hidden, by motion alone", 0.5, 0, std::nullopt, true},
        {"stopped while hidden, its colours", 0.5, 0, 0.9, true},
        {"stopped farther on while hidden", 0.53, 0, 0.9, true},
        {"turned while hidden, its colours short of its usual score", 0.5, 0, 0.7, true},
        {"short of its usual score, called somebody else just before", 0.5, 0, 0.7, false, 0.4},
        {"beside the person crossing, who stopped there", 0.5, 0.46, 0.9, false},
        {"farther on than its coast", 0.8, 0, 0.9, false},
        {"colours far below the subject's", 0.5, 0, 0.4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
        const auto subjectAt = [&](double t) {
            const double walked = 0.3 + 0.2 * t;
            const double x = c.stopAt < 0.6 ? std::min(c.stopAt, walked) : (t < 1.5 ? walked : c.stopAt);
            return NormalizedBox{x, 0.5, 0.05, 0.3};
        };
        const auto otherAt = [&](double t) { return NormalizedBox{std::max(c.otherStopAt, 0.7 - 0.2 * t), 0.5, 0.05, 0.3}; };
        bool taken = false;
        for (int k = 1; k <= 45; ++k) {
            const double t = k * Crossing::dt;
            IdentityFrameInput in;
            in.timestamp = t;
            if (k % 3 == 0) {
                std::vector<IdentityDetection> dets{{otherAt(t), 0.9}};
                std::map<int, double> scores{{0, 0.4}};
                const bool before = c.scoreBefore && k == 42;
                const bool found = t < 0.8 || t >= 1.5 - 1e-9 || before;
                if (found && !hiddenBy(subjectAt(t), otherAt(t))) {
                    dets.push_back({subjectAt(t), 0.9});
                    if (t < 1.5 - 1e-9 || c.score) scores[1] = before ? *c.scoreBefore : t < 1.5 - 1e-9 ? 0.9 : *c.score;
                }
                in.detections = dets;
                if (c.score) in.appearanceScores = scores;
            }
            tracker.step(in);
            if (k == 45) taken = tracker.subjectDetection() == 1;
        }
        EXPECT_EQ(taken, c.taken);
    }
}

TEST(SubjectIdentityTrackerCrossing, AHotPathBoxCarriedAlongByThePersonInFrontIsRefused)
{
    // The subject walks to the right (three of its widths a second) behind somebody strolling
    // slowly to the left. Once they overlap the hot-path tracker sticks to the edge of the person
    // in front and moves with them; only the person in front is detected while they overlap.
    constexpr double speed = 0.15;
    const auto subjectAt = [](double t) { return NormalizedBox{0.3 + speed * t, 0.5, 0.05, 0.3}; };
    const auto frontAt = [](double t) { return NormalizedBox{0.55 - 0.03 * t, 0.52, 0.06, 0.34}; };
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
    std::optional<double> stuckAt;
    int followedTheBox = 0, stuckFrames = 0;
    for (int k = 1; k <= 60; ++k) {
        const double t = k * Crossing::dt;
        const NormalizedBox subject = subjectAt(t), front = frontAt(t);
        const bool overlapping = hiddenBy(subject, front);
        IdentityFrameInput in = passingBehind(k, subject, front);
        if (overlapping && !stuckAt) stuckAt = t;
        NormalizedBox hot = subject;
        if (stuckAt && overlapping) hot.cx = subjectAt(*stuckAt).cx + frontAt(t).cx - frontAt(*stuckAt).cx;
        in.hotPathBox = hot;
        in.hotPathConfidence = 0.8;
        const auto out = tracker.step(in);
        ASSERT_TRUE(out.emit);
        if (!stuckAt || !overlapping) continue;
        ++stuckFrames;
        // The emitted box keeps up with the subject instead of going with the hot-path box.
        if (subject.cx - out.emit->cx > 0.015) ++followedTheBox;
    }
    EXPECT_GT(stuckFrames, 10);
    EXPECT_EQ(followedTheBox, 0);
}

// A subject (0.05 wide) walking right at `subjectSpeed`, seen alone for about a second, then
// passing behind somebody a bit larger walking the other way at `frontSpeed` (their centres meet
// at t = 1.5); while the two overlap only the person in front is detected. Outside the overlap
// the hot-path box is on the subject; within it, `hotAt(t, metAt)` places it. Reports the frames
// of the overlap from `judgedAfter` seconds into it and the emitted box's worst miss on them.
struct BehindSomebody {
    double subjectSpeed, frontSpeed;
    int judgedFrames = 0;
    double worstError = 0;
    bool trackingAtEnd = false;
    double finalEstimateMiss = 0;

    NormalizedBox subjectAt(double t) const { return {0.3 + subjectSpeed * t, 0.5, 0.05, 0.3}; }
    NormalizedBox frontAt(double t) const { return {subjectAt(1.5).cx + frontSpeed * (t - 1.5), 0.52, 0.06, 0.34}; }

    void run(const std::function<double(double, double)>& hotAt, double judgedAfter)
    {
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
        std::optional<double> metAt;
        for (int k = 1; k <= 105; ++k) {
            const double t = k * Crossing::dt;
            const NormalizedBox subject = subjectAt(t), front = frontAt(t);
            const bool overlapping = hiddenBy(subject, front);
            IdentityFrameInput in = passingBehind(k, subject, front);
            if (overlapping && !metAt) metAt = t;
            NormalizedBox hot = subject;
            if (overlapping) hot.cx = hotAt(t, *metAt);
            in.hotPathBox = hot;
            in.hotPathConfidence = 0.8;
            const auto out = tracker.step(in);
            ASSERT_TRUE(out.emit);
            if (!overlapping || t - *metAt < judgedAfter) continue;
            ++judgedFrames;
            worstError = std::max(worstError, std::abs(out.emit->cx - subject.cx));
        }
        trackingAtEnd = tracker.state() == SubjectIdentityTracker::State::tracking;
        finalEstimateMiss = std::abs(tracker.estX().positionUnits - subjectAt(105 * Crossing::dt).cx);
    }
};

TEST(SubjectIdentityTrackerCrossing, AHotPathBoxDraggedOffOrLeftBehindByASlowWalkerIsRefused)
{
    // The hot-path box, stuck where the subject was when they met, moves on at `boxPace`: with a
    // share of the front person's motion and the rest of the subject's (dragged off the subject's
    // walk), or not at all (its points caught on the background; no detection is found on it).
    // Either way it is refused and the subject coasts at its walk, within `tolerance` of its
    // widths (a box standing still is refused once a detection frame found nobody on it: judged
    // from a third of a second on), and is found again behind them.
    struct Case {
        const char* name;
        double subjectSpeed, frontSpeed, boxPace, judgedAfter, tolerance;
    };
    const auto dragged = [](double subject, double front, double drag) { return drag * front + (1 - drag) * subject; };
    const std::vector<Case> cases = {
        {"box goes with the person in front", 0.06, -0.1, -0.1, 0, 0.4},
        {"box dragged half way", 0.06, -0.1, dragged(0.06, -0.1, 0.5), 0, 0.4},
        {"front strolling, box goes with them", 0.06, -0.04, -0.04, 0, 0.4},
        {"walker a little faster, box dragged", 0.08, -0.1, dragged(0.08, -0.1, 0.7), 0, 0.4},
        {"slow walker, box standing still", 0.06, -0.04, 0, 1.0 / 3, 0.25},
        {"walker a little faster, box standing still", 0.08, -0.04, 0, 1.0 / 3, 0.25},
        {"front walking faster, box standing still", 0.06, -0.08, 0, 1.0 / 3, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BehindSomebody crossing{c.subjectSpeed, c.frontSpeed};
        crossing.run([&](double t, double metAt) { return crossing.subjectAt(metAt).cx + (t - metAt) * c.boxPace; },
                     c.judgedAfter);
        EXPECT_GT(crossing.judgedFrames, 5);
        EXPECT_LT(crossing.worstError, c.tolerance * 0.05);
        EXPECT_TRUE(crossing.trackingAtEnd);
        EXPECT_LT(crossing.finalEstimateMiss, 0.02);
    }
}

TEST(SubjectIdentityTrackerCoast, AHotPathBoxLeavingTheWalkOfASubjectAloneIsRefused)
{
    // The subject (0.05 wide) walks right at two of its widths a second with nobody near, detected
    // on every third frame until t = 1; a frame later the hot-path box starts moving at `boxPace`
    // (caught on somebody the detector does not find, or on the background). Nobody seen crossing
    // makes the box no more trustworthy: it is refused and the subject coasts at its walk.
    struct Case {
        const char* name;
        double boxPace;
    };
    const std::vector<Case> cases = {{"box slides back", -0.05}, {"box stops", 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr double speed = 0.1;
        constexpr int lastSeen = 30, caught = lastSeen + 1;
        const auto subjectAt = [&](double t) { return NormalizedBox{0.3 + speed * t, 0.5, 0.05, 0.3}; };
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
        double worstError = 0;
        for (int k = 1; k <= lastSeen + 15; ++k) {
            const double t = k * Crossing::dt, sinceCaught = std::max(0.0, t - caught * Crossing::dt);
            const NormalizedBox subject = subjectAt(t);
            IdentityFrameInput in;
            in.timestamp = t;
            if (k % 3 == 0) in.detections = k <= lastSeen ? std::vector<IdentityDetection>{{subject, 0.9}} : std::vector<IdentityDetection>{};
            NormalizedBox hot = subjectAt(std::min(t, caught * Crossing::dt));
            hot.cx += c.boxPace * sinceCaught;
            in.hotPathBox = hot;
            in.hotPathConfidence = 0.8;
            const auto out = tracker.step(in);
            ASSERT_TRUE(out.emit);
            if (k > lastSeen + 6) worstError = std::max(worstError, std::abs(out.emit->cx - subject.cx));
        }
        EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::coasting);
        EXPECT_LT(worstError, 0.4 * 0.05);
    }
}

TEST(SubjectIdentityTrackerCoast, ACoastAfterAHotPathBoxThatStoppedAtItsRestartWalksOn)
{
    // The subject (0.05 wide) walks right alone, detected on every third frame, until the detector
    // stops finding it at t = 1. The hot-path box, restarted on its last detection, stays on it
    // for `boxFrames` frames, stuck where it was restarted or keeping up (`stuck`), and is then
    // lost: the subject coasts. Boxes that stopped at once show nothing of its pace: the coast
    // walks on from the last detection as the subject does.
    struct Case {
        const char* name;
        double speed;
        int boxFrames;
        bool stuck;
    };
    const std::vector<Case> cases = {
        {"box stops at once", 0.08, 2, true},
        {"box stops at once, slow walker", 0.05, 2, true},
        {"box keeps up a while", 0.08, 12, false},
    };
    for (const Case& c : cases) {
        const auto subjectAt = [&](double t) { return NormalizedBox{0.3 + c.speed * t, 0.5, 0.05, 0.3}; };
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
        const int lastSeen = 30;  // frame of the last detection
        double worstError = 0;
        for (int k = 1; k <= lastSeen + c.boxFrames + 15; ++k) {
            const double t = k * Crossing::dt;
            const NormalizedBox subject = subjectAt(t);
            IdentityFrameInput in;
            in.timestamp = t;
            if (k % 3 == 0) in.detections = k <= lastSeen ? std::vector<IdentityDetection>{{subject, 0.9}} : std::vector<IdentityDetection>{};
            if (k <= lastSeen + c.boxFrames) {
                in.hotPathBox = k > lastSeen && c.stuck ? subjectAt(lastSeen * Crossing::dt) : subject;
                in.hotPathConfidence = 0.8;
            }
            const auto out = tracker.step(in);
            ASSERT_TRUE(out.emit) << c.name;
            if (k > lastSeen + c.boxFrames) worstError = std::max(worstError, std::abs(out.emit->cx - subject.cx));
        }
        EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::coasting) << c.name;
        EXPECT_LT(worstError, 0.4 * 0.05) << c.name;
    }
}

TEST(SubjectIdentityTrackerCrossing, AHiddenSubjectCoastsAtItsWalkNotAtItsLastHalfHiddenBoxes)
{
    // The subject walks right at 0.05 a second behind somebody standing at x 0.5; as it passes
    // behind them the detector sees only its part left of their middle (the box's centre lagging
    // behind), then nothing. The coast keeps the subject's pace over its last second.
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.38, 0.5, 0.05, 0.3, 0);
    const NormalizedBox front{0.5, 0.5, 0.1, 0.3};
    std::optional<double> errorInCoast;
    for (int k = 1; k <= 150 && !errorInCoast; ++k) {
        const double t = k * Crossing::dt;
        const NormalizedBox subject{0.38 + 0.05 * t, 0.5, 0.05, 0.3};
        IdentityFrameInput in;
        in.timestamp = t;
        if (k % 3 == 0) {
            std::vector<IdentityDetection> dets;
            const double left = subject.cx - subject.w / 2, right = std::min(subject.cx + subject.w / 2, front.cx);
            if (right - left >= 0.2 * subject.w) dets.push_back({{(left + right) / 2, 0.5, right - left, 0.3}, 0.9});
            dets.push_back({front, 0.9});
            in.detections = dets;
        }
        const auto out = tracker.step(in);
        if (tracker.state() == SubjectIdentityTracker::State::coasting && t - tracker.stateSince() >= 0.4)
            errorInCoast = std::abs(out.emit->cx - subject.cx);
    }
    ASSERT_TRUE(errorInCoast);
    EXPECT_LT(*errorInCoast, 0.015);
}

TEST(SubjectIdentityTrackerCrossing, AWalkerWhoJustSetOffCoastsAtItsNewPace)
{
    // The subject stands or strolls (`before`, a second a half) until t = 1.2, then walks right at
    // more than 2 of its widths a second and 0.6 s later passes behind somebody standing at x 0.5
    // (hidden while they overlap by more than a quarter). The hot-path tracker sticks to the
    // person in front while the subject is hidden; the coast carries the subject at the pace it
    // walks now, not at its mean over the last second.
    struct Case {
        const char* name;
        double before;
    };
    const std::vector<Case> cases = {{"set off from standing", 0.0}, {"sped up from a stroll", 0.03}};
    const NormalizedBox front{0.5, 0.52, 0.08, 0.34};
    constexpr double changedAt = 1.2, speed = 0.12, hiddenFrom = 0.25;
    for (const Case& c : cases) {
        const double startX = 0.391 - c.before * changedAt;
        const auto subjectAt = [&](double t) {
            const double x = startX + c.before * std::min(t, changedAt) + speed * std::max(0.0, t - changedAt);
            return NormalizedBox{x, 0.5, 0.05, 0.3};
        };
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(startX, 0.5, 0.05, 0.3, 0);
        int coastFrames = 0;
        double worstCoastError = 0;
        for (int k = 1; k <= 100; ++k) {
            const double t = k * Crossing::dt;
            const NormalizedBox subject = subjectAt(t);
            IdentityFrameInput in = passingBehind(k, subject, front, hiddenFrom);
            in.hotPathBox = hiddenBy(subject, front, hiddenFrom) ? front : subject;
            in.hotPathConfidence = 0.8;
            const auto out = tracker.step(in);
            ASSERT_TRUE(out.emit) << c.name;
            if (out.directives.debugState.kind != Kind::coasting) continue;
            ++coastFrames;
            worstCoastError = std::max(worstCoastError, std::abs(out.emit->cx - subject.cx));
        }
        EXPECT_GT(coastFrames, 10) << c.name;
        EXPECT_LT(worstCoastError, 0.3 * 0.05) << c.name;
        EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::tracking) << c.name;
        EXPECT_NEAR(tracker.estX().positionUnits, subjectAt(100 * Crossing::dt).cx, 0.02) << c.name;
    }
}

TEST(SubjectIdentityTrackerCrossing, ASubjectPassingSomebodyNobodyFollowedWalksOnAtItsOwnPace)
{
    // The subject walks right at three of its widths a second, less than half a second after the
    // lock (its walk over half a second is not known yet), past somebody standing at x 0.4 whom
    // the detector was unsure of until then (no track follows them). While the two overlap only
    // that person is detected, a narrower box motion gives the subject and colours refuse; from
    // two frames before the subject meets them the hot-path box stays on them, moving back
    // (`drift`, a second) as the points it tracks slide onto them. The lock walks on with the
    // subject instead of staying with the box, and is within the subject's box as they part.
    struct Case {
        const char* name;
        double drift;
    };
    const std::vector<Case> cases = {{"the hot-path box creeps back", -0.03},
                                     {"the hot-path box slides back", -0.1}};
    constexpr double speed = 0.15;
    const NormalizedBox standing{0.4, 0.5, 0.035, 0.32};
    const auto subjectAt = [](double t) { return NormalizedBox{0.3 + speed * t, 0.5, 0.05, 0.3}; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
        std::optional<double> stalledAt;
        int hiddenFrames = 0;
        double lastError = 1;
        for (int k = 1; k <= 45; ++k) {
            const double t = k * Crossing::dt;
            const NormalizedBox subject = subjectAt(t);
            const bool hidden = hiddenBy(subject, standing);
            const bool hiddenSoon = hiddenBy(subjectAt(t + 2 * Crossing::dt), standing);
            IdentityFrameInput in;
            in.timestamp = t;
            if (k % 3 == 0) {
                std::vector<IdentityDetection> dets;
                std::map<int, double> scores;
                if (!hidden) {
                    dets.push_back({subject, 0.9});
                    scores[0] = 0.9;
                }
                dets.push_back({standing, hidden ? 0.9 : 0.4});
                scores[int(dets.size()) - 1] = 0.2;
                in.detections = dets;
                in.appearanceScores = scores;
            }
            if (hiddenSoon && !stalledAt) stalledAt = t;
            NormalizedBox hot = subject;
            if (stalledAt && (hidden || hiddenSoon)) hot.cx = subjectAt(*stalledAt).cx + c.drift * (t - *stalledAt);
            in.hotPathBox = hot;
            in.hotPathConfidence = 0.8;
            const auto out = tracker.step(in);
            ASSERT_TRUE(out.emit);
            if (!hidden) continue;
            ++hiddenFrames;
            lastError = std::abs(out.emit->cx - subject.cx);
        }
        EXPECT_GT(hiddenFrames, 6);
        EXPECT_LT(lastError, 0.5 * 0.05);
        EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::tracking);
    }
}

TEST(SubjectIdentityTrackerCrossing, TheCoastStartsFromTheEstimateNotFromABoxPulledBySomebodyClose)
{
    // As in the walk above, but on the last frame before the subject is hidden the hot-path box
    // is already pulled a third of the subject's width towards the person in front.
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
    double firstCoastError = -1;
    for (int k = 1; k <= 75 && firstCoastError < 0; ++k) {
        const double t = k * Crossing::dt;
        const NormalizedBox subject = WalkBehind::subject(t);
        const bool hidden = WalkBehind::hidden(t);
        const bool hiddenNext = WalkBehind::hidden(t + Crossing::dt);
        IdentityFrameInput in = WalkBehind::frame(k);
        NormalizedBox hot = hidden ? WalkBehind::front() : subject;
        if (!hidden && hiddenNext) hot.cx += subject.w / 3;
        in.hotPathBox = hot;
        in.hotPathConfidence = 0.8;
        const auto out = tracker.step(in);
        ASSERT_TRUE(out.emit);
        if (out.directives.debugState.kind == Kind::coasting) firstCoastError = std::abs(out.emit->cx - subject.cx);
    }
    ASSERT_GE(firstCoastError, 0);
    EXPECT_LT(firstCoastError, 0.05 / 4);
}

TEST(SubjectIdentityTrackerCrossing, OneBoxHoldingTheSubjectAndSomebodyTrackedBesideItIsNobodysEvidence)
{
    // The subject walks slowly to the right past somebody standing at x 0.5, both tracked apart
    // first. While they overlap the detector finds one box holding both, whose colours look like
    // the subject's; the hot-path box sits on it too. Neither the box nor the hot-path box is the
    // subject's evidence: the subject coasts on its own walk. Side by side the box is hardly
    // wider than one person; with the person standing farther back (higher and smaller in the
    // picture) it is a little narrower than the subject and taller, reaching from the other's
    // head to the subject's feet, and fits the subject a little better than the other.
    struct Case {
        const char* name;
        NormalizedBox standing;
        double mergedWidth;  // 0: from the left edge of the two to the right one
    };
    const std::vector<Case> cases = {{"side by side", {0.5, 0.5, 0.05, 0.3}, 0},
                                     {"one behind the other", {0.5, 0.46, 0.05, 0.28}, 0.045}};
    constexpr double speed = 0.1;
    const auto subjectAt = [](double t) { return NormalizedBox{0.35 + speed * t, 0.5, 0.05, 0.3}; };
    for (const auto& c : cases) {
        const NormalizedBox& standing = c.standing;
        const auto together = [&](double t) { return std::abs(subjectAt(t).cx - standing.cx) < 0.04; };
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.35, 0.5, 0.05, 0.3, 0);
        int mergedFrames = 0, taken = 0;
        double worstError = 0;
        for (int k = 1; k <= 80; ++k) {
            const double t = k * Crossing::dt;
            const NormalizedBox subject = subjectAt(t);
            const double left = std::min(subject.cx, standing.cx) - 0.025, right = std::max(subject.cx, standing.cx) + 0.025;
            const double top = std::min(subject.cy - subject.h / 2, standing.cy - standing.h / 2);
            const double bottom = std::max(subject.cy + subject.h / 2, standing.cy + standing.h / 2);
            const NormalizedBox merged = c.mergedWidth > 0
                                             ? NormalizedBox{(subject.cx + standing.cx) / 2, (top + bottom) / 2, c.mergedWidth, bottom - top}
                                             : NormalizedBox{(left + right) / 2, 0.5, right - left, 0.3};
            IdentityFrameInput in;
            in.timestamp = t;
            if (k % 3 == 0) {
                if (together(t)) {
                    in.detections = std::vector<IdentityDetection>{{merged, 0.9}};
                    in.appearanceScores = std::map<int, double>{{0, 0.85}};
                } else {
                    in.detections = std::vector<IdentityDetection>{{subject, 0.9}, {standing, 0.9}};
                    in.appearanceScores = std::map<int, double>{{0, 0.9}, {1, 0.4}};
                }
            }
            in.hotPathBox = together(t) ? merged : subject;
            in.hotPathConfidence = 0.8;
            const auto out = tracker.step(in);
            ASSERT_TRUE(out.emit) << c.name;
            if (!together(t)) continue;
            if (in.detections) {
                ++mergedFrames;
                if (tracker.subjectDetection()) ++taken;
            }
            worstError = std::max(worstError, std::abs(out.emit->cx - subject.cx));
        }
        EXPECT_GT(mergedFrames, 5) << c.name;
        EXPECT_EQ(taken, 0) << c.name;
        EXPECT_LT(worstError, 0.01) << c.name;
        // Found apart again, the subject is followed.
        EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::tracking) << c.name;
        EXPECT_NEAR(tracker.estX().positionUnits, subjectAt(80 * Crossing::dt).cx, 0.02) << c.name;
    }
}

TEST(SubjectIdentityTrackerCrossing, SomebodyPassingBehindTheSubjectDoesNotTakeItsBoxAsTheyPart)
{
    // The subject walks up at 0.2 a second and stops just as somebody walking the other way,
    // tracked beside it, passes behind it; while that person is hidden the detector finds the
    // subject's box alone. That box holds them both and is nobody's evidence; but the person
    // behind keeps walking, so as the two part the subject's box is the subject's and the
    // person coming out on the far side is theirs. (Left standing on the box, the other
    // person's track would sit where the subject stops and take its box from then on.)
    struct Case {
        const char* name;
        double side;  // +1: the other person comes from the right, -1: from the left
    };
    const std::vector<Case> cases = {{"from the right", 1}, {"from the left", -1}};
    for (const auto& c : cases) {
        const auto subjectAt = [&](double t) {
            return NormalizedBox{0.5 - c.side * (0.1 - 0.2 * std::min(t, 0.5)), 0.5, 0.05, 0.3};
        };
        const auto otherAt = [&](double t) { return NormalizedBox{0.5 + c.side * (0.1 - 0.2 * t), 0.5, 0.05, 0.3}; };
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(subjectAt(0).cx, 0.5, 0.05, 0.3, 0);
        int hiddenFrames = 0;
        for (int k = 1; k <= 45; ++k) {
            const double t = k * Crossing::dt;
            const NormalizedBox subject = subjectAt(t), other = otherAt(t);
            IdentityFrameInput in;
            in.timestamp = t;
            if (k % 3 == 0) {
                const bool hidden = std::abs(subject.cx - other.cx) < 0.03;
                hiddenFrames += hidden;
                in.detections = hidden ? std::vector<IdentityDetection>{{subject, 0.9}}
                                       : std::vector<IdentityDetection>{{subject, 0.9}, {other, 0.9}};
            }
            tracker.step(in);
        }
        ASSERT_GE(hiddenFrames, 2) << c.name;
        ASSERT_GT(std::abs(otherAt(1.5).cx - subjectAt(1.5).cx), 0.2) << c.name;
        EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::tracking) << c.name;
        EXPECT_EQ(tracker.subjectDetection(), 0) << c.name;
        EXPECT_NEAR(tracker.estX().positionUnits, subjectAt(1.5).cx, 0.02) << c.name;
    }
}

TEST(SubjectIdentityTrackerCrossing, ABoxHoldingTheCoastingSubjectTooTeachesTheOtherPersonsTrackNoPace)
{
    // The subject and somebody tracked apart from it first walk towards each other. As they meet,
    // the detector finds one box holding both (the other person's track takes it, the subject
    // coasts), then, while they overlap, only the other person, in front. The box holding both
    // lies ahead of the other person: learnt from, it would carry their track past them, and
    // their next box, left to nobody's track, would go to the subject by motion. Neither pace
    // nor side decides it.
    struct Case {
        const char* name;
        double side;  // +1: the subject comes from the right
        double subjectSpeed, otherSpeed;
    };
    const std::vector<Case> cases = {{"the subject faster, from the right", 1, 0.1, 0.08},
                                     {"the subject faster, from the left", -1, 0.1, 0.08},
                                     {"the other faster, from the right", 1, 0.08, 0.1},
                                     {"the other faster, from the left", -1, 0.08, 0.1}};
    for (const auto& c : cases) {
        const auto subjectAt = [&](double t) {
            return NormalizedBox{0.5 + c.side * (0.15 - c.subjectSpeed * t), 0.5, 0.045, 0.15};
        };
        const auto otherAt = [&](double t) {
            return NormalizedBox{0.5 - c.side * (0.15 - c.otherSpeed * t), 0.48, 0.045, 0.15};
        };
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(subjectAt(0).cx, 0.5, 0.045, 0.15, 0);
        int holdingBoth = 0, onTheOther = 0;
        for (int k = 1; k <= 120; ++k) {
            const double t = k * Crossing::dt;
            const NormalizedBox subject = subjectAt(t), other = otherAt(t);
            IdentityFrameInput in;
            in.timestamp = t;
            if (k % 3 == 0) {
                const double apart = std::abs(subject.cx - other.cx);
                const double left = std::min(subject.cx, other.cx) - 0.0225;
                const double right = std::max(subject.cx, other.cx) + 0.0225;
                const NormalizedBox both{(left + right) / 2, 0.49, right - left, 0.16};
                holdingBoth += apart >= 0.025 && apart < 0.04;
                in.detections = apart >= 0.04    ? std::vector<IdentityDetection>{{subject, 0.9}, {other, 0.9}}
                                : apart >= 0.025 ? std::vector<IdentityDetection>{{both, 0.9}}
                                                 : std::vector<IdentityDetection>{{other, 0.9}};
            }
            tracker.step(in);
            if (const auto taken = tracker.subjectDetection(); in.detections && taken) {
                const NormalizedBox& box = (*in.detections)[size_t(*taken)].box;
                onTheOther += box.centerDistance(other) < box.centerDistance(subject) - 0.01;
            }
        }
        ASSERT_GE(holdingBoth, 1) << c.name;
        EXPECT_EQ(onTheOther, 0) << c.name;
        EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::tracking) << c.name;
        EXPECT_NEAR(tracker.estX().positionUnits, subjectAt(120 * Crossing::dt).cx, 0.02) << c.name;
    }
}

TEST(SubjectAssociationTest, WhereTheSubjectsTrackAndTheEstimatePointAtTwoPeopleMotionTakesNeither)
{
    // The subject walks right at 0.2 a second, somebody else left towards it; both are tracked
    // apart first. When their boxes overlap, the subject's own track points at one detection
    // and the identity tracker's estimate (say, carried by a hot-path box) at the other's. Motion
    // cannot tell who is who, and without appearance the subject takes neither; where the two
    // readings agree, it takes its own.
    const auto subjectAt = [](double t) { return NormalizedBox{0.30 + 0.2 * t, 0.5, 0.05, 0.3}; };
    const auto otherAt = [](double t) { return NormalizedBox{0.60 - 0.2 * t, 0.5, 0.05, 0.3}; };
    const SubjectIdentityConfig config = SubjectIdentityConfig::visionEngine();
    for (const bool estimateOnTheOther : {false, true}) {
        SubjectAssociation association(config);
        association.lock(subjectAt(0), 0);
        std::optional<int> taken;
        for (int k = 1; k <= 7; ++k) {
            const double t = k * 0.1;
            IdentityFrameInput in;
            in.timestamp = t;
            in.detections = std::vector<IdentityDetection>{{subjectAt(t), 0.9}, {otherAt(t), 0.9}};
            const bool last = k == 7;
            ASSERT_EQ(subjectAt(t).iou(otherAt(t)) >= config.crossingOverlapThreshold, last);
            const NormalizedBox estimate = last && estimateOnTheOther ? otherAt(t) : subjectAt(t);
            taken = association.step(in, {estimate, config.motionGateBaseRadius, false}, 0, 0).detection;
            if (!last) {
                ASSERT_EQ(taken, 0) << "frame " << k;
            }
        }
        if (estimateOnTheOther) {
            EXPECT_FALSE(taken);
        } else {
            EXPECT_EQ(taken, 0);
        }
    }
}

TEST(SubjectAssociationTest, HiddenInACrossingTheCoastIsNoSecondReadingOfTheSubjectsMotion)
{
    // The subject walks right at 0.2 a second (tracked from its detections up to t = 0.6, at 0.42)
    // and goes unseen at t = 0.7. At t = 0.8 its own track expects it at 0.46, and the estimate
    // (the identity tracker's) lies at `estimate`; the boxes found then lie at `found`, the first
    // being the one motion gives the subject, and another box fits the estimate clearly better.
    // - Somebody walking left towards it was tracked apart first and hid it; meanwhile the
    //   subject sped up to 0.4 a second and is found at 0.50, past its estimate at 0.46, the other
    //   person, who passed it, at 0.44. Where the estimate is a reading of its own (a hot-path box
    //   carried it there), the two readings point at two people and motion takes neither. Where it
    //   is the coast of the subject hidden in the crossing, it only carries the subject's old pace
    //   on: the box past the coast on its walk is the subject walked on faster.
    // - A box behind the coast (somebody standing at 0.45, the subject at its coast at 0.495),
    //   motion's only because the subject's own track lags: still in doubt, hidden or not.
    struct Case {
        const char* name;
        bool hiddenOnItsWay;
        bool crossingWalker;
        double estimate;
        std::vector<double> found;
        bool taken;
    };
    const Case cases[] = {
        {"past a hot-path estimate", false, true, 0.46, {0.50}, false},
        {"past the coast of the subject hidden in the crossing", true, true, 0.46, {0.50}, true},
        {"behind the coast of the subject hidden in the crossing", true, false, 0.50, {0.45, 0.495}, false},
    };
    const auto at = [](double x) { return NormalizedBox{x, 0.5, 0.05, 0.3}; };
    const SubjectIdentityConfig config = SubjectIdentityConfig::visionEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectAssociation association(config);
        association.lock(at(0.30), 0);
        std::optional<int> taken;
        for (int k = 1; k <= 8; ++k) {
            const double t = k * 0.1;
            IdentityFrameInput in;
            in.timestamp = t;
            in.detections = std::vector<IdentityDetection>{};
            if (k <= 6) in.detections->push_back({at(0.30 + 0.2 * t), 0.9});
            if (k == 8)
                for (double x : c.found) in.detections->push_back({at(x), 0.9});
            if (c.crossingWalker) in.detections->push_back({at(0.60 - 0.2 * t), 0.9});
            SubjectAssociation::Subject subject{at(k == 8 ? c.estimate : 0.30 + 0.2 * t), config.motionGateBaseRadius, false};
            subject.hiddenOnItsWay = c.hiddenOnItsWay && k >= 7;
            taken = association.step(in, subject, 0, 0).detection;
            if (k <= 6) {
                ASSERT_EQ(taken, 0) << "frame " << k;
            }
        }
        EXPECT_EQ(association.lastDecision().assigned, std::optional<int>(0));
        EXPECT_EQ(taken == std::optional<int>(0), c.taken);
    }
}

TEST(SubjectAssociationTest, ABoxAnotherTrackReachesIsTheSubjectsWhereThatPersonIsFoundInABoxOfTheirOwn)
{
    // Somebody stands at x 0.545, their box 0.08 wide; the subject (0.05 wide) walks left towards
    // them at 0.2 a second, detected every 0.1 s until t = 0.9 (x 0.57, overlapping them). The
    // detector then misses it for half a second while it slows to a stop beside them (x 0.51);
    // its own track walks on to about 0.45. Found there again, its box lies nearer the standing
    // person's track than the subject's prediction. Where that person is found on the same frame
    // in a box of their own apart from it (0.05 wide now, at 0.56) that fits them clearly better,
    // their track is no alternative for motion and the subject takes its box; where the detector
    // misses them, or their box overlaps the subject's (it may hold both), the box may be theirs.
    const NormalizedBox standing{0.545, 0.5, 0.08, 0.3};
    const auto subjectAt = [](double t) { return NormalizedBox{std::max(0.51, 0.75 - 0.2 * t), 0.5, 0.05, 0.3}; };
    const SubjectIdentityConfig config = SubjectIdentityConfig::visionEngine();
    struct Case {
        const char* name;
        std::optional<NormalizedBox> standingLast;  // their box on the last frame, if found
        std::optional<int> taken;
    };
    const std::vector<Case> cases = {
        {"the standing person found in a box of their own", NormalizedBox{0.56, 0.5, 0.05, 0.3}, 0},
        {"the standing person missed", std::nullopt, std::nullopt},
        {"their box overlapping the subject's", NormalizedBox{0.53, 0.5, 0.05, 0.3}, std::nullopt},
    };
    for (const Case& c : cases) {
        SubjectAssociation association(config);
        association.lock(subjectAt(0), 0);
        std::optional<int> taken;
        for (int k = 1; k <= 15; ++k) {
            const double t = k * 0.1;
            const bool seen = t < 0.95, last = k == 15;
            IdentityFrameInput in;
            in.timestamp = t;
            in.detections = std::vector<IdentityDetection>{};
            if (seen || last) in.detections->push_back({subjectAt(t), 0.9});
            if (!last) in.detections->push_back({standing, 0.9});
            if (last && c.standingLast) in.detections->push_back({*c.standingLast, 0.9});
            const NormalizedBox expected{0.57 - 0.2 * std::max(0.0, t - 0.9), 0.5, 0.05, 0.3};
            const double gate = config.motionGateBaseRadius + config.motionGateGrowthPerSec * std::max(0.0, t - 0.9);
            taken = association.step(in, {seen ? subjectAt(t) : expected, gate, false}, 0, 0).detection;
            if (seen) {
                ASSERT_EQ(taken, 0) << c.name << ", frame " << k;
            }
        }
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

TEST(SubjectIdentityTrackerCrossing, ASubjectThatWalkedOutOfThePictureIsNotTakenUpAgain)
{
    // The subject walks left at `speed`, found while its centre lies beyond `lastSeenX`, and is
    // lost. Later somebody with its colours (0.9, as the subject's own) comes into view. Where
    // the subject walked out of the picture, nobody is taken for it: not a look-alike elsewhere,
    // nor somebody coming in where it left, who is as likely somebody else walking in there. A
    // slow walker's coast stops short of the edge, but its walk carried it out all the same.
    // Lost inside the picture, the subject is still taken up again where it was lost.
    struct Case {
        const char* name;
        double speed, lastSeenX;
        double appears, x;  // the other person: from when, and where
        bool takenUp;
    };
    const std::vector<Case> cases = {
        {"a look-alike in the middle of the picture", 0.2, 0.01, 3.0, 0.3, false},
        {"somebody coming in where it left", 0.2, 0.01, 3.0, 0.03, false},
        {"a slow walker's look-alike in the middle of the picture", 0.05, 0.045, 4.0, 0.3, false},
        {"somebody coming in where a slow walker left", 0.05, 0.045, 4.0, 0.03, false},
        {"lost inside the picture, found again where it was lost", 0.05, 0.1, 4.0, 0.08, true},
    };
    for (const auto& c : cases) {
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.15, 0.5, 0.05, 0.3, 0);
        bool wasLost = false, takenUp = false;
        for (int k = 1; k <= 180; ++k) {
            const double t = k * Crossing::dt;
            const double x = 0.15 - c.speed * t;
            IdentityFrameInput in;
            in.timestamp = t;
            if (k % 3 == 0) {
                std::vector<IdentityDetection> dets;
                if (x > c.lastSeenX) dets.push_back({{x, 0.5, 0.05, 0.3}, 0.9});
                else if (t >= c.appears) dets.push_back({{c.x, 0.5, 0.05, 0.3}, 0.9});
                in.detections = dets;
                if (!dets.empty()) in.appearanceScores = std::map<int, double>{{0, 0.9}};
            }
            tracker.step(in);
            wasLost = wasLost || tracker.state() == SubjectIdentityTracker::State::lostRemembering;
            takenUp = takenUp || (wasLost && tracker.state() == SubjectIdentityTracker::State::tracking);
        }
        EXPECT_TRUE(wasLost) << c.name;
        EXPECT_EQ(takenUp, c.takenUp) << c.name;
    }
}

TEST(SubjectAssociationTest, ASpareBoxOfSomebodyAlreadyTrackedStartsNoTrack)
{
    // The subject walks right at 0.1 a second with a companion just ahead of it, both found on
    // every frame (0.1 s apart), so the companion's track is established. Then the detector
    // outlines the companion a second time as well: a spare box that, started as a track of its
    // own, would stand where the companion was and later take the subject's detection as the
    // subject walks into it. Somebody new beside the companion still gets a track.
    const auto subjectAt = [](double t) { return NormalizedBox{0.30 + 0.1 * t, 0.5, 0.05, 0.3}; };
    const auto companionAt = [](double t) { return NormalizedBox{0.38 + 0.1 * t, 0.5, 0.05, 0.3}; };
    struct Case {
        const char* name;
        double dx, cy, w, h;  // the third box, from the companion's centre
        bool newTrack;
    };
    const std::vector<Case> cases = {
        {"the companion's upper body", 0, 0.45, 0.04, 0.18, false},
        {"the companion outlined a little aside", 0.008, 0.5, 0.05, 0.3, false},
        {"somebody half behind the companion", 0.03, 0.5, 0.05, 0.3, true},
    };
    const SubjectIdentityConfig config = SubjectIdentityConfig::visionEngine();
    for (const auto& c : cases) {
        SubjectAssociation association(config);
        association.lock(subjectAt(0), 0);
        for (int k = 1; k <= 3; ++k) {
            const double t = k * 0.1;
            const NormalizedBox companion = companionAt(t);
            std::vector<IdentityDetection> dets{{subjectAt(t), 0.9}, {companion, 0.9}};
            if (k == 3) dets.push_back({{companion.cx + c.dx, c.cy, c.w, c.h}, 0.9});
            IdentityFrameInput in;
            in.timestamp = t;
            in.detections = dets;
            const auto verdict = association.step(in, {subjectAt(t), config.motionGateBaseRadius, false}, 0, 0);
            ASSERT_EQ(verdict.detection, 0) << c.name << ", frame " << k;
        }
        ASSERT_GE(association.trackOf(1), 0) << c.name;
        EXPECT_EQ(association.trackOf(2) >= 0, c.newTrack) << c.name;
        EXPECT_EQ(association.tracks().size(), c.newTrack ? 2u : 1u) << c.name;
    }
}

TEST(SubjectAssociationTest, ABoxSeenOnceAndNotFoundAgainIsForgotten)
{
    // The subject walks right at 0.1 a second with a companion ahead; on one detection frame the
    // detector also outlines the companion half aside (too little overlap to count as found
    // twice), which starts a track. Not found again at the next look, that was nobody: left
    // standing there it would take the subject's detection as the subject walked into it.
    // Somebody found on the next look as well keeps their track.
    const auto subjectAt = [](double t) { return NormalizedBox{0.30 + 0.1 * t, 0.5, 0.05, 0.3}; };
    const auto companionAt = [](double t) { return NormalizedBox{0.40 + 0.1 * t, 0.5, 0.05, 0.3}; };
    struct Case {
        const char* name;
        bool foundAgain;
        size_t tracks;  // after the next look
    };
    const std::vector<Case> cases = {
        {"the companion outlined half aside", false, 1},
        {"somebody new beside the companion", true, 2},
    };
    const SubjectIdentityConfig config = SubjectIdentityConfig::visionEngine();
    for (const auto& c : cases) {
        SubjectAssociation association(config);
        association.lock(subjectAt(0), 0);
        const NormalizedBox spare{companionAt(0.3).cx + 0.025, 0.5, 0.05, 0.3};
        for (int k = 1; k <= 4; ++k) {
            const double t = k * 0.1;
            std::vector<IdentityDetection> dets{{subjectAt(t), 0.9}, {companionAt(t), 0.9}};
            if (k == 3 || (k == 4 && c.foundAgain)) dets.push_back({spare, 0.9});
            IdentityFrameInput in;
            in.timestamp = t;
            in.detections = dets;
            const auto verdict = association.step(in, {subjectAt(t), config.motionGateBaseRadius, false}, 0, 0);
            ASSERT_EQ(verdict.detection, 0) << c.name << ", frame " << k;
            if (k == 3) {
                ASSERT_EQ(association.tracks().size(), 2u) << c.name;
            }
        }
        // The next step looks at the tracks kept after the last detection frame.
        IdentityFrameInput between;
        between.timestamp = 0.45;
        association.step(between, {subjectAt(0.45), config.motionGateBaseRadius, false}, 0, 0);
        EXPECT_EQ(association.tracks().size(), c.tracks) << c.name;
    }
}

TEST(SubjectAssociationTest, ATrackKeepsToItsOwnPersonAsTheLostSubjectComesOutBehindThem)
{
    // The subject stands at x 0.3 (colours scoring 0.9, its usual score) with somebody standing
    // apart at 0.45, both found every 0.1 s. The subject is lost; that person walks over and
    // stands in front of where it was. Then they step a little aside and the subject is found
    // again where their track stands. The track reaches both boxes and fits the subject's better;
    // it must keep to the box that looks like its own person: took the subject's box, that would
    // count as the box of somebody seen beside the subject, and the subject would not be taken up
    // again. Where the box aside does not look like that person (somebody else stepping out), the
    // track may have lost them, and where colours hardly tell the two boxes apart they say nothing
    // of who is who: the subject's box stays the track's.
    const auto at = [](double x) { return NormalizedBox{x, 0.5, 0.05, 0.3}; };
    struct Case {
        const char* name;
        double personScore;   // of the person in front, while followed
        double subjectScore;  // of the subject's box found again
        double asideScore;    // of the box a step aside
        bool takenUp;
    };
    const std::vector<Case> cases = {
        {"the person in front steps aside", 0.5, 0.9, 0.5, true},
        {"somebody unlike the person in front steps out beside them", 0.5, 0.9, 0.7, false},
        {"colours hardly tell the two boxes apart", 0.7, 0.82, 0.7, false},
    };
    const SubjectIdentityConfig config = SubjectIdentityConfig::visionEngine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectAssociation association(config);
        association.lock(at(0.3), 0);
        double t = 0;
        const auto step = [&](std::vector<IdentityDetection> dets, std::map<int, double> scores, bool lost) {
            t += 0.1;
            IdentityFrameInput in;
            in.timestamp = t;
            in.detections = std::move(dets);
            in.appearanceScores = std::move(scores);
            const SubjectAssociation::Subject subject{at(0.3), config.motionGateBaseRadius * 2, lost};
            association.step(in, subject, 0, 0);
            return std::pair{in, subject};
        };
        for (int k = 0; k < 15; ++k) step({{at(0.3), 0.9}, {at(0.45), 0.9}}, {{0, 0.9}, {1, c.personScore}}, false);
        ASSERT_NEAR(association.appearanceLevel().value_or(0), 0.9, 1e-9);
        for (double x = 0.44; x > 0.3; x -= 0.01) step({{at(x), 0.9}}, {{0, c.personScore}}, true);
        for (int k = 0; k < 5; ++k) step({{at(0.3), 0.9}}, {{0, c.personScore}}, true);
        const auto [in, subject] = step({{at(0.3), 0.9}, {at(0.33), 0.9}}, {{0, c.subjectScore}, {1, c.asideScore}}, true);
        EXPECT_EQ(association.reacquisitionCandidate(in, subject), c.takenUp ? std::optional<int>(0) : std::nullopt);
    }
}

TEST(SubjectAssociationTest, ABoxCalledSomebodyElseTwiceInAShortWhileGetsATrackOfItsOwn)
{
    // The subject walks right alone, found every 0.1 s, its colours scoring 0.8 (its usual
    // score). Then its box scores far below that on some detection frames. Once is no proof of
    // somebody else (the subject's own colours dip): a track started there would take the
    // subject's later detections. Said of the same box twice within `vetoRecallFrames` detection
    // frames (in a row, or with one verdict for it between: the same person's colours scoring
    // either side of the bar), that person gets a track of their own, the subject's rival on the
    // next one.
    const auto subjectAt = [](double t) { return NormalizedBox{0.30 + 0.1 * t, 0.5, 0.05, 0.3}; };
    struct Case {
        const char* name;
        std::vector<double> scores;  // from the seventh detection frame on
        bool track;                  // the box has a track of its own after the last one
    };
    const std::vector<Case> cases = {
        {"called somebody else once", {0.3, 0.8, 0.8, 0.8}, false},
        {"twice, two looks apart", {0.3, 0.8, 0.8, 0.3}, false},
        {"twice, one look apart", {0.8, 0.3, 0.8, 0.3}, true},
        {"twice in a row", {0.8, 0.8, 0.3, 0.3}, true},
    };
    const SubjectIdentityConfig config = SubjectIdentityConfig::visionEngine();
    for (const auto& c : cases) {
        SubjectAssociation association(config);
        association.lock(subjectAt(0), 0);
        const int settled = 6;
        std::optional<int> taken;
        for (int k = 1; k < settled + int(c.scores.size()); ++k) {
            const double t = k * 0.1;
            IdentityFrameInput in;
            in.timestamp = t;
            in.detections = std::vector<IdentityDetection>{{subjectAt(t), 0.9}};
            in.appearanceScores = std::map<int, double>{{0, k < settled ? 0.8 : c.scores[size_t(k - settled)]}};
            taken = association.step(in, {subjectAt(t), config.motionGateBaseRadius, false}, 0, 0).detection;
            if (k < settled) {
                ASSERT_EQ(taken, 0) << c.name << ", frame " << k;
            }
        }
        EXPECT_EQ(association.trackOf(0) >= 0, c.track) << c.name;
        EXPECT_EQ(taken.has_value(), c.scores.back() > 0.5) << c.name;
    }
}

TEST(SubjectAssociationTest, OutshoneOnlyBySomebodyJustFoundWhereTheLockWasMadeTheBoxStaysTheSubjects)
{
    // The subject walks right from where it was locked (or stands there); somebody is found
    // beside it, overlapping its box. On two detection frames in a row (0.1 s apart) that
    // person's colours score clearly above the subject's, which still look like the subject.
    // Standing elsewhere, they show the subject's box to be somebody else's: it gets a track of
    // its own and the subject coasts. Just found where the lock was made, with the subject's box
    // off that spot, their colours are what the lock's picture held (partly theirs: a subject
    // tapped walking in at the picture's edge beside somebody standing there): that says nothing
    // of the subject's box, which keeps no track and stays the subject's while motion is sure. Not
    // so where the subject's box stands on that spot as well, nor where that person walked there
    // and was followed apart from the subject.
    struct Case {
        const char* name;
        double startX, subjectSpeed;
        std::function<NormalizedBox(double)> somebody;
        int foundFrom;  // the detection frame somebody is first found on
        bool track;     // the subject's box has a track of its own after the last frame
        bool taken;     // the subject's box went to it on the first frame it was outshone
    };
    const auto standing = [](double x) { return [x](double) { return NormalizedBox{x, 0.5, 0.07, 0.3}; }; };
    const std::vector<Case> cases = {
        {"somebody standing ahead", 0.30, 0.06, standing(0.38), 3, true, false},
        {"somebody just found where the lock was made", 0.30, 0.06, standing(0.30), 3, false, true},
        {"walking in at the edge, somebody found standing there", 0.03, 0.06, standing(0.035), 3, false, true},
        {"the subject standing where the lock was made as well", 0.30, 0, standing(0.32), 3, true, false},
        {"somebody followed walking up to where the lock was made", 0.30, 0.06,
         [](double t) { return NormalizedBox{std::min(0.30, 0.22 + 0.2 * t), 0.5, 0.07, 0.3}; }, 1, true, false},
    };
    const SubjectIdentityConfig config = SubjectIdentityConfig::visionEngine();
    for (const auto& c : cases) {
        const auto subjectAt = [&](double t) { return NormalizedBox{c.startX + c.subjectSpeed * t, 0.5, 0.05, 0.3}; };
        SubjectAssociation association(config);
        association.lock(subjectAt(0), 0);
        const int outshoneFrom = 6, frames = 8;
        for (int k = 1; k < frames; ++k) {
            const double t = k * 0.1;
            IdentityFrameInput in;
            in.timestamp = t;
            in.detections = std::vector<IdentityDetection>{{subjectAt(t), 0.9}};
            if (k >= c.foundFrom) in.detections->push_back({c.somebody(t), 0.9});
            in.appearanceScores = k < outshoneFrom ? std::map<int, double>{{0, 0.8}, {1, 0.5}}
                                                   : std::map<int, double>{{0, 0.75}, {1, 0.95}};
            const auto verdict = association.step(in, {subjectAt(t), config.motionGateBaseRadius, false}, 0, 0);
            if (k == outshoneFrom) {
                EXPECT_EQ(verdict.detection == std::optional<int>(0), c.taken) << c.name;
            }
        }
        EXPECT_EQ(association.trackOf(0) >= 0, c.track) << c.name;
    }
}

TEST(SubjectIdentityTrackerCrossing, TheUsualScoreFollowsTheSubjectDownButLooksAreLearntOnlyNearIt)
{
    // Apart from everybody, the subject scores 0.9 at first (compared with pictures of moments
    // ago), then 0.7 as it walks into other light. The usual score comes down to it; the looks
    // are not learnt from the first frames far below the usual score.
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
    std::vector<bool> learnt;
    for (int k = 1; k <= 150; ++k) {
        const double t = k * Crossing::dt;
        IdentityFrameInput in;
        in.timestamp = t;
        if (k % 3 == 0) {
            in.detections = std::vector<IdentityDetection>{{{0.3, 0.5, 0.05, 0.3}, 0.9}, {{0.8, 0.5, 0.05, 0.3}, 0.9}};
            in.appearanceScores = std::map<int, double>{{0, t < 2 ? 0.9 : 0.7}, {1, 0.4}};
        }
        tracker.step(in);
        if (k % 3 == 0 && t >= 2) learnt.push_back(tracker.association().mayLearnAppearance());
    }
    EXPECT_NEAR(tracker.association().appearanceLevel().value_or(0), 0.7, 0.01);
    ASSERT_GE(learnt.size(), 5u);
    EXPECT_FALSE(learnt.front());
    EXPECT_TRUE(learnt.back());
}

TEST(SubjectIdentityTrackerCrossing, TheUsualScoreIsKnownBeforeAnEarlyCrossingWhereverTheDetectorsCycleFalls)
{
    // Ten pictures a second, people detected on every third one: the first look after the lock
    // comes 0.1, 0.2 or 0.3 s after it, as the detector's cycle falls. The subject scores high
    // against its seed picture at first (0.95), then 0.8, standing apart. Wherever the cycle falls,
    // the usual score is known by 0.65 s (a first crossing may begin then), and is not the seed's.
    for (const double firstLook : {0.1, 0.2, 0.3}) {
        SCOPED_TRACE(firstLook);
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
        for (double t = firstLook; t < 0.65; t += 0.3) {
            IdentityFrameInput in;
            in.timestamp = t;
            in.detections = std::vector<IdentityDetection>{{{0.3, 0.5, 0.05, 0.3}, 0.9}, {{0.8, 0.5, 0.05, 0.3}, 0.9}};
            in.appearanceScores = std::map<int, double>{{0, t < 0.25 ? 0.95 : 0.8}, {1, 0.4}};
            tracker.step(in);
        }
        EXPECT_NEAR(tracker.association().appearanceLevel().value_or(0), 0.8, 1e-9);
    }
}

TEST(SubjectIdentityTrackerCrossing, ASubjectFoundAloneAgainSmallerThanItsTrackIsTakenWhereColoursNameIt)
{
    // The subject stands apart (usual score 0.9) and is outlined larger for a while (a shadow, or a
    // box that took in somebody behind), so its track's size grows by half. Somebody overlaps it
    // on one detection frame and goes. The subject's box, back to its own size, is then a part
    // by size alone; its colours name it (nobody near looks like it): it is the subject.
    SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
    tracker.lock(0.3, 0.5, 0.05, 0.2, 0);
    const NormalizedBox alone{0.3, 0.5, 0.05, 0.2}, outlined{0.3, 0.5, 0.075, 0.3}, farOff{0.8, 0.5, 0.05, 0.2};
    int taken = 0, detectionFrames = 0;
    for (int k = 1; k <= 120; ++k) {
        const double t = k * Crossing::dt;
        IdentityFrameInput in;
        in.timestamp = t;
        if (k % 3 == 0) {
            const bool big = t >= 1.5 && t < 2.5, overlapped = k == 75;
            std::vector<IdentityDetection> dets{{big ? outlined : alone, 0.9}, {farOff, 0.9}};
            std::map<int, double> scores{{0, 0.9}, {1, 0.4}};
            if (overlapped) {
                dets.push_back({{0.33, 0.5, 0.05, 0.2}, 0.9});
                scores[2] = 0.4;
            }
            in.detections = dets;
            in.appearanceScores = scores;
        }
        tracker.step(in);
        if (in.detections && k > 78) {
            ++detectionFrames;
            if (tracker.subjectDetection() == 0) ++taken;
        }
    }
    EXPECT_EQ(taken, detectionFrames);
    EXPECT_EQ(tracker.state(), SubjectIdentityTracker::State::tracking);
}

TEST(SubjectIdentityTrackerCrossing, ALostSubjectHalfBehindSomebodyInABoxOfTheirOwnIsTakenUpWhereColoursNameIt)
{
    // The subject stands at x 0.3 (usual score 0.9), a companion beside it at 0.38 or nobody, until
    // the detector misses the subject and it is reported lost; somebody then stands a while
    // near where it was lost. It is found again half behind that person, the two boxes
    // overlapping. Where that person is accounted for in a box of their own (the companion,
    // tracked beside the subject all along, or somebody followed there since the loss who looks
    // unlike the subject and stands no nearer to where the subject is expected) and colours
    // clearly name the subject's box, the overlap is no doubt about who is who.
    struct Case {
        const char* name;
        bool companion;  // else a stranger, who comes after the loss
        double otherX, backX;
        std::map<int, double> scores;  // of the subject's box and the one it overlaps
        bool takenUp;
    };
    const std::vector<Case> cases = {
        {"beside its companion, colours name it", true, 0.38, 0.345, {{0, 0.9}, {1, 0.5}}, true},
        {"beside a stranger, unlike it", false, 0.38, 0.345, {{0, 0.9}, {1, 0.5}}, true},
        {"beside a stranger standing where it was lost", false, 0.3, 0.335, {{0, 0.9}, {1, 0.5}}, false},
        {"beside a stranger who looks like it too", false, 0.38, 0.345, {{0, 0.9}, {1, 0.78}}, false},
        {"colours do not name it clearly", true, 0.38, 0.345, {{0, 0.85}, {1, 0.8}}, false},
        {"the companion's box looks like the subject", true, 0.38, 0.345, {{0, 0.5}, {1, 0.9}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColourFeed feed;
        const auto at = ColourFeed::at;
        const NormalizedBox other = at(c.otherX), back = at(c.backX);
        std::vector<IdentityDetection> before{{at(0.3), 0.9}}, hidden;
        if (c.companion) {
            before.push_back({other, 0.9});
            hidden.push_back({other, 0.9});
        }
        while (feed.k < 45) feed.step(before, {{0, 0.9}, {1, 0.5}});
        ASSERT_NEAR(feed.tracker.association().appearanceLevel().value_or(0), 0.9, 1e-9);
        while (feed.tracker.state() != SubjectIdentityTracker::State::lostRemembering) feed.step(hidden, {{0, 0.5}});
        for (int i = 0; i < 9; ++i) feed.step({{other, 0.9}}, {{0, 0.5}});
        bool takenUp = false;
        for (int i = 0; i < 12 && !takenUp; ++i) takenUp = feed.step({{back, 0.9}, {other, 0.9}}, c.scores).lockTakenUpAgain;
        EXPECT_EQ(takenUp, c.takenUp);
        EXPECT_EQ(feed.tracker.subjectDetection(), takenUp ? std::optional<int>(0) : std::nullopt);
    }
}

TEST(SubjectIdentityTrackerCrossing, ALostSubjectIsNotTakenUpOnABoxMuchTallerThanIt)
{
    // The subject stands at x 0.3 (usual score 0.9), somebody nearer the camera (0.07 by 0.42)
    // at 0.4, until the detector misses the subject and it is reported lost. That person then
    // stays or walks over to where the subject was lost, and a box there looks like the subject
    // (it may hold the subject behind them). A box taller than the subject is somebody nearer the
    // camera, whether followed there or not; a box as tall as the subject, however wide, may be the
    // subject found again.
    struct Case {
        const char* name;
        bool walksOver;      // else the other person stays at 0.4, detected on their own
        NormalizedBox back;  // the box where the subject was lost
        bool takenUp;
    };
    const NormalizedBox tall{0.31, 0.56, 0.07, 0.42};
    const std::vector<Case> cases = {
        {"the taller box of the person who walked over", true, tall, false},
        {"a box sized like the subject", true, ColourFeed::at(0.31), true},
        {"a wider box as tall as the subject", true, {0.31, 0.5, 0.07, 0.3}, true},
        {"a taller box nobody followed there", false, tall, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColourFeed feed;
        const auto other = [](double x) { return NormalizedBox{x, 0.56, 0.07, 0.42}; };
        while (feed.k < 45) feed.step({{ColourFeed::at(0.3), 0.9}, {other(0.4), 0.9}}, {{0, 0.9}, {1, 0.5}});
        ASSERT_NEAR(feed.tracker.association().appearanceLevel().value_or(0), 0.9, 1e-9);
        while (feed.tracker.state() != SubjectIdentityTracker::State::lostRemembering)
            feed.step({{other(0.4), 0.9}}, {{0, 0.5}});
        double x = 0.4;
        for (int i = 0; i < 27; ++i) {
            if (c.walksOver && feed.k % 3 == 2) x = std::max(0.31, x - 0.01);
            feed.step({{other(x), 0.9}}, {{0, 0.5}});
        }
        std::vector<IdentityDetection> dets{{c.back, 0.9}};
        if (!c.walksOver) dets.push_back({other(0.4), 0.9});
        bool takenUp = false;
        for (int i = 0; i < 6 && !takenUp; ++i) takenUp = feed.step(dets, {{0, 0.9}, {1, 0.5}}).lockTakenUpAgain;
        EXPECT_EQ(takenUp, c.takenUp);
    }
}

TEST(SubjectIdentityTrackerCrossing, AmongLookAlikesALostSubjectIsTakenUpWhereMotionTellsThemApart)
{
    // The subject stands at x 0.3 (usual score 0.9), with somebody just beside it or alone, until
    // the detector misses it and it is reported lost. Later two people who both look like it
    // stand within the gate, their colours less than the margin apart: colours alone name
    // nobody. The one who looks most alike is taken up where it also stands clearly nearer to
    // where the subject was lost than the other, and was never seen beside the subject; or, seen
    // beside it, where the other was too (then neither is more surely somebody else than the
    // other) and it stands where the subject is expected (within the gate's base radius), looking
    // as the subject usually does (within the margin).
    struct Case {
        const char* name;
        double nearX, farX;  // the detections of the two, in this order
        std::map<int, double> scores;
        bool nearSeen, farSeen;  // tracked beside the subject before it was lost
        std::optional<int> takenUp;
    };
    const std::vector<Case> cases = {
        {"the nearer one looks most alike", 0.32, 0.45, {{0, 0.85}, {1, 0.8}}, false, false, 0},
        {"the farther one looks most alike", 0.32, 0.45, {{0, 0.8}, {1, 0.85}}, false, false, std::nullopt},
        {"both about as near", 0.32, 0.27, {{0, 0.85}, {1, 0.8}}, false, false, std::nullopt},
        {"the nearer one was seen beside the subject", 0.36, 0.5, {{0, 0.85}, {1, 0.8}}, true, false, std::nullopt},
        {"both were seen beside the subject", 0.36, 0.5, {{0, 0.85}, {1, 0.8}}, true, true, 0},
        {"both were seen, the nearer one off where the subject is expected", 0.39, 0.55, {{0, 0.85}, {1, 0.8}}, true,
         true, std::nullopt},
        {"both were seen, the nearer one short of the subject's usual colours", 0.36, 0.5, {{0, 0.78}, {1, 0.72}},
         true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColourFeed feed;
        const auto at = ColourFeed::at;
        std::vector<IdentityDetection> before{{at(0.3), 0.9}}, hidden;
        for (const auto& [seen, x] : {std::pair{c.nearSeen, c.nearX}, std::pair{c.farSeen, c.farX}}) {
            if (!seen) continue;
            before.push_back({at(x), 0.9});
            hidden.push_back({at(x), 0.9});
        }
        while (feed.k < 45) feed.step(before, {{0, 0.9}, {1, 0.5}});
        ASSERT_NEAR(feed.tracker.association().appearanceLevel().value_or(0), 0.9, 1e-9);
        while (feed.tracker.state() != SubjectIdentityTracker::State::lostRemembering) feed.step(hidden, {{0, 0.5}});
        for (const int lostAt = feed.k; feed.k < lostAt + 36;) feed.step(hidden, {{0, 0.5}});
        std::optional<int> takenUp;
        for (int i = 0; i < 15 && !takenUp; ++i)
            if (feed.step({{at(c.nearX), 0.9}, {at(c.farX), 0.9}}, c.scores).lockTakenUpAgain)
                takenUp = feed.tracker.subjectDetection();
        EXPECT_EQ(takenUp, c.takenUp);
    }
}

TEST(SubjectIdentityTracker, ALockOnABoxThatMayShowSomebodyElseLearnsNothingUntilItScoresLikeTheSubject)
{
    // Followed alone at a colour score of 0.9, the subject is locked onto again (the operator's
    // tap) on a person standing alone. Scoring 0.7 is not unlike enough to be refused; after a
    // lock on a box that may show somebody else, it must not become the subject's usual score,
    // nor let the subject's looks be learnt; a score like the subject's ends that wait.
    using Looks = SubjectIdentityTracker::Looks;
    const struct {
        const char* name;
        Looks looks;
        double score;
        bool levelHeld;  // the usual score stays near 0.9
        bool mayLearn;   // the subject's looks may be learnt at some point
    } cases[] = {
        {"unsure lock, scoring below the subject", Looks::keptUnsure, 0.7, true, false},
        {"sure lock, scoring below the subject", Looks::kept, 0.7, false, true},
        {"unsure lock, scoring like the subject", Looks::keptUnsure, 0.88, true, true},
    };
    auto step = [](SubjectIdentityTracker& tracker, int k, double x, double score) {
        IdentityFrameInput in;
        in.timestamp = k * Crossing::dt;
        if (k % 3 == 0) {
            in.detections = std::vector<IdentityDetection>{{NormalizedBox{x, 0.5, 0.05, 0.3}, 0.9}};
            in.appearanceScores = std::map<int, double>{{0, score}};
        }
        tracker.step(in);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
        int k = 1;
        for (; k <= 45; ++k) step(tracker, k, 0.3, 0.9);
        ASSERT_EQ(tracker.association().appearanceLevel().value_or(0), 0.9);
        tracker.lock(0.6, 0.5, 0.05, 0.3, k * Crossing::dt, c.looks);
        bool mayLearn = false;
        for (const int last = k + 90; k <= last; ++k) {
            step(tracker, k, 0.6, c.score);
            mayLearn = mayLearn || tracker.association().mayLearnAppearance();
        }
        EXPECT_EQ(tracker.association().appearanceLevel().value_or(0) >= 0.85, c.levelHeld)
            << tracker.association().appearanceLevel().value_or(0);
        EXPECT_EQ(mayLearn, c.mayLearn);
    }
}

TEST(SubjectIdentityTracker, AfterAnUnsureLockTheRoughLevelVetoesWhereTheUsualScoreIsUnknown)
{
    // Followed only beside somebody (never apart: no usual score, a rough level of 0.9), the
    // subject is locked onto again on a person standing alone who scores 0.5. After a lock on a
    // box that may show somebody else, that is somebody else: their detections are refused.
    using Looks = SubjectIdentityTracker::Looks;
    const struct {
        const char* name;
        Looks looks;
        bool taken;  // the person's detections are taken as the subject's
    } cases[] = {
        {"unsure lock", Looks::keptUnsure, false},
        {"sure lock", Looks::kept, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.3, 0.5, 0.05, 0.3, 0);
        int k = 1;
        for (; k <= 45; ++k) {
            IdentityFrameInput in;
            in.timestamp = k * Crossing::dt;
            if (k % 3 == 0) {
                in.detections = std::vector<IdentityDetection>{{NormalizedBox{0.3, 0.5, 0.05, 0.3}, 0.9},
                                                               {NormalizedBox{0.33, 0.5, 0.05, 0.3}, 0.9}};
                in.appearanceScores = std::map<int, double>{{0, 0.9}, {1, 0.4}};
            }
            tracker.step(in);
        }
        ASSERT_FALSE(tracker.association().appearanceLevel());
        ASSERT_TRUE(tracker.association().looks().roughLevel);
        tracker.lock(0.6, 0.5, 0.05, 0.3, k * Crossing::dt, c.looks);
        bool taken = false;
        for (const int last = k + 60; k <= last; ++k) {
            IdentityFrameInput in;
            in.timestamp = k * Crossing::dt;
            if (k % 3 == 0) {
                in.detections = std::vector<IdentityDetection>{{NormalizedBox{0.6, 0.5, 0.05, 0.3}, 0.9}};
                in.appearanceScores = std::map<int, double>{{0, 0.5}};
            }
            tracker.step(in);
            taken = taken || tracker.subjectDetection().has_value();
        }
        EXPECT_EQ(taken, c.taken);
    }
}

TEST(SubjectIdentityTrackerCrossing, SomebodyBeyondTheGateLookingMoreLikeTheSubjectThanItsDetectionRefusesIt)
{
    // The subject stands alone at x 0.3 long enough for its usual score to settle (0.8) while
    // somebody stands far off at 0.85. Then somebody passes in front of it and walks off to the
    // right, and the colours change: while they cross, the subject's detection is taken only
    // where appearance does not object. The person far off, beyond the gate, objects only when
    // they look at least as much like the subject as it usually does while the detection falls
    // short of that.
    const struct {
        const char* name;
        double mine, far;
        bool taken;
    } cases[] = {
        {"the detection below the usual score, somebody far off above it", 0.68, 0.85, false},
        {"somebody far off below the usual score", 0.68, 0.79, true},
        {"the detection at the usual score", 0.82, 0.95, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColourFeed feed;
        const auto at = ColourFeed::at;
        while (feed.k < 45) feed.step({{at(0.3), 0.9}, {at(0.85), 0.9}}, {{0, 0.8}, {1, 0.5}});
        ASSERT_NEAR(feed.tracker.association().appearanceLevel().value_or(0), 0.8, 1e-9);
        bool taken = false;
        for (int i = 1; i <= 30; ++i) {
            const NormalizedBox passer = at(0.31 + 0.3 * (i - 3) * Crossing::dt);
            feed.step({{at(0.3), 0.9}, {passer, 0.9}, {at(0.85), 0.9}}, {{0, c.mine}, {1, 0.4}, {2, c.far}});
            taken = taken || feed.tracker.subjectDetection() == std::optional<int>(0);
        }
        EXPECT_EQ(taken, c.taken);
    }
}

TEST(SubjectIdentityTrackerCrossing, ALostSubjectIsNotTakenUpByColoursWhileSomebodyBeyondTheGateLooksMoreLikeIt)
{
    // The subject's usual score settles at 0.8 while it stands alone; then it goes undetected
    // until it is lost. Colours name the one person within the gate (0.75), but somebody beyond
    // it may look more like the subject: then nobody is taken up.
    const struct {
        const char* name;
        double far;
        std::optional<int> takenUpOn;
    } cases[] = {
        {"somebody far off looking clearly more like the subject", 0.9, std::nullopt},
        {"somebody far off looking unlike the subject", 0.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColourFeed feed;
        const auto at = ColourFeed::at;
        while (feed.k < 45) feed.step({{at(0.3), 0.9}}, {{0, 0.8}});
        ASSERT_NEAR(feed.tracker.association().appearanceLevel().value_or(0), 0.8, 1e-9);
        while (feed.tracker.state() != SubjectIdentityTracker::State::lostRemembering) feed.step({}, {});
        std::optional<int> takenUpOn;
        for (int i = 0; i < 30 && !takenUpOn; ++i)
            if (feed.step({{at(0.42), 0.9}, {at(0.85), 0.9}}, {{0, 0.75}, {1, c.far}}).lockTakenUpAgain)
                takenUpOn = feed.tracker.subjectDetection();
        EXPECT_EQ(takenUpOn, c.takenUpOn);
    }
}

TEST(SubjectIdentityTrackerCrossing, ASubjectTappedBesideSomebodyWhoseColoursDifferIsFollowedFromTheStart)
{
    // The subject, tapped at x 0.3, walks to the right at 0.2 a second; somebody who came in
    // behind it follows 0.04 farther left, their boxes overlapping throughout. On the first
    // detection frame the two stand about as far from where the subject was tapped: motion
    // cannot tell them apart, and no usual score is known yet. Colours that clearly tell them
    // apart name the subject; colours alike name nobody. Either way the follower's detection is
    // never taken.
    const struct {
        const char* name;
        double follower;
        bool followed;
    } cases[] = {
        {"colours telling them apart", 0.6, true},
        {"colours alike", 0.78, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColourFeed feed;
        int followerTaken = 0;
        for (int i = 1; i <= 45; ++i) {
            const double t = (feed.k + 1) * Crossing::dt;
            const NormalizedBox subject = ColourFeed::at(0.318 + 0.2 * (t - 0.1));
            const NormalizedBox follower = ColourFeed::at(subject.cx - 0.038);
            feed.step({{subject, 0.9}, {follower, 0.9}}, {{0, 0.9}, {1, c.follower}});
            if (feed.tracker.subjectDetection() == std::optional<int>(1)) ++followerTaken;
        }
        EXPECT_EQ(followerTaken, 0);
        const bool followed = feed.tracker.state() != SubjectIdentityTracker::State::lostRemembering &&
                              std::abs(feed.tracker.estX().positionUnits - (0.318 + 0.2 * (feed.k * Crossing::dt - 0.1))) < 0.02;
        EXPECT_EQ(followed, c.followed);
    }
}

TEST(SubjectIdentityTrackerCrossing, ACoastStartsOnTheSubjectNotWhereABoxCarriedBackLeftTheEstimate)
{
    // Ten frames a second. The subject strolls right (under a width a second) as somebody walks
    // left towards it, detected on every third frame until the subject's last detection, then
    // four frames on and every third again; the subject is hidden from there (their boxes overlap
    // by more than a quarter). On the frame before that detection the hot-path box is carried back
    // with the person coming (`drag`), then sticks to them. The estimate follows the box back; the
    // coast of the crossing starts where the subject's own detections put it and walks on with it.
    struct Case {
        const char* name;
        double drag;
    };
    const std::vector<Case> cases = {{"box stays on the subject", 0.0},
                                     {"box carried back a little", 0.02},
                                     {"box carried back far", 0.03}};
    constexpr double dt = 0.1, hiddenFrom = 0.25;
    const auto subjectAt = [](double t) { return NormalizedBox{0.4 + 0.04 * t, 0.5, 0.05, 0.3}; };
    const auto otherAt = [](double t) { return NormalizedBox{0.7 - 0.03 * t, 0.52, 0.05, 0.32}; };
    int hiddenAt = 1;
    while (!hiddenBy(subjectAt(hiddenAt * dt), otherAt(hiddenAt * dt), hiddenFrom)) ++hiddenAt;
    const int lastSeen = (hiddenAt - 4) / 3 * 3;  // the subject's last detection
    for (const Case& c : cases) {
        SubjectIdentityTracker tracker(SubjectIdentityConfig::visionEngine());
        tracker.lock(0.4, 0.5, 0.05, 0.3, 0);
        int coastFrames = 0;
        double worstCoastError = 0;
        for (int k = 1; k <= lastSeen + 12; ++k) {
            const double t = k * dt;
            const NormalizedBox subject = subjectAt(t), other = otherAt(t);
            IdentityFrameInput in;
            in.timestamp = t;
            if (k <= lastSeen ? k % 3 == 0 : (k - lastSeen - 1) % 3 == 0 && k > lastSeen + 1) {
                std::vector<IdentityDetection> dets{{other, 0.9}};
                if (k <= lastSeen) dets.push_back({subject, 0.9});
                in.detections = dets;
            }
            NormalizedBox hot = k > lastSeen + 3 ? other : subject;
            if (k == lastSeen + 3) hot.cx -= c.drag;
            in.hotPathBox = hot;
            in.hotPathConfidence = 0.8;
            const auto out = tracker.step(in);
            ASSERT_TRUE(out.emit) << c.name;
            const auto& state = out.directives.debugState;
            if (state.kind != Kind::coasting || !state.crossing) {
                if (coastFrames > 0) break;
                continue;
            }
            ++coastFrames;
            worstCoastError = std::max(worstCoastError, std::abs(out.emit->cx - subject.cx));
        }
        EXPECT_GT(coastFrames, 3) << c.name;
        EXPECT_LT(worstCoastError, 0.2 * 0.05) << c.name;
    }
}
