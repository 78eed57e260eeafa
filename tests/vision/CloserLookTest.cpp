/*
 * Checks the two halves of a closer look with plain numbers and no images: choosing a pixel square
 * around a point, and turning boxes found inside that square back into fractions of the whole
 * frame.
 */
#include "Varn/vision/CloserLook.hpp"

#include <gtest/gtest.h>

namespace varn::vision {
namespace {

DetectedPerson at(double x, double y, double w, double h)
{
    DetectedPerson p;
    p.boundingBox = {x, y, w, h};
    return p;
}

TEST(CloserLookTest, TheSquareIsCentredOnThePointAndKeptInsideTheFrame)
{
    const cv::Size frame{1280, 720};
    // The side is half the frame's height, 360. Centred on (640, 360) it starts at (460, 180);
    // near a border it is shifted, not shrunk. The point's y counts from the top, so 0.98 lands at
    // the bottom.
    EXPECT_EQ(closerLookRegion(frame, 0.5, 0.5), cv::Rect(460, 180, 360, 360));
    EXPECT_EQ(closerLookRegion(frame, 0.02, 0.98), cv::Rect(0, 360, 360, 360));
    EXPECT_EQ(closerLookRegion(frame, 1.0, 0.0), cv::Rect(920, 0, 360, 360));
    EXPECT_TRUE(closerLookRegion({0, 0}, 0.5, 0.5).empty());
}

TEST(CloserLookTest, PeopleAreMovedIntoTheFrameAndThoseCutByTheSquareLeftOut)
{
    const cv::Size frame{1000, 500};
    // Top-left pixel square (400, 100)-(650, 350): in rectangle space x 0.40-0.65, y 0.30-0.80.
    const cv::Rect square{400, 100, 250, 250};
    // Boxes are fractions of the square with y counted from its bottom. The second starts at x = 0
    // and the third reaches y = 0.5 + 0.5 = 1, and neither side is the frame's edge.
    const auto placed = placedInFrame({at(0.2, 0.2, 0.4, 0.6), at(0.0, 0.3, 0.3, 0.5), at(0.5, 0.5, 0.2, 0.5)},
                                      square, frame);
    ASSERT_EQ(placed.size(), 1u) << "cut by the square's left side, and by its top";
    EXPECT_NEAR(placed[0].boundingBox.x, 0.40 + 0.2 * 0.25, 1e-9);
    EXPECT_NEAR(placed[0].boundingBox.y, 0.30 + 0.2 * 0.5, 1e-9);
    EXPECT_NEAR(placed[0].boundingBox.width, 0.4 * 0.25, 1e-9);
    EXPECT_NEAR(placed[0].boundingBox.height, 0.6 * 0.5, 1e-9);
    // Where the square's side is the frame's own edge, somebody cut there is in view as they are.
    const auto atEdge = placedInFrame({at(0.0, 0.3, 0.3, 0.5)}, cv::Rect{0, 100, 250, 250}, frame);
    EXPECT_EQ(atEdge.size(), 1u);
}

}  // namespace
}  // namespace varn::vision
