/*
 * Tests the path from body joints to a head position: `headCandidateOf` turns one pose into a
 * point and an optional width, and `HeadEstimator` learns from such candidates where the head sits
 * relative to the tracked box. The estimator is stateful, so the tests feed it updates with rising
 * times and then read its ratios and blend. `estimate` applies the learned ratios to a box and
 * returns nothing until evidence has arrived.
 */
#include "core/perception/BodyPose.hpp"
#include "core/perception/HeadEstimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

TEST(BodyPoseTest, HeadCandidateRules)
{
    using J = BodyJoint;
    struct Joint {
        J joint;
        double x, y;
        float confidence = 1;
    };
    struct Case {
        const char* name;
        std::vector<Joint> joints;
        std::optional<HeadCandidate> want;
    };
    // The point is the mean of the visible face joints, even those too close to give a width: with
    // x 0.505, 0.5, 0.55 and 0.45 it is 0.50125. Width comes from the ears, then the eyes, then
    // nose to ear, then the shoulders, each with its own factor. Nose to ear uses the horizontal
    // distance alone, 0.05 here. Without face joints the point is placed above the shoulders'
    // midpoint, or above the neck when there is one.
    const Case cases[] = {
        {"both ears", {{J::leftEar, 0.6, 0.8}, {J::rightEar, 0.4, 0.8}}, HeadCandidate{{0.5, 0.8}, 0.2 * 1.15}},
        {"ears too close, eyes used",
         {{J::leftEar, 0.505, 0.8}, {J::rightEar, 0.5, 0.8}, {J::leftEye, 0.55, 0.8}, {J::rightEye, 0.45, 0.8}},
         HeadCandidate{{0.50125, 0.8}, 0.1 * 2.2}},
        {"nose and the right ear", {{J::nose, 0.5, 0.8}, {J::rightEar, 0.45, 0.82}},
         HeadCandidate{{0.475, 0.81}, 0.05 * 1.6}},
        {"nose only, shoulders give the width",
         {{J::nose, 0.5, 0.8}, {J::leftShoulder, 0.6, 0.7}, {J::rightShoulder, 0.4, 0.7}},
         HeadCandidate{{0.5, 0.8}, 0.2 * 0.45}},
        {"nose only", {{J::nose, 0.5, 0.8}}, HeadCandidate{{0.5, 0.8}, std::nullopt}},
        {"shoulders without neck", {{J::leftShoulder, 0.6, 0.5}, {J::rightShoulder, 0.4, 0.5}},
         HeadCandidate{{0.5, 0.65}, 0.09}},
        {"shoulders with neck", {{J::leftShoulder, 0.6, 0.5}, {J::rightShoulder, 0.4, 0.5}, {J::neck, 0.52, 0.55}},
         HeadCandidate{{0.52, 0.66}, 0.09}},
        {"low-confidence joints are missing", {{J::nose, 0.5, 0.8, 0.29f}, {J::leftShoulder, 0.6, 0.5}},
         std::nullopt},
        {"shoulders too close", {{J::leftShoulder, 0.505, 0.5}, {J::rightShoulder, 0.5, 0.5}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BodyPose pose;
        for (const Joint& j : c.joints) pose.set(j.joint, {j.x, j.y}, j.confidence);
        const auto got = headCandidateOf(pose);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_NEAR(got->point.x, c.want->point.x, 1e-12);
        EXPECT_NEAR(got->point.y, c.want->point.y, 1e-12);
        // A missing width is a different answer from a small one, so presence is compared before
        // the values are read.
        ASSERT_EQ(got->widthN.has_value(), c.want->widthN.has_value());
        if (got->widthN) {
            EXPECT_NEAR(*got->widthN, *c.want->widthN, 1e-12);
        }
    }
}

TEST(HeadEstimatorTest, NoEstimateUntilPoseEvidenceArrives)
{
    HeadEstimator head;
    const NormalizedRect box{0.4, 0.2, 0.2, 0.6};
    // One second of updates without candidates: time and a steady box alone must not raise the
    // blend.
    for (int i = 0; i <= 30; ++i) head.update({}, box, i / 30.0);
    EXPECT_EQ(head.headBlend, 0.0);
    EXPECT_FALSE(head.estimate(box));
}

TEST(HeadEstimatorTest, BlendRisesWithAcceptedPointsAndDecaysWhenStale)
{
    HeadEstimator head;
    head.setFrameAspect(4.0 / 3.0);
    const NormalizedRect box{0.4, 0.2, 0.2, 0.6};  // top edge at y 0.8
    const HeadCandidate candidate{{0.45, 0.74}, 0.06};
    for (int i = 0; i <= 9; ++i) head.update({candidate}, box, 10 + i / 30.0);  // 0.3 s of frames
    EXPECT_GT(head.headBlend, 0.6);
    // Ratios are relative to the box: (0.45 - 0.4) / 0.2 = 0.25 across, (0.8 - 0.74) / 0.6 = 0.1
    // down from the top, and 0.06 / 0.2 = 0.3 for the width.
    EXPECT_DOUBLE_EQ(head.headRatioX, 0.25);
    EXPECT_NEAR(head.headRatioYFromTop, 0.1, 1e-12);
    EXPECT_DOUBLE_EQ(head.headRatioW, 0.3);

    const auto e = head.estimate(box);
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->width, 0.2 * 0.3);
    EXPECT_DOUBLE_EQ(e->height, 1.4 * e->width * 4.0 / 3.0);
    const double b = head.headBlend;
    // The blend moves x from the box's centre, 0.5, towards the learned 0.45.
    EXPECT_NEAR(e->point.x, b * 0.45 + (1 - b) * 0.5, 1e-12);
    // The estimate measures y downward, so the candidate's 0.74 becomes 0.26; the fallback is also
    // 0.26 here, which makes this check independent of the blend.
    EXPECT_NEAR(e->point.y, b * 0.26 + (1 - b) * 0.26, 1e-12);

    // More than 1 s without evidence: the blend falls back towards 0.
    const double peak = head.headBlend;
    for (int i = 1; i <= 90; ++i) head.update({}, box, 10.3 + i / 30.0);
    EXPECT_LT(head.headBlend, peak * 0.5);

    head.reset();
    EXPECT_EQ(head.headBlend, 0.0);
    EXPECT_FALSE(head.headRatioWSeeded);
    // The frame aspect describes the picture rather than the subject, so it survives a reset.
    EXPECT_EQ(head.frameAspect, 4.0 / 3.0);
}

TEST(HeadEstimatorTest, PointsFarFromTheBoxAreIgnoredAndTheBestCandidateWins)
{
    const NormalizedRect box{0.4, 0.2, 0.2, 0.6};
    HeadEstimator near, far, pick;
    near.update({{{0.4 - 0.05, 0.7}, std::nullopt}}, box, 1.0);
    EXPECT_EQ(near.headLastPoseTime, 1.0);
    // A point 0.05 left of the box is accepted as evidence, but its ratio of -0.25 is clamped to
    // 0.
    EXPECT_EQ(near.headRatioX, 0.0);
    far.update({{{0.4 - 0.15, 0.7}, std::nullopt}}, box, 1.0);
    // At 0.15 outside, three quarters of the box's width, the point is dropped and the pose time
    // keeps its initial value.
    EXPECT_EQ(far.headLastPoseTime, -std::numeric_limits<double>::infinity());

    // Inside the box near its top centre beats a point inside but low, and one outside.
    pick.update({{{0.42, 0.3}, std::nullopt}, {{0.7, 0.79}, std::nullopt}, {{0.52, 0.76}, std::nullopt}}, box, 1.0);
    // (0.52 - 0.4) / 0.2 = 0.6 identifies the third candidate as the winner, and shows that a
    // first accepted point is taken without smoothing.
    EXPECT_NEAR(pick.headRatioX, 0.6, 1e-12);
}

TEST(HeadEstimatorTest, WidthFollowsSlowlyAndKeepsAPeak)
{
    HeadEstimator head;
    const NormalizedRect box{0.4, 0.2, 0.2, 0.6};
    head.update({{{0.5, 0.75}, 0.08}}, box, 0.0);  // seeds 0.4
    EXPECT_DOUBLE_EQ(head.headRatioW, 0.4);
    head.update({{{0.5, 0.75}, 0.02}}, box, 0.5);  // wants 0.1: limited to 20% a second
    EXPECT_DOUBLE_EQ(head.headRatioW, 0.4 * 0.9);
    // The peak fades much more slowly than the width, with a 20 s time constant: about 0.39
    // against 0.36 after half a second.
    EXPECT_DOUBLE_EQ(head.headRatioWPeak, 0.4 * std::exp(-0.5 / 20));
    head.update({{{0.5, 0.75}, 0.5}}, box, 1.0);  // ratio clamped to 1, grows with 0.4 s
    // Growth approaches its target exponentially instead of at a limited rate: from 0.36 towards 1
    // over 0.5 s gives about 0.817.
    EXPECT_NEAR(head.headRatioW, 0.36 + (1 - 0.36) * (1 - std::exp(-0.5 / 0.4)), 1e-12);

    // A degenerate locked box gives no estimate.
    EXPECT_FALSE(head.estimate({0.4, 0.2, 0.2, 0.04}));
}

}  // namespace
}  // namespace varn
