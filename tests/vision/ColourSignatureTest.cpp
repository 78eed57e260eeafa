/*
 * Paints two-coloured figures on a small picture and compares their colour signatures by dot
 * product, so that the likeness expected of each pair is known beforehand. Boxes that leave no
 * usable pixels must give no signature at all.
 */
#include "Varn/vision/ColourSignature.hpp"
#include "Varn/vision/ImageGeometry.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numeric>

using namespace varn;

namespace {

// The 0.0 makes the sum a double. For signatures of unit length the result is the cosine: 1 for
// the same colours, near 0 for none in common.
double dot(const std::vector<float>& a, const std::vector<float>& b)
{
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

// A person-shaped box in `picture`: shirt colour on the upper half, trousers on the lower.
void paint(cv::Mat& picture, const NormalizedRect& box, cv::Scalar shirt, cv::Scalar trousers)
{
    // The box must lie inside the picture, as OpenCV throws on a region that leaves it. The lower
    // part takes the odd row when the height is odd.
    const cv::Rect r(vision::toPixels(box, picture.size()));
    picture(cv::Rect(r.x, r.y, r.width, r.height / 2)) = shirt;
    picture(cv::Rect(r.x, r.y + r.height / 2, r.width, r.height - r.height / 2)) = trousers;
}

}  // namespace

TEST(ColourSignature, ComparesClothesNotPlaces)
{
    cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::randu(picture(cv::Rect(0, 0, 320, 40)), cv::Scalar::all(0), cv::Scalar::all(255));  // busy background
    const NormalizedRect a{0.1, 0.1, 0.12, 0.6}, twin{0.4, 0.1, 0.12, 0.6}, other{0.7, 0.1, 0.12, 0.6};
    paint(picture, a, {0, 0, 200}, {200, 80, 20});
    paint(picture, twin, {0, 0, 200}, {200, 80, 20});
    paint(picture, other, {0, 200, 0}, {30, 30, 30});

    const auto sa = vision::colourSignature(picture, a);
    const auto st = vision::colourSignature(picture, twin);
    const auto so = vision::colourSignature(picture, other);
    ASSERT_TRUE(sa && st && so);
    EXPECT_NEAR(dot(*sa, *sa), 1.0, 1e-5);  // unit length
    EXPECT_NEAR(dot(*sa, *st), 1.0, 1e-5);  // same clothes elsewhere
    EXPECT_LT(dot(*sa, *so), 0.1);

    // Same shirt, other trousers: half alike.
    cv::Mat changed = picture.clone();
    paint(changed, twin, {0, 0, 200}, {30, 30, 30});
    const auto half = vision::colourSignature(changed, twin);
    ASSERT_TRUE(half);
    // The shirt half still matches and adds about 0.5; the trousers half adds about nothing.
    EXPECT_NEAR(dot(*sa, *half), 0.5, 0.05);
}

TEST(ColourSignature, NothingForBoxesWithoutPixels)
{
    const cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(10, 20, 30));
    // 0.005 of 160 columns is 0.8 pixel, less than one whole column.
    EXPECT_FALSE(vision::colourSignature(picture, {0.5, 0.5, 0.005, 0.01}));
    EXPECT_FALSE(vision::colourSignature(picture, {0.5, 0.5, 0, 0.3}));
    EXPECT_FALSE(vision::colourSignature(picture, {1.2, 0.5, 0.1, 0.3}));  // off the frame
    EXPECT_FALSE(vision::colourSignature(cv::Mat(), {0.1, 0.1, 0.5, 0.5}));
    EXPECT_TRUE(vision::colourSignature(picture, {0.9, 0.5, 0.2, 0.3}));  // partly off the frame
}
