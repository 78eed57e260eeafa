#include "Varn/vision/ImageGeometry.hpp"
#include "Varn/vision/VisionHotPathTracker.hpp"
#include "VtestFixture.hpp"

#include <opencv2/core/utility.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace varn {
namespace {

TEST(VisionHotPathTrackerTest, FollowsGroundTruthPeopleAcrossConsecutiveFrames)
{
    cv::setNumThreads(2);
    const auto truth = testing::loadGroundTruth();
    const auto frames = testing::loadFrames(1, 36);
    ASSERT_EQ(frames.size(), 36u);
    const cv::Size size = frames[0].size();

    // Every person of the first frame for 15 frames (the engine restarts the tracker on every
    // detection frame, so this is five times the usual stretch); person 15, who walks alone,
    // for 35 frames.
    struct Case {
        int id;
        int lastFrame;
    };
    for (const Case c : {Case{9, 16}, Case{15, 36}, Case{19, 16}}) {
        SCOPED_TRACE(c.id);
        const auto& first = truth.at(1);
        const auto subject = std::find_if(first.begin(), first.end(), [&](const auto& b) { return b.id == c.id; });
        ASSERT_NE(subject, first.end());
        VisionHotPathTracker tracker;
        EXPECT_EQ(tracker.name(), "vision-track-object");
        ASSERT_TRUE(tracker.start(frames[0], vision::fromPixels(subject->pixels, size)));
        int checked = 0;
        for (int n = 2; n <= c.lastFrame; ++n) {
            const auto tracked = tracker.track(frames[size_t(n - 1)], n / 25.0);
            ASSERT_TRUE(tracked) << "lost at frame " << n;
            EXPECT_GE(tracked->confidence, 0.0f);
            EXPECT_LE(tracked->confidence, 1.0f);
            EXPECT_EQ(tracker.currentBox(), tracked->box);
            if (n % 5 != 1) continue;
            for (const auto& b : truth.at(n)) {
                if (b.id != c.id) continue;
                EXPECT_GE(testing::iou(vision::toPixels(tracked->box, size), b.pixels), 0.4) << "frame " << n;
                ++checked;
            }
        }
        EXPECT_EQ(checked, (c.lastFrame - 1) / 5);
    }
}

TEST(VisionHotPathTrackerTest, ConfidenceIsHighOnTheTarget)
{
    const auto truth = testing::loadGroundTruth();
    const auto frames = testing::loadFrames(1, 2);
    const cv::Size size = frames[0].size();
    VisionHotPathTracker tracker;
    tracker.start(frames[0], vision::fromPixels(truth.at(1)[0].pixels, size));
    const auto tracked = tracker.track(frames[1], 0.04);
    ASSERT_TRUE(tracked);
    EXPECT_GT(tracked->confidence, 0.6f);
}

TEST(VisionHotPathTrackerTest, Lifecycle)
{
    const auto frames = testing::loadFrames(1, 2);
    VisionHotPathTracker tracker;
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_FALSE(tracker.currentBox());
    EXPECT_FALSE(tracker.track(frames[0], 0));
    EXPECT_TRUE(tracker.reanchorsOnDetections());

    // A box the tracker cannot start on: start still answers true, the next track ends it.
    const NormalizedRect degenerate{0.5, 0.5, 0.0, 0.0};
    EXPECT_TRUE(tracker.start(frames[0], degenerate));
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_EQ(tracker.currentBox(), degenerate);
    EXPECT_FALSE(tracker.track(frames[1], 0.04));
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_FALSE(tracker.currentBox());

    EXPECT_TRUE(tracker.start(frames[0], {0.4, 0.3, 0.1, 0.3}));
    tracker.reset();
    EXPECT_FALSE(tracker.isTracking());
    tracker.reset();
    EXPECT_FALSE(tracker.isTracking());
}

}  // namespace
}  // namespace varn
