/*
 * Runs the frame-to-frame tracker on drawn scenes with a known box position and on annotated
 * people of the vtest video. In each run a start with a frame and a box comes first, then one
 * track call per later frame, whose answer is the new box with a confidence, or nothing when the
 * target is lost. The drawn scenes cover steady motion, a vanishing object, a sudden leap and a
 * changed frame size. The last test walks through the states before a start, after a failed track
 * and after a reset.
 */
#include "Varn/vision/FrameImage.hpp"
#include "Varn/vision/ImageGeometry.hpp"
#include "Varn/vision/VisionHotPathTracker.hpp"
#include "VtestFixture.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace varn {
namespace {

// A 1280x720 scene: a reddish textured box of 40x100 pixels over a static background, either
// textured or flat grey, twice the tracker's working width as camera frames are.
class Scene {
public:
    explicit Scene(bool texturedBackground) : background_(size, CV_8UC3, cv::Scalar(110, 110, 110))
    {
        // One generator serves both textures in turn, so the object's pattern differs between a
        // textured and a flat scene but is the same on each run.
        cv::RNG rng(11);
        if (texturedBackground) background_ = texture(rng, size);
        // Half contrast plus an offset in BGR order: blue ends at about 148 at most and red lies
        // between 120 and 248, so the tint shows and no channel saturates.
        object_ = texture(rng, box.size()) * 0.5 + cv::Scalar(20, 30, 120);
    }

    static inline const cv::Size size{1280, 720};
    static inline const cv::Rect box{300, 200, 40, 100};

    // The picture with the object's top-left corner at `at`, or without the object.
    cv::Mat picture(std::optional<cv::Point> at) const
    {
        // Draws on a copy, as the background must stay clean for the next picture. The object has
        // to lie wholly inside the frame, or taking the sub-rectangle throws.
        cv::Mat out = background_.clone();
        if (at) object_.copyTo(out(cv::Rect(*at, box.size())));
        return out;
    }

private:
    static cv::Mat texture(cv::RNG& rng, cv::Size s)
    {
        cv::Mat m(s, CV_8UC3);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(m, m, cv::Size(7, 7), 2);
        return m;
    }

    cv::Mat background_, object_;
};

// Frames as the engine hands them (views of NV12 camera frames) or as plain BGR images.
vision::FrameView viewOf(const cv::Mat& bgr, bool nv12)
{
    if (!nv12) return bgr;
    return vision::FrameView(vision::frameFromImage(bgr, 0, 0, true).pixelBuffer);
}

TEST(VisionHotPathTrackerTest, FollowsAMovingTexturedBoxForASecond)
{
    cv::setNumThreads(2);
    const Scene scene(true);
    for (const bool nv12 : {false, true}) {
        SCOPED_TRACE(nv12 ? "NV12" : "BGR");
        VisionHotPathTracker tracker;
        ASSERT_TRUE(tracker.start(viewOf(scene.picture(Scene::box.tl()), nv12),
                                  vision::fromPixels(cv::Rect2d(Scene::box), Scene::size)));
        cv::Rect2d truth = Scene::box;
        for (int n = 1; n <= 25; ++n) {
            // Over 25 frames the box moves 125 pixels right and, one pixel on each odd frame, 13
            // down, ending at (425, 213).
            truth.x += 5;
            truth.y += n % 2;
            const auto tracked = tracker.track(viewOf(scene.picture(truth.tl()), nv12), n / 25.0);
            ASSERT_TRUE(tracked) << "lost at frame " << n;
            EXPECT_GT(tracked->confidence, 0.7f) << "frame " << n;
            EXPECT_LE(tracked->confidence, 1.0f);
        }
        // For this 40x100 box a sideways error of 4 pixels still passes (3600 / 4400 = 0.82),
        // while 5 pixels fail (3500 / 4500 = 0.78).
        EXPECT_GT(testing::iou(vision::toPixels(*tracker.currentBox(), Scene::size), truth), 0.8);
    }
}

TEST(VisionHotPathTrackerTest, EndsWhenTheTargetVanishes)
{
    // On the flat background nothing with texture is left to follow once the object is gone.
    const Scene scene(false);
    VisionHotPathTracker tracker;
    tracker.start(scene.picture(Scene::box.tl()), vision::fromPixels(cv::Rect2d(Scene::box), Scene::size));
    ASSERT_TRUE(tracker.track(scene.picture(Scene::box.tl() + cv::Point(4, 0)), 0.04));
    EXPECT_FALSE(tracker.track(scene.picture(std::nullopt), 0.08));
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_FALSE(tracker.currentBox());
}

TEST(VisionHotPathTrackerTest, ConfidenceFallsWhenTheBoxIsLeftOnTheBackground)
{
    // The object leaps out of reach: whatever the points then follow is background, and a box
    // still reported must say so.
    const Scene scene(true);
    VisionHotPathTracker tracker;
    tracker.start(scene.picture(Scene::box.tl()), vision::fromPixels(cv::Rect2d(Scene::box), Scene::size));
    // A small step first shows that the confidence is high while the box is on the object, so the
    // low value after the leap means something.
    const auto held = tracker.track(scene.picture(Scene::box.tl() + cv::Point(3, 0)), 0.04);
    ASSERT_TRUE(held);
    EXPECT_GT(held->confidence, 0.8f);
    const auto drifted = tracker.track(scene.picture(Scene::box.tl() + cv::Point(400, 150)), 0.08);
    // Ending the track is accepted too; a box that is still reported must have low confidence.
    if (drifted) {
        EXPECT_LT(drifted->confidence, 0.5f);
    }
}

TEST(VisionHotPathTrackerTest, EndsWhenTheFrameSizeChanges)
{
    const Scene scene(true);
    VisionHotPathTracker tracker;
    tracker.start(scene.picture(Scene::box.tl()), vision::fromPixels(cv::Rect2d(Scene::box), Scene::size));
    cv::Mat smaller;
    // 960x540 has the same aspect as 1280x720, so the normalized box would still fit; the changed
    // size alone ends the track.
    cv::resize(scene.picture(Scene::box.tl()), smaller, cv::Size(960, 540));
    EXPECT_FALSE(tracker.track(smaller, 0.04));
    EXPECT_FALSE(tracker.isTracking());
}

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
            // Compares with the annotations on frames 6, 11, 16 and so on; the frames between are
            // checked for a live track and a valid confidence.
            if (n % 5 != 1) continue;
            for (const auto& b : truth.at(n)) {
                if (b.id != c.id) continue;
                EXPECT_GE(testing::iou(vision::toPixels(tracked->box, size), b.pixels), 0.4) << "frame " << n;
                ++checked;
            }
        }
        // Makes sure the comparison took place, since the loop above passes silently if the person
        // is not annotated. Up to frame 16 there are 15 / 5 = 3 checks, up to frame 36 there are
        // 7.
        EXPECT_EQ(checked, (c.lastFrame - 1) / 5);
    }
}

TEST(VisionHotPathTrackerTest, ConfidenceIsHighOnTheTarget)
{
    const auto truth = testing::loadGroundTruth();
    const auto frames = testing::loadFrames(1, 2);
    const cv::Size size = frames[0].size();
    VisionHotPathTracker tracker;
    // Follows the first annotated person over a single frame step, where the confidence should be
    // at its best.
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
    // Without a start there is no target, so track answers nothing.
    EXPECT_FALSE(tracker.track(frames[0], 0));
    EXPECT_TRUE(tracker.reanchorsOnDetections());

    // A box the tracker cannot start on: start still answers true, the next track ends it.
    const NormalizedRect degenerate{0.5, 0.5, 0.0, 0.0};
    EXPECT_TRUE(tracker.start(frames[0], degenerate));
    EXPECT_TRUE(tracker.isTracking());
    // The box is handed back as given until a track call replaces or clears it.
    EXPECT_EQ(tracker.currentBox(), degenerate);
    EXPECT_FALSE(tracker.track(frames[1], 0.04));
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_FALSE(tracker.currentBox());

    EXPECT_TRUE(tracker.start(frames[0], {0.4, 0.3, 0.1, 0.3}));
    tracker.reset();
    EXPECT_FALSE(tracker.isTracking());
    // A second reset on an idle tracker changes nothing.
    tracker.reset();
    EXPECT_FALSE(tracker.isTracking());
}

}  // namespace
}  // namespace varn
