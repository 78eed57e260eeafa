/*
 * Pins down two small decisions: when a horizontal pixel shift counts as plausible frame motion
 * and how far to believe it, and which tracker the stored defaults select. The first is a table of
 * pure inputs and results; the second rewrites one key in an in-memory store and reads the choice
 * after each change.
 */
#include "core/base/UserDefaults.hpp"
#include "core/perception/FrameMotionRules.hpp"
#include "core/perception/HotPathChoice.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace varn {
namespace {

TEST(FrameMotionRulesTest, PlausibilityAndConfidence)
{
    struct Case {
        const char* name;
        double px;
        int width;
        std::optional<NormalizedRect> subject;
        std::optional<FrameMotionSample> want;
    };
    // The shift is divided by the frame width, and 0.25 is the last accepted magnitude: 160 / 640
    // passes, 166.4 / 640 = 0.26 does not, in either direction. Confidence drops as the subject
    // covers more of the frame: an area of 0.25 leaves 0.5, an area of 0.6 leaves 0.
    const Case cases[] = {
        {"no subject", -64, 640, std::nullopt, FrameMotionSample{-0.1, 1.0}},
        {"at the limit", 160, 640, std::nullopt, FrameMotionSample{0.25, 1.0}},
        {"just past the limit", 166.4, 640, std::nullopt, std::nullopt},
        {"past the limit, leftward", -166.4, 640, std::nullopt, std::nullopt},
        {"half by half subject", 32, 640, NormalizedRect{0.2, 0.2, 0.5, 0.5}, FrameMotionSample{0.05, 0.5}},
        {"subject over most of the frame", 32, 640, NormalizedRect{0, 0.2, 1, 0.6}, FrameMotionSample{0.05, 0}},
        {"no width", 10, 0, std::nullopt, std::nullopt},
        {"not a number", std::nan(""), 640, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameMotionRules::sample(c.px, c.width, c.subject), c.want);
    }
}

TEST(HotPathChoiceTest, OnlyTheExactTextFearChoosesTheNeuralTracker)
{
    MemoryUserDefaults defaults;
    EXPECT_EQ(hotPathChoiceFromDefaults(defaults), HotPathChoice::vision);
    for (const char* text : {"FEAR", "vision", "vision-track-object", ""}) {
        defaults.setString(hotPathTrackerDefaultsKey, text);
        EXPECT_EQ(hotPathChoiceFromDefaults(defaults), HotPathChoice::vision) << text;
    }
    defaults.setString(hotPathTrackerDefaultsKey, "fear");
    EXPECT_EQ(hotPathChoiceFromDefaults(defaults), HotPathChoice::fear);
    // The integer replaces the text "fear" under the same key, so a value of another type falls
    // back to the default choice.
    defaults.setInt(hotPathTrackerDefaultsKey, 3);
    EXPECT_EQ(hotPathChoiceFromDefaults(defaults), HotPathChoice::vision);
    EXPECT_STREQ(rawValue(HotPathChoice::vision), "vision-track-object");
    EXPECT_STREQ(rawValue(HotPathChoice::fear), "fear");
}

}  // namespace
}  // namespace varn
