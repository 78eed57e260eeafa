/*
 * Checks which of two overlapping boxes a tap picks, by index, and when it picks nobody.
 */
#include "core/perception/TapPick.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace varn {
namespace {

TEST(TapPickTest, PrefersTheBoxHoldingThePointThenTheNearestCentreWithinReach)
{
    const NormalizedBox front{0.50, 0.50, 0.20, 0.60}, behind{0.55, 0.40, 0.08, 0.30};
    struct PickCase {
        const char* name;
        double x, y;
        std::optional<size_t> picked;
    };
    const std::vector<PickCase> cases = {
        {"inside both: the nearer centre", 0.56, 0.40, 1},
        {"inside one only", 0.45, 0.70, 0},
        {"outside both, close beside one", 0.62, 0.30, 1},
        {"a body width beside one, its centre within reach", 0.67, 0.40, std::nullopt},
        {"beyond reach", 0.90, 0.10, std::nullopt},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.name);
        // At x = 0.67 the centre of behind is 0.12 away, within the reach of 0.15, but its edge at
        // 0.59 is 0.08 away and nobody is picked. At 0.62 that gap is only 0.03.
        EXPECT_EQ(pickTappedPerson({front, behind}, c.x, c.y, 0.15), c.picked);
    }
    EXPECT_EQ(pickTappedPerson({}, 0.5, 0.5, 0.15), std::nullopt) << "nobody detected";
}

}  // namespace
}  // namespace varn
