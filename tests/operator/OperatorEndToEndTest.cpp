// The whole chain with the real parts: the test camera plays Debian's vtest sequence, real
// perception finds the people, the operator taps a walking person and switches tracking on.
// On the virtual rig the loop closes through the crop window, which must follow the person's
// ground-truth position; on the emulated physical rig the picture does not move, so the rig
// must simply turn toward the tapped person's side. The camera plays frames 190 to 330 of the
// sequence, where people walk clear of each other.
//
// The session runs in lock step: each frame is analysed before the engine runs the ticks up to
// the next one, so a slow machine (a sanitizer build among other jobs, one core) plays the
// same frames to the same ticks as a fast one, only later, and the verdicts are judged on
// frames perception actually processed.
#include "core/base/Clock.hpp"
#include "tests/operator/LiveSession.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace varn::testing {
namespace {

// Frames a tapped walker stays in view and clear of everybody else.
constexpr int kStretch = 70;

struct Tapped {
    int id = 0;
    int frame = 0;
};

// The file frame perception analysed last, when it has one.
std::optional<int> analysedFrame(LiveSession& s, const VtestTruth& truth)
{
    return s.fileFrameAt(s.model->controlEngine()->visionBox.get().result.observation.timestamp, truth.frameCount);
}

// Plays frames until perception sees people, then taps the walker that `truth` picks at the
// frame perception saw last, where that person will be in the next frame.
std::optional<Tapped> tapWalker(LiveSession& s, const VtestTruth& truth, int side)
{
    for (int played = 0; played < truth.frameCount - kStretch && s.playFrame(); ++played) {
        if (s.model->controlEngine()->visionBox.get().result.candidates.empty()) continue;
        const auto frame = analysedFrame(s, truth);
        if (!frame || *frame + kStretch + 5 > truth.frameCount) continue;
        const auto id = truth.walker(*frame, kStretch, side);
        if (!id) continue;
        const auto box = truth.at(*frame + 1, *id);
        if (!box) continue;
        s.onMain([&] { s.model->tracker()->engine().selectSubject(box->cx, box->cy); });
        return Tapped{*id, *frame};
    }
    return std::nullopt;
}

class OperatorEndToEndTest : public ::testing::Test {
protected:
    static constexpr int kFirst = 190;
    static constexpr int kLast = 330;

    void SetUp() override
    {
        if (!std::filesystem::exists(test::vtestVideoPath()))
            GTEST_SKIP() << test::vtestVideoPath() << " is missing (scripts/setup installs opencv-doc)";
        truth = VtestTruth::load(kFirst, kLast);
        ASSERT_FALSE(truth.frames.empty());
        clip = cutVtest(std::filesystem::temp_directory_path() /
                            ("varn-e2e-" + std::to_string(::getpid()) + ".mov"),
                        kFirst, kLast);
        ASSERT_FALSE(clip.empty());
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!clip.empty()) std::filesystem::remove(clip, ec);
    }

    VtestTruth truth;
    std::filesystem::path clip;
};

TEST_F(OperatorEndToEndTest, TheCropWindowFollowsATappedWalkerOnTheVirtualRig)
{
    LiveSession s({clip, /*physicalRig*/ false, /*lockStep*/ true});
    s.onMain([&] { s.model->start(); });
    const auto tapped = tapWalker(s, truth, 0);
    ASSERT_TRUE(tapped) << "perception found no walker to tap";
    s.onMain([&] { s.model->setTracking(true); });

    // Perception takes the tap with the next frame it analyses and the engine locks at its
    // next tick.
    int framesToLock = 0;
    while (!s.model->controlEngine()->outputBox.get().locked) {
        ASSERT_LT(framesToLock, 10) << "the engine never locked on the tapped walker";
        ASSERT_TRUE(s.playFrame());
        ++framesToLock;
    }

    struct Sample {
        double cropCx;
        double personCx;
        double personCy;
        NormalizedRect crop;
        bool locked;
        bool perceptionLocked;
    };
    // The crop settles for at least 1.5 s (15 frames) from the lock, until it has the walker
    // in it; then every frame is a sample while the walker's clear stretch lasts.
    std::vector<Sample> samples;
    bool settled = false;
    for (int sinceLock = 0;; ++sinceLock) {
        const auto frame = analysedFrame(s, truth);
        ASSERT_TRUE(frame) << "a result for a frame the camera never played";
        if (*frame < tapped->frame || *frame > tapped->frame + kStretch) break;  // over, or the file looped
        const VisionInput v = s.model->controlEngine()->visionBox.get();
        const LoopOutput out = s.model->controlEngine()->outputBox.get();
        if (const auto person = truth.at(*frame, tapped->id)) {
            const bool inCrop = person->cx >= out.cropRect.minX() && person->cx <= out.cropRect.maxX() &&
                                person->cy >= out.cropRect.minY() && person->cy <= out.cropRect.maxY();
            settled = settled || (sinceLock >= 15 && inCrop && out.locked);
            if (settled)
                samples.push_back({out.cropRect.midX(), person->cx, person->cy, out.cropRect, out.locked,
                                   v.result.observation.locked});
        }
        ASSERT_TRUE(s.playFrame());
    }
    // One letter a sample for the failure messages: L locked, p perception locked but not the
    // engine, - neither.
    std::string lockTrace;
    for (const Sample& x : samples) lockTrace += x.locked ? 'L' : x.perceptionLocked ? 'p' : '-';
    const std::string context = "lock after " + std::to_string(framesToLock) + " frames, locks " + lockTrace;
    RecordProperty("framesToLock", framesToLock);
    RecordProperty("samples", int(samples.size()));
    ASSERT_GE(samples.size(), 40u) << context;

    int inside = 0;
    int locked = 0;
    for (const Sample& x : samples) {
        inside += x.personCx >= x.crop.minX() && x.personCx <= x.crop.maxX() && x.personCy >= x.crop.minY() &&
                  x.personCy <= x.crop.maxY();
        locked += x.locked;
    }
    EXPECT_GE(inside, int(samples.size() * 0.85)) << inside << " of " << samples.size() << " inside the crop; "
                                                  << context;
    EXPECT_GE(locked, int(samples.size() * 0.85)) << locked << " of " << samples.size() << " locked; " << context;

    // The crop moved with the person: same direction, most of the way (the window stops at
    // the edge of the wide frame).
    const double personMove = samples.back().personCx - samples.front().personCx;
    const double cropMove = samples.back().cropCx - samples.front().cropCx;
    ASSERT_GT(std::abs(personMove), 0.05) << "the tapped person hardly moved; " << context;
    EXPECT_GT(cropMove * personMove, 0);
    const double room = personMove > 0 ? 1 - samples.front().crop.maxX() : samples.front().crop.minX();
    EXPECT_GE(std::abs(cropMove), std::min(0.4 * std::abs(personMove), 0.8 * room));
}

TEST_F(OperatorEndToEndTest, TheEmulatedRigTurnsTowardATappedPerson)
{
    LiveSession s({clip, /*physicalRig*/ true, /*lockStep*/ true});
    s.onMain([&] { s.model->start(); });
    const auto tapped = tapWalker(s, truth, -1);
    ASSERT_TRUE(tapped) << "perception found no walker on the left to tap";
    s.onMain([&] { s.model->setTracking(true); });

    // The picture does not move with the rig, so the rig keeps turning left (negative pan),
    // from the engine's lock on, while the walker's stretch lasts.
    double pan = 0;
    double velocity = 0;
    bool turned = false;
    for (int played = 0; played < kStretch && !turned; ++played) {
        ASSERT_TRUE(s.playFrame());
        s.onMain([&] {
            pan = std::remainder(s.model->readoutMotion().rigPanAngleDeg, 360.0);
            velocity = s.model->readoutMotion().panVelocityCommand;
        });
        turned = pan < -2;
    }
    EXPECT_TRUE(turned) << "rig pan " << pan << "°, command " << velocity << " °/s";
    EXPECT_LE(velocity, 0);
    s.onMain([&] { EXPECT_TRUE(s.model->readoutState().locked); });
}

}  // namespace
}  // namespace varn::testing
