// The live preview's geometry: the picture's rectangle, clicks in image coordinates with the
// letterbox bars ignored, perception's boxes flipped into the picture, the target line, the
// stillness band's fade and the boxes' easing.
#include "Varn/ui/operator/PreviewGeometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace varn::ui {
namespace {

using namespace preview;

TEST(PreviewGeometry, PictureRectangleFitsTheCameraAspect)
{
    struct Case {
        const char* name;
        QSizeF area;
        double fw, fh;
        QRectF expected;
    };
    const Case cases[] = {
        {"16:9 in 16:9", {1600, 900}, 1280, 720, {0, 0, 1600, 900}},
        {"4:3 in 16:9: bars left and right", {1600, 900}, 640, 480, {200, 0, 1200, 900}},
        {"wider than the area: bars above and below", {800, 600}, 1920, 1080, {0, 75, 800, 450}},
        {"no frame size: the whole area", {800, 600}, 0, 720, {0, 0, 800, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(videoRect(c.area, c.fw, c.fh), c.expected);
    }
}

TEST(PreviewGeometry, ClickToImagePointIgnoresTheBars)
{
    const QRectF video(200, 0, 1200, 900);  // a 4:3 camera in a 16:9 area
    struct Case {
        QPointF click;
        std::optional<QPointF> expected;
    };
    const Case cases[] = {
        {{100, 450}, std::nullopt},   // left bar
        {{1500, 450}, std::nullopt},  // right bar
        {{200, 450}, QPointF(0, 0.5)},  // the picture's left edge
        {{800, 0}, QPointF(0.5, 0)},    // its top edge: y = 0, the origin is at the top
        {{500, 675}, QPointF(0.25, 0.75)},
        {{1400, 450}, std::nullopt},  // the right edge lies outside
        {{800, 900}, std::nullopt},   // so does the bottom edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.click.x() << "," << c.click.y());
        const auto at = imagePoint(c.click, video);
        ASSERT_EQ(at.has_value(), c.expected.has_value());
        if (at) {
            EXPECT_DOUBLE_EQ(at->x(), c.expected->x());
            EXPECT_DOUBLE_EQ(at->y(), c.expected->y());
        }
    }
    EXPECT_FALSE(imagePoint({0, 0}, QRectF(0, 0, 0, 0)));
}

TEST(PreviewGeometry, BoxesFlipFromBottomLeftToTopLeft)
{
    struct Case {
        NormalizedRect box;
        QSizeF video;
        QRectF expected;
    };
    const Case cases[] = {
        {{0.25, 0.5, 0.5, 0.5}, {400, 300}, {100, 0, 200, 150}},  // the top half of the picture
        {{0, 0, 1, 0.25}, {400, 300}, {0, 225, 400, 75}},         // the bottom quarter
        {{0.1, 0.2, 0.3, 0.4}, {1000, 500}, {100, 200, 300, 200}},
    };
    for (const Case& c : cases) EXPECT_EQ(mapBox(c.box, c.video), c.expected);
    EXPECT_DOUBLE_EQ(targetX(1000, 0.2, -0.1), 550);
    EXPECT_DOUBLE_EQ(targetX(1000, 0, 0), 500);
    EXPECT_DOUBLE_EQ(targetX(1000, -1, 0), 0);
}

TEST(PreviewGeometry, StillnessBandBrightensThenFades)
{
    const double changed = 100;
    struct Case {
        double now;
        double alpha;
    };
    const Case cases[] = {
        {100, 0.7},       {100.5, 0.7},  {100.9, 0.525},  // halfway through the fall
        {101.3, 0.35},    {105, 0.35},   {99, 0.35},      // before the change: at rest
    };
    for (const Case& c : cases) EXPECT_NEAR(stillnessFade(c.now, changed), c.alpha, 1e-12) << c.now;
    EXPECT_DOUBLE_EQ(stillnessFade(5, 0), 0.35);  // never changed
    EXPECT_DOUBLE_EQ(quantizeOpacity(0.525), 34.0 / 64);
    EXPECT_DOUBLE_EQ(quantizeOpacity(0.35), 22.0 / 64);
}

TEST(PreviewGeometry, BoxEasing)
{
    DisplayRectSmoother s;
    const NormalizedRect a{0.4, 0.2, 0.2, 0.5};
    // The first box is drawn where it is.
    EXPECT_EQ(s.step(a, 0), a);
    // A small move at 60 Hz goes 1 - e^(-1/6), about 15 %, of the way per update.
    const NormalizedRect b{0.5, 0.2, 0.2, 0.5};
    const NormalizedRect eased = s.step(b, 1.0 / 60);
    EXPECT_NEAR(eased.x, 0.4 + 0.1 * (1 - std::exp(-1.0 / 6)), 1e-12);
    EXPECT_NEAR((eased.x - 0.4) / 0.1, 0.1535, 1e-3);
    // A jump of the centre farther than 0.25 is taken at once.
    const NormalizedRect far{0.9, 0.2, 0.05, 0.5};
    EXPECT_EQ(s.step(far, 1.0 / 60), far);
    // No time passed: the target.
    EXPECT_EQ(s.step(a, 0), a);
    s.reset();
    EXPECT_EQ(s.step(b, 0.1), b);
}

}  // namespace
}  // namespace varn::ui
