/*
 * Checks the tuning record and two small value types that feed the control law. Parameters go out
 * to JSON in a fixed key order and come back with missing keys filled from the pan defaults and
 * certain fields clamped, while a wrong type rejects the whole text. The other tests cover the
 * blend from body centre to head position and the mapping from image position to error.
 */
#include "core/control/ControlParams.hpp"
#include "core/control/PanAnchorBlend.hpp"
#include "core/control/SubjectObservation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

TEST(ControlParamsTest, TiltSetDiffersOnlyInItsEightFields)
{
    const ControlParams pan = ControlParams::defaults();
    ControlParams tilt = ControlParams::tiltDefault();
    EXPECT_EQ(tilt.deadbandEnter, 0.08);
    EXPECT_EQ(tilt.vMax, 6);
    EXPECT_FALSE(tilt.leadRoomEnabled);
    EXPECT_FALSE(tilt.nudgeEnabled);
    // Copying the eight fields over and then comparing whole records proves that the rest match. A
    // ninth difference in the tilt set fails here until it is added to the list.
    tilt.deadbandEnter = pan.deadbandEnter;
    tilt.deadbandExit = pan.deadbandExit;
    tilt.vMax = pan.vMax;
    tilt.minTrackingFraction = pan.minTrackingFraction;
    tilt.leadRoomEnabled = pan.leadRoomEnabled;
    tilt.filterTau = pan.filterTau;
    tilt.aMax = pan.aMax;
    tilt.nudgeEnabled = pan.nudgeEnabled;
    EXPECT_EQ(tilt, pan);
}

TEST(ControlParamsTest, WritesAll24KeysInRecordOrder)
{
    const auto j = ControlParams::tiltDefault().toJson();
    std::vector<std::string> keys;
    // Keys are collected in the order the JSON object yields them, so a reordered field fails as
    // surely as a missing one.
    for (const auto& item : j.items()) keys.push_back(item.key());
    const std::vector<std::string> expected{
        "deadbandEnter", "deadbandExit", "vMax", "kP", "kD", "responseExponent", "minTrackingFraction",
        "softLandingError", "softLandingDecelFloor", "softLandingDecelRef", "panTrim", "leadRoomEnabled",
        "leadRoomMax", "leadResponse", "leadSmoothingTau", "leadVelThreshold", "feedForwardReleaseTau",
        "feedForwardGain", "feedForwardEnabled", "filterTau", "aMax", "nudgeEnabled", "nudgeDurationSec",
        "nudgeFraction"};
    EXPECT_EQ(keys, expected);

    // The tilt set makes the stricter round trip: a tilt-specific field lost on the way would come
    // back as the pan default and break the equality.
    auto back = ControlParams::fromJsonText(*ControlParams::tiltDefault().toJsonText());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, ControlParams::tiltDefault());
}

TEST(ControlParamsTest, ReadingFillsPanDefaultsAndClamps)
{
    auto empty = ControlParams::fromJsonText("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ControlParams::defaults());

    // A null counts as a missing key and an unknown key is ignored; neither fails the read.
    auto nulled = ControlParams::fromJsonText(R"({"leadRoomEnabled": null, "vMax": 7, "extra": "x"})");
    ASSERT_TRUE(nulled);
    EXPECT_TRUE(nulled->leadRoomEnabled);
    EXPECT_EQ(nulled->vMax, 7);

    auto clamped = ControlParams::fromJsonText(
        R"({"panTrim": 0.9, "leadRoomMax": -1, "feedForwardGain": 3, "softLandingDecelFloor": 0.01, "softLandingDecelRef": 0})");
    ASSERT_TRUE(clamped);
    ControlParams expected = ControlParams::defaults();
    expected.panTrim = 0.4;
    expected.leadRoomMax = 0;
    expected.feedForwardGain = 1;
    expected.softLandingDecelFloor = 0.05;
    expected.softLandingDecelRef = 1e-6;
    EXPECT_EQ(*clamped, expected);
}

TEST(ControlParamsTest, WrongTypesFailTheWholeRead)
{
    // A number does not pass for a bool, and valid JSON that is not an object is refused just like
    // text that does not parse.
    for (const char* text : {R"({"vMax": "fast"})", R"({"nudgeEnabled": 1})", R"([1, 2])", "3", "{"}) {
        std::string error;
        EXPECT_FALSE(ControlParams::fromJsonText(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(ControlParamsTest, InitialiserClampsButFieldAssignmentDoesNot)
{
    const ControlParams d;
    // Arguments are positional, and feedForwardReleaseTau comes before leadVelThreshold here, the
    // reverse of the JSON order. Both are doubles, so swapping them would still compile.
    ControlParams p(d.deadbandEnter, d.deadbandExit, d.vMax, d.kP, d.kD, d.responseExponent,
                    d.minTrackingFraction, d.softLandingError, d.softLandingDecelFloor, d.softLandingDecelRef,
                    -1, d.leadRoomEnabled, d.leadRoomMax, d.leadResponse, d.leadSmoothingTau,
                    d.feedForwardReleaseTau, d.leadVelThreshold, d.feedForwardGain, d.feedForwardEnabled,
                    d.filterTau, d.aMax, d.nudgeEnabled, d.nudgeDurationSec, d.nudgeFraction);
    EXPECT_EQ(p.panTrim, -0.4);
    p.panTrim = -1;
    EXPECT_EQ(p.panTrim, -1);

    p.vMax = std::numeric_limits<double>::quiet_NaN();
    // JSON has no NaN, so writing yields no text at all instead of a record with a damaged field.
    EXPECT_FALSE(p.toJsonText());
}

TEST(PanAnchorBlendTest, BlendsFromCentreToHead)
{
    struct Case {
        std::optional<double> headX;
        double expected;
    };
    // The head's weight grows with its distance from the centre at 0.4. At 0.02 away it counts for
    // nothing, at 0.2 fully, and at 0.065 by half: 0.4 + 0.065 * 0.5 = 0.4325, mirrored to 0.3675
    // on the other side. A missing or NaN head leaves the centre.
    const Case cases[] = {
        {std::nullopt, 0.4},
        {0.42, 0.4},
        {0.6, 0.6},
        {0.465, 0.4325},
        {std::numeric_limits<double>::quiet_NaN(), 0.4},
        {0.335, 0.3675},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(PanAnchorBlend::anchorX(c.headX, 0.4), c.expected, 1e-12) << c.headX.value_or(-1);
    }
}

TEST(SubjectObservationTest, CenteredAndErrors)
{
    const auto c = SubjectObservation::centered();
    EXPECT_EQ(c.errorX(), 0);
    EXPECT_EQ(c.errorY(), 0);
    EXPECT_TRUE(c.locked);
    EXPECT_EQ(c.confidence, 1.0);
    EXPECT_FALSE(c.headX);
    SubjectObservation right = c;
    right.centerX = 1;
    EXPECT_EQ(right.errorX(), 1);
    EXPECT_NE(right, c);
    // Back at the centred 0.5, the head height is the only difference left, so equality must look
    // at that field too.
    right.centerX = 0.5;
    right.headHeight = 0.1;
    EXPECT_NE(right, c);
}

}  // namespace
}  // namespace varn
