/*
 * Checks boxes given by centre and size in top-left space, together with the small value types
 * that carry them. Conversions, overlap measures, containment and JSON text are compared with
 * numbers worked out by hand. Tables of cases run through one loop, and each row is traced by its
 * name or text so that a failure tells which row broke. The last test covers equality of people
 * and the values a fresh timing or result starts with.
 */
#include "core/perception/DetectedPerson.hpp"
#include "core/perception/NormalizedBox.hpp"
#include "core/perception/PerceptionTiming.hpp"
#include "core/perception/VisionResult.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace varn {
namespace {

TEST(NormalizedBoxTest, ConvertsBetweenRectangleAndTopLeftSpace)
{
    const NormalizedRect rect{0.25, 0.5, 0.5, 0.25};
    const NormalizedBox box = NormalizedBox::fromRect(rect);
    // The two spaces run y in opposite directions: cx is 0.25 + 0.5/2 = 0.5, while the rectangle's
    // middle at 0.5 + 0.25/2 = 0.625 becomes cy = 1 - 0.625 = 0.375. These fractions are exact in
    // binary, so plain equality holds both ways.
    EXPECT_EQ(box, (NormalizedBox{0.5, 0.375, 0.5, 0.25}));
    EXPECT_EQ(box.toRect(), rect);

    // The origin uses the unclamped size; the size comes back clamped at 0.
    const NormalizedRect fromNegative = NormalizedBox{0.5, 0.5, -0.2, 0.1}.toRect();
    EXPECT_DOUBLE_EQ(fromNegative.x, 0.6);
    EXPECT_DOUBLE_EQ(fromNegative.y, 0.45);
    EXPECT_EQ(fromNegative.width, 0);
    EXPECT_EQ(fromNegative.height, 0.1);
}

TEST(NormalizedBoxTest, Geometry)
{
    struct Case {
        const char* name;
        NormalizedBox a, b;
        double iou, overlapOfSmaller;
    };
    // In the half shifted row the shared strip is 0.1 x 0.2 = 0.02 and the union is 0.04 + 0.04 -
    // 0.02 = 0.06. Without a positive width and height a box scores 0 in both measures.
    const Case cases[] = {
        {"identical", {0.5, 0.5, 0.2, 0.4}, {0.5, 0.5, 0.2, 0.4}, 1.0, 1.0},
        {"touching edges", {0.3, 0.5, 0.2, 0.2}, {0.5, 0.5, 0.2, 0.2}, 0.0, 0.0},
        {"disjoint", {0.1, 0.1, 0.1, 0.1}, {0.8, 0.8, 0.1, 0.1}, 0.0, 0.0},
        {"half shifted", {0.5, 0.5, 0.2, 0.2}, {0.6, 0.5, 0.2, 0.2}, 0.02 / 0.06, 0.5},
        {"inside", {0.5, 0.5, 0.4, 0.4}, {0.5, 0.5, 0.2, 0.2}, 0.25, 1.0},
        {"negative width", {0.5, 0.5, -0.2, 0.2}, {0.5, 0.5, 0.2, 0.2}, 0.0, 0.0},
        {"zero height", {0.5, 0.5, 0.2, 0.0}, {0.5, 0.5, 0.2, 0.2}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.a.iou(c.b), c.iou, 1e-12);
        EXPECT_NEAR(c.b.iou(c.a), c.iou, 1e-12);
        EXPECT_NEAR(c.a.overlapOfSmaller(c.b), c.overlapOfSmaller, 1e-12);
        // Thresholds just below and just above the expected value tie iouAtLeast to iou. Where the
        // overlap is 0 the lower threshold is negative, and even a box without area has to reach
        // it.
        EXPECT_TRUE(c.a.iouAtLeast(c.b, c.iou - 1e-9));
        EXPECT_FALSE(c.a.iouAtLeast(c.b, c.iou + 1e-9));
    }
    EXPECT_EQ((NormalizedBox{0.5, 0.5, -0.2, 0.3}).area(), 0);
    EXPECT_DOUBLE_EQ((NormalizedBox{0.5, 0.5, 0.2, 0.3}).area(), 0.06);
    EXPECT_DOUBLE_EQ((NormalizedBox{0.1, 0.1, 0, 0}).centerDistance({0.4, 0.5, 0, 0}), 0.5);
}

TEST(NormalizedBoxTest, ContainsIncludesEdgesAndNeedsAPositiveSize)
{
    const NormalizedBox box{0.5, 0.5, 0.2, 0.4};
    EXPECT_TRUE(box.contains(0.6, 0.7));
    EXPECT_TRUE(box.contains(0.4, 0.3));
    EXPECT_FALSE(box.contains(0.61, 0.5));
    EXPECT_FALSE((NormalizedBox{0.5, 0.5, 0, 0.4}).contains(0.5, 0.5));
}

TEST(NormalizedBoxTest, AnyPairOverlaps)
{
    // Boxes a and c share 0.15 x 0.2 = 0.03 of a union of 0.05, an IoU of 0.6, which lies between
    // the two thresholds used below. Measured against the smaller box it would be 0.75 and would
    // pass 0.7 as well.
    const NormalizedBox a{0.2, 0.5, 0.2, 0.2}, b{0.8, 0.5, 0.2, 0.2}, c{0.25, 0.5, 0.2, 0.2};
    EXPECT_FALSE(NormalizedBox::anyPairOverlaps({}, 0.0));
    EXPECT_FALSE(NormalizedBox::anyPairOverlaps({a}, 0.0));
    EXPECT_TRUE(NormalizedBox::anyPairOverlaps({a, b}, 0.0));  // a disjoint pair counts as 0
    EXPECT_FALSE(NormalizedBox::anyPairOverlaps({a, b}, 0.1));
    EXPECT_TRUE(NormalizedBox::anyPairOverlaps({a, b, c}, 0.5));
    EXPECT_FALSE(NormalizedBox::anyPairOverlaps({a, b, c}, 0.7));
}

TEST(NormalizedBoxTest, Json)
{
    EXPECT_EQ((NormalizedBox{0.5, 0.25, 0.125, 1}).toJson().dump(), R"({"cx":0.5,"cy":0.25,"w":0.125,"h":1.0})");

    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"cx":0.5,"cy":0.25,"w":0.125,"h":1})", true},
        {R"({"cx":0.5,"cy":0.25,"w":0.125,"h":1,"extra":"x"})", true},
        {R"({"cx":0.5,"cy":0.25,"w":0.125})", false},
        {R"({"cx":0.5,"cy":0.25,"w":0.125,"h":null})", false},
        {R"({"cx":"0.5","cy":0.25,"w":0.125,"h":1})", false},
        {R"([0.5,0.25,0.125,1])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // A refusal has to give both signs: no box, and a text in error.
        const auto box = NormalizedBox::fromJson(nlohmann::json::parse(c.text), &error);
        EXPECT_EQ(box.has_value(), c.ok);
        if (box) {
            EXPECT_EQ(*box, (NormalizedBox{0.5, 0.25, 0.125, 1}));
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(PerceptionTypesTest, PeopleCompareByIdentifierOnly)
{
    DetectedPerson a{Uuid::random(), {0.1, 0.1, 0.2, 0.5}, 0.9f};
    DetectedPerson moved = a;
    moved.boundingBox.x = 0.4;
    moved.confidence = 0.2f;
    EXPECT_EQ(a, moved);
    EXPECT_NE(a, (DetectedPerson{Uuid::random(), a.boundingBox, a.confidence}));
    EXPECT_EQ(std::vector<DetectedPerson>({a}), std::vector<DetectedPerson>({moved}));

    const std::string text = a.id.toString();
    ASSERT_EQ(text.size(), 36u);
    // In the 36-character form, index 14 follows 8 digits, a dash, 4 digits and a dash: it is the
    // version digit, 4 for a random identifier.
    EXPECT_EQ(text[14], '4');
    EXPECT_TRUE(std::isnan(PerceptionTiming{}.lastDetectionFramePTS));

    const SubjectObservation none = VisionResult::noSubjectObservation(2.5);
    EXPECT_EQ(none.centerX, 0.5);
    EXPECT_EQ(none.width, 0.0);
    EXPECT_EQ(none.confidence, 0.0);
    EXPECT_FALSE(none.locked);
    EXPECT_EQ(none.timestamp, 2.5);
    EXPECT_FALSE(none.headX);
    const VisionResult empty;
    EXPECT_FALSE(empty.timing);
    EXPECT_EQ(empty.backgroundShiftConfidence, 0.0);
}

}  // namespace
}  // namespace varn
