/*
 * Pins the rules of the calibration record: repair of values into their ranges and conversion to
 * and from JSON. The two are separate steps, so decoding accepts an out-of-range number of the
 * right type and leaves it to clamped() to bring it back. A wrong type, in contrast, fails the
 * whole decode with an error text.
 */
#include "core/calibration/Calibration.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CalibrationTest, ClampedRepairsEachFieldIntoItsRange)
{
    struct Case {
        // A pointer to member lets one table drive the fields of type double; the integer
        // microstep has its own test.
        double Calibration::*field;
        double value;
        double expected;
    };
    // Finite values go to the nearest limit, so 1e9 becomes 100000. NaN and the infinities take
    // the field's default instead: 800 for the pan steps, 1564.44 for the tilt steps.
    const Case cases[] = {
        {&Calibration::panStepsPerDegree, 0.5, 1},
        {&Calibration::panStepsPerDegree, 1e9, 100000},
        {&Calibration::panStepsPerDegree, kNaN, 800},
        {&Calibration::panStepsPerDegree, kInf, 800},
        {&Calibration::tiltStepsPerDegree, -kInf, 1564.44},
        {&Calibration::tiltSoftLimitDegrees, -5, 0},
        {&Calibration::tiltSoftLimitDegrees, 25, 21},
        {&Calibration::tiltMaxSlewDegPerSec, 0.1, 0.5},
        {&Calibration::panMaxSlewDegPerSec, 61, 60},
        {&Calibration::panMaxAccelDegPerSec2, 10, 50},
        {&Calibration::tiltMaxAccelDegPerSec2, 30000, 20000},
        {&Calibration::hfovDegrees, 500, 180},
        {&Calibration::hfovDegrees, 0.1, 0.5},
    };
    for (const auto& c : cases) {
        Calibration record;
        record.*c.field = c.value;
        EXPECT_EQ(record.clamped().*c.field, c.expected) << c.value;
    }
}

TEST(CalibrationTest, ClampedMicrostepAndUnchangedInRange)
{
    for (auto [in, out] : {std::pair{0, 1}, {-3, 1}, {1000, 256}, {16, 16}}) {
        Calibration record;
        record.microstep = in;
        EXPECT_EQ(record.clamped().microstep, out);
    }
    Calibration inRange;
    inRange.panDirectionInverted = true;
    inRange.hfovDegrees = 72;
    EXPECT_EQ(inRange.clamped(), inRange);
}

TEST(CalibrationTest, JsonRoundTripAndMissingKeys)
{
    const Calibration d = Calibration::defaults();
    const nlohmann::json j = d.toJson();
    // Makes the test fail when toJson gains or loses a key.
    EXPECT_EQ(j.size(), 10u);
    EXPECT_TRUE(j.at("microstep").is_number_integer());
    EXPECT_TRUE(j.at("panDirectionInverted").is_boolean());
    EXPECT_EQ(Calibration::fromJson(j), d);

    EXPECT_EQ(Calibration::fromJson(nlohmann::json::object()), d);

    // Unknown keys are ignored and null counts as missing, so only the field of view differs from
    // the defaults.
    auto onlyFov = Calibration::fromJson({{"hfovDegrees", 72}, {"unknown", "x"}, {"tiltSoftLimitDegrees", nullptr}});
    ASSERT_TRUE(onlyFov);
    Calibration expected;
    expected.hfovDegrees = 72;
    EXPECT_EQ(*onlyFov, expected);

    // Decoding does not repair.
    EXPECT_EQ(Calibration::fromJson({{"hfovDegrees", 500}})->hfovDegrees, 500);
}

TEST(CalibrationTest, WrongTypesFailTheDecode)
{
    // Types are strict: 8.5 is no integer, a number in quotes is no number and 1 is no boolean.
    // The last two values are not objects at all.
    const nlohmann::json bad[] = {
        {{"microstep", 8.5}},
        {{"panStepsPerDegree", "800"}},
        {{"panDirectionInverted", 1}},
        nlohmann::json::array(),
        "text",
    };
    for (const auto& j : bad) {
        // Fresh for each case, so that a text left by an earlier failure cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(Calibration::fromJson(j, &error)) << j.dump();
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace varn
