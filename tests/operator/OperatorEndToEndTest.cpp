// The whole chain with the real parts: the test camera plays Debian's vtest sequence, real
// perception finds the people, the operator taps a walking person and switches tracking on.
// On the virtual rig the loop closes through the crop window, which must follow the person's
// ground-truth position; on the emulated physical rig the picture does not move, so the rig
// must simply turn toward the tapped person's side. The camera plays frames 190 to 330 of the
// sequence, where people walk clear of each other.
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

// Waits for perception to see people, then taps the walker that `truth` picks at the frame
// perception last saw.
std::optional<Tapped> tapWalker(LiveSession& s, const VtestTruth& truth, int side)
{
    std::optional<Tapped> tapped;
    LiveSession::waitFor(
        [&] {
            const VisionInput v = s.model->controlEngine()->visionBox.get();
            if (v.result.candidates.empty()) return false;
            const auto frame = s.fileFrameAt(v.result.observation.timestamp, truth.frameCount);
            if (!frame || *frame + kStretch + 5 > truth.frameCount) return false;
            const auto id = truth.walker(*frame, kStretch, side);
            if (!id) return false;
            const auto box = truth.at(*frame + 1, *id);
            if (!box) return false;
            s.onMain([&] { s.model->tracker()->engine().selectSubject(box->cx, box->cy); });
            tapped = Tapped{*id, *frame};
            return true;
        },
        60);
    return tapped;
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
    LiveSession s({clip, /*physicalRig*/ false});
    s.onMain([&] { s.model->start(); });
    const auto tapped = tapWalker(s, truth, 0);
    ASSERT_TRUE(tapped) << "perception found no walker to tap";
    s.onMain([&] { s.model->setTracking(true); });

    // Perception takes the tap with the next frame it analyses and the engine locks at its
    // next tick; on a busy machine (a sanitizer build among other jobs) that can take seconds.
    const auto trackingOn = std::chrono::steady_clock::now();
    ASSERT_TRUE(LiveSession::waitFor([&] { return s.model->controlEngine()->outputBox.get().locked; }, 30))
        << "the engine never locked on the tapped walker";
    const auto lockedAt = std::chrono::steady_clock::now();
    const double lockDelaySec = std::chrono::duration<double>(lockedAt - trackingOn).count();

    struct Sample {
        double cropCx;
        double personCx;
        double personCy;
        NormalizedRect crop;
        bool locked;
        bool perceptionLocked;
    };
    // The crop settles for at least 1.5 s from the lock, until it has the walker in it; then it
    // is sampled while the walker's clear stretch lasts, as far as perception has seen the
    // video. A moment when perception has fallen behind by more than the engine's stale limit
    // is no sample: the engine then holds still and reports no lock, which says nothing about
    // whom it tracks. Nor are the engine's first ticks after perception caught up again.
    std::vector<Sample> samples;
    int staleMoments = 0;
    bool settled = false;
    const double staleLimitSec = OperatorControlEngine::visionStaleAfterSec;
    auto caughtUpAt = lockedAt;
    while (std::chrono::steady_clock::now() - lockedAt < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const VisionInput v = s.model->controlEngine()->visionBox.get();
        const LoopOutput out = s.model->controlEngine()->outputBox.get();
        const auto now = std::chrono::steady_clock::now();
        const auto frame = s.fileFrameAt(v.result.observation.timestamp, truth.frameCount);
        if (!frame) continue;
        if (*frame < tapped->frame || *frame > tapped->frame + kStretch) break;  // over, or the file looped
        if (!v.result.timing || hostTimeSec() - v.result.timing->emitHostTime > 0.8 * staleLimitSec) {
            ++staleMoments;
            caughtUpAt = now;
            continue;
        }
        if (now - caughtUpAt < std::chrono::milliseconds(250)) continue;
        const auto person = truth.at(*frame, tapped->id);
        if (!person) continue;
        const bool inCrop = person->cx >= out.cropRect.minX() && person->cx <= out.cropRect.maxX() &&
                            person->cy >= out.cropRect.minY() && person->cy <= out.cropRect.maxY();
        settled = settled || (now - lockedAt >= std::chrono::milliseconds(1500) && inCrop && out.locked);
        if (!settled) continue;
        samples.push_back(
            {out.cropRect.midX(), person->cx, person->cy, out.cropRect, out.locked, v.result.observation.locked});
    }
    // One letter a sample for the failure messages: L locked, p perception locked but not the
    // engine, - neither.
    std::string lockTrace;
    for (const Sample& x : samples) lockTrace += x.locked ? 'L' : x.perceptionLocked ? 'p' : '-';
    const std::string context = "lock after " + std::to_string(lockDelaySec) + " s, " +
                                std::to_string(staleMoments) + " moments with perception behind, locks " + lockTrace;
    RecordProperty("lockDelayMs", int(lockDelaySec * 1000));
    RecordProperty("staleMoments", staleMoments);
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
    LiveSession s({clip, /*physicalRig*/ true});
    s.onMain([&] { s.model->start(); });
    const auto tapped = tapWalker(s, truth, -1);
    ASSERT_TRUE(tapped) << "perception found no walker on the left to tap";
    s.onMain([&] { s.model->setTracking(true); });

    // The picture does not move with the rig, so the rig keeps turning left (negative pan).
    // It turns from the engine's lock on, which perception may take seconds to deliver on a
    // busy machine; while perception falls behind the engine holds the rig still.
    double pan = 0;
    double velocity = 0;
    const bool turned = LiveSession::waitFor(
        [&] {
            s.onMain([&] {
                pan = std::remainder(s.model->readoutMotion().rigPanAngleDeg, 360.0);
                velocity = s.model->readoutMotion().panVelocityCommand;
            });
            return pan < -2;
        },
        30);
    EXPECT_TRUE(turned) << "rig pan " << pan << "°, command " << velocity << " °/s";
    EXPECT_LE(velocity, 0);
    s.onMain([&] { EXPECT_TRUE(s.model->readoutState().locked); });
}

}  // namespace
}  // namespace varn::testing
