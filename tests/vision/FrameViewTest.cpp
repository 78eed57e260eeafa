/*
 * Checks that a frame view gives the same grey and colour pixels whether it wraps an NV12 buffer,
 * a BGRA buffer, a BGR image or a grey image. A seeded random picture is turned into a camera
 * frame, read back through the view, and compared by largest pixel difference or by data pointer,
 * which shows that nothing was copied.
 */
#include "Varn/vision/FrameImage.hpp"
#include "Varn/vision/FrameView.hpp"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace varn {
namespace {

// The fixed seed gives the same picture on each run, and since the texture varies from place to
// place, a region cut at the wrong offset shows up as a difference.
cv::Mat texturedImage(cv::Size size)
{
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 1.5);
    return image;
}

// minMaxLoc takes one channel, so reshape(1) lays the colour channels side by side first.
double maxDifference(const cv::Mat& a, const cv::Mat& b)
{
    double most = 0;
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    cv::minMaxLoc(difference.reshape(1), nullptr, &most);
    return most;
}

TEST(FrameViewTest, NV12GreyIsTheLumaPlaneAndRegionsMatchTheWholeConversion)
{
    const CameraFrame frame = vision::frameFromImage(texturedImage({322, 180}), 0, 0, true);
    ASSERT_TRUE(frame.pixelBuffer);
    const vision::FrameView view(frame.pixelBuffer);
    EXPECT_EQ(view.size(), cv::Size(322, 180));
    EXPECT_EQ(view.grey().data, frame.pixelBuffer->plane(0));  // wrapped, not copied
    EXPECT_EQ(view.grey().size(), cv::Size(322, 180));

    // Odd corners and sizes, and regions reaching past the picture, which are clipped.
    const vision::FrameView whole(frame.pixelBuffer);
    // The third region is clipped to 22x10 pixels and the fourth to 11x5 at the origin. NV12
    // shares one chroma sample among 2x2 pixels, so the odd corner (3, 5) starts in the middle of
    // such a block.
    for (const cv::Rect r : {cv::Rect(3, 5, 17, 31), cv::Rect(0, 0, 322, 180), cv::Rect(300, 170, 50, 50),
                             cv::Rect(-10, -4, 21, 9)}) {
        SCOPED_TRACE(r);
        const cv::Mat region = view.bgrRegion(r);
        const cv::Rect clipped = r & cv::Rect(0, 0, 322, 180);
        ASSERT_EQ(region.size(), clipped.size());
        EXPECT_EQ(maxDifference(region, whole.bgr()(clipped)), 0);
    }
    EXPECT_TRUE(view.bgrRegion({400, 10, 5, 5}).empty());
}

TEST(FrameViewTest, ImagesAndBGRAFramesGiveEveryForm)
{
    const cv::Mat bgr = texturedImage({64, 48});
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);

    const vision::FrameView fromBgr = bgr;
    EXPECT_EQ(fromBgr.bgr().data, bgr.data);
    EXPECT_EQ(maxDifference(fromBgr.grey(), grey), 0);
    EXPECT_EQ(maxDifference(fromBgr.bgrRegion({10, 10, 8, 8}), bgr(cv::Rect(10, 10, 8, 8))), 0);
    // The view also converts to a plain image that shares the same pixels.
    const cv::Mat& asImage = fromBgr;
    EXPECT_EQ(asImage.data, bgr.data);

    const vision::FrameView fromGrey = grey;
    EXPECT_EQ(fromGrey.grey().data, grey.data);
    EXPECT_EQ(fromGrey.bgr().channels(), 3);

    const CameraFrame frame = vision::frameFromImage(bgr, 0, 0, false);
    const vision::FrameView fromBgra(frame.pixelBuffer);
    EXPECT_EQ(fromBgra.size(), bgr.size());
    EXPECT_EQ(maxDifference(fromBgra.bgr(), bgr), 0);
    EXPECT_EQ(maxDifference(fromBgra.grey(), grey), 0);

    const vision::FrameView none(nullptr);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.bgr().empty());
    EXPECT_TRUE(none.grey().empty());
    EXPECT_TRUE(none.bgrRegion({0, 0, 4, 4}).empty());
    EXPECT_TRUE(vision::FrameView().empty());
}

}  // namespace
}  // namespace varn
