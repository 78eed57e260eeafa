// The whole chain with the real parts: the test camera plays Debian's vtest sequence, real
// perception finds the people, the operator taps a walking person and switches tracking on.
// On the virtual rig the loop closes through the crop window, which must follow the person's
// ground-truth position; on the emulated physical rig the picture does not move, so the rig
// must simply turn toward the tapped person's side. The camera plays frames 190 to 330 of the
// sequence, where people walk clear of each other.
#include "tests/operator/LiveSession.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace varn::testing {
namespace {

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
            if (!frame || *frame + 75 > truth.frameCount) return false;
            const auto id = truth.walker(*frame, 70, side);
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

    struct Sample {
        double cropCx;
        double personCx;
        double personCy;
        NormalizedRect crop;
        bool locked;
    };
    std::vector<Sample> samples;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(7)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const VisionInput v = s.model->controlEngine()->visionBox.get();
        const LoopOutput out = s.model->controlEngine()->outputBox.get();
        const auto frame = s.fileFrameAt(v.result.observation.timestamp, truth.frameCount);
        if (!frame) continue;
        const auto person = truth.at(*frame, tapped->id);
        if (!person) continue;
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) continue;  // settling
        samples.push_back({out.cropRect.midX(), person->cx, person->cy, out.cropRect, out.locked});
    }
    ASSERT_GE(samples.size(), 40u);

    int inside = 0;
    int locked = 0;
    for (const Sample& x : samples) {
        inside += x.personCx >= x.crop.minX() && x.personCx <= x.crop.maxX() && x.personCy >= x.crop.minY() &&
                  x.personCy <= x.crop.maxY();
        locked += x.locked;
    }
    EXPECT_GE(inside, int(samples.size() * 0.85)) << inside << " of " << samples.size() << " inside the crop";
    EXPECT_GE(locked, int(samples.size() * 0.85));

    // The crop moved with the person: same direction, most of the way (the window stops at
    // the edge of the wide frame).
    const double personMove = samples.back().personCx - samples.front().personCx;
    const double cropMove = samples.back().cropCx - samples.front().cropCx;
    ASSERT_GT(std::abs(personMove), 0.05) << "the tapped person hardly moved";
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
        6);
    EXPECT_TRUE(turned) << "rig pan " << pan << "°, command " << velocity << " °/s";
    EXPECT_LE(velocity, 0);
    s.onMain([&] { EXPECT_TRUE(s.model->readoutState().locked); });
}

}  // namespace
}  // namespace varn::testing
