/*
 * Plays taps that hit nobody and checks who may still answer them. UnansweredTap begins with the
 * point, the time and the people seen at that moment, then is stepped frame by frame with the
 * camera shift and the detections. It may name only somebody who first comes into view near the
 * point, which is why it has to follow those seen elsewhere from frame to frame. Once somebody is
 * named, the tap is no longer active. The last test checks the choice among boxes by itself.
 */
#include "core/perception/UnansweredTap.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace varn {
namespace {

// One step's input, with the time counted from the tap at 0.0. A list that is present but empty
// means that detection ran and found nobody.
struct WaitFrame {
    double t;
    std::optional<std::vector<NormalizedBox>> detections;  // absent: detection did not run
    CameraShift shift{};
};

struct WaitCase {
    const char* name;
    std::vector<NormalizedBox> seenAtTap;
    std::vector<WaitFrame> frames;
    std::optional<size_t> takenAt;  // the frame whose answer names somebody
    size_t who = 0;                 // and whom, among that frame's detections
};

// Top-left space. The tap lands on a walker coming in at the right edge, not yet detected.
constexpr double tapX = 0.972, tapY = 0.463;
const NormalizedBox standing{0.626, 0.428, 0.040, 0.128};  // far from the tapped point
const NormalizedBox entering{0.956, 0.466, 0.053, 0.140};  // the walker, found: the point in their box

TEST(UnansweredTapTest, TakesOnlySomebodyWhoComesIntoViewWhereTheTapLanded)
{
    // The box at 0.93 ends at 0.955, only 0.017 from the point, and is taken. The one at 0.87 has
    // its centre 0.10 away but ends at 0.89, 0.08 short of the point, and is not. Walkers coming
    // from 0.80 move by about 0.05 a frame and stay known, even after a frame that found nobody. A
    // shift of -0.05 carries the spot from 0.972 to 0.922, inside the box at 0.915. An answer at
    // 0.96 s is in time, one at 1.1 s is not.
    const std::vector<WaitCase> cases = {
        {"coming in at the edge, found on the next detection frame", {standing},
         {{0.04, std::nullopt}, {0.08, std::vector{standing, entering}}}, 1, 1},
        {"found late in the window", {standing}, {{0.5, std::vector{standing}}, {0.96, std::vector{entering, standing}}},
         1, 0},
        {"too late: the window has passed", {standing}, {{0.5, std::vector{standing}}, {1.1, std::vector{entering}}},
         std::nullopt},
        {"outside the box but within the tap's reach", {standing},
         {{0.08, std::vector{standing, NormalizedBox{0.93, 0.45, 0.05, 0.14}}}}, 0, 1},
        {"a newcomer a body width beside the point, centre within reach", {standing},
         {{0.08, std::vector{standing, NormalizedBox{0.87, 0.45, 0.04, 0.12}}}}, std::nullopt},
        {"somebody a body width beside the point at the tap steps up to it",
         {NormalizedBox{0.87, 0.45, 0.04, 0.12}}, {{0.12, std::vector{NormalizedBox{0.93, 0.45, 0.04, 0.12}}}},
         std::nullopt},
        {"a newcomer beyond the tap's reach", {standing},
         {{0.08, std::vector{standing, NormalizedBox{0.80, 0.45, 0.04, 0.12}}}}, std::nullopt},
        {"of two newcomers, the one whose box holds the point", {},
         {{0.08, std::vector{NormalizedBox{0.87, 0.45, 0.04, 0.12}, entering}}}, 0, 1},
        {"somebody seen elsewhere at the tap walks onto the point",
         {NormalizedBox{0.80, 0.45, 0.05, 0.14}},
         {{0.12, std::vector{NormalizedBox{0.85, 0.45, 0.05, 0.14}}},
          {0.24, std::vector{NormalizedBox{0.90, 0.45, 0.05, 0.14}}},
          {0.36, std::vector{NormalizedBox{0.95, 0.46, 0.05, 0.14}}}},
         std::nullopt},
        {"somebody first seen elsewhere after the tap walks onto the point", {},
         {{0.12, std::vector{NormalizedBox{0.80, 0.45, 0.05, 0.14}}},
          {0.24, std::vector{NormalizedBox{0.84, 0.45, 0.05, 0.14}}},
          {0.36, std::vector{NormalizedBox{0.88, 0.45, 0.05, 0.14}}},
          {0.48, std::vector{NormalizedBox{0.93, 0.46, 0.05, 0.14}}}},
         std::nullopt},
        {"somebody seen elsewhere, missed once, then within the tap's reach",
         {NormalizedBox{0.80, 0.45, 0.05, 0.14}},
         {{0.12, std::vector<NormalizedBox>{}}, {0.24, std::vector{NormalizedBox{0.845, 0.46, 0.05, 0.14}}}},
         std::nullopt},
        {"a newcomer beside somebody seen elsewhere who is still there",
         {NormalizedBox{0.80, 0.45, 0.05, 0.14}},
         {{0.12, std::vector{NormalizedBox{0.81, 0.45, 0.05, 0.14}, NormalizedBox{0.962, 0.46, 0.05, 0.14}}}}, 0, 1},
        {"the camera turned: the tapped spot moved with the picture", {standing},
         {{0.04, std::nullopt, {-0.05, 0}}, {0.08, std::vector{standing, NormalizedBox{0.915, 0.466, 0.053, 0.140}}}},
         1, 1},
        {"the camera turned: whoever comes in at the old spot is not the one", {standing},
         {{0.04, std::nullopt, {-0.2, 0}}, {0.08, std::vector{entering}}}, std::nullopt},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        UnansweredTap tap;
        tap.begin(tapX, tapY, 0.0, c.seenAtTap);
        // Without this check, a tap that never became active would skip the loop below, and the
        // rows expecting nobody would pass for the wrong reason.
        ASSERT_TRUE(tap.active());
        std::optional<size_t> takenAt;
        for (size_t k = 0; k < c.frames.size() && tap.active(); ++k) {
            const WaitFrame& f = c.frames[k];
            // The pointer is null when detection did not run; the shift still has to be passed on
            // so that the tapped spot follows the picture.
            const auto who = tap.step(f.t, f.shift, f.detections ? &*f.detections : nullptr);
            if (!who) continue;
            EXPECT_EQ(*who, c.who);
            EXPECT_FALSE(tap.active()) << "the tap is answered once";
            takenAt = k;
        }
        // Compares the frame as well as the fact: an answer that comes too early fails just as one
        // that never comes.
        EXPECT_EQ(takenAt, c.takenAt);
    }
}

TEST(UnansweredTapTest, PickPrefersTheBoxHoldingThePointThenTheNearestCentreWithinReach)
{
    const NormalizedBox front{0.50, 0.50, 0.20, 0.60}, behind{0.55, 0.40, 0.08, 0.30};
    struct PickCase {
        const char* name;
        double x, y;
        // Marks by index the boxes to pass over. An empty list passes over nobody.
        std::vector<bool> skip;
        std::optional<size_t> picked;
    };
    // With the nearer box passed over, the tap at 0.56 falls to front, which spans x from 0.40 to
    // 0.60 and holds the point too. A mark therefore removes a candidate without ending the
    // search.
    const std::vector<PickCase> cases = {
        {"inside both: the nearer centre", 0.56, 0.40, {}, 1},
        {"inside one only", 0.45, 0.70, {}, 0},
        {"outside both, close beside one", 0.62, 0.30, {}, 1},
        {"a body width beside one, its centre within reach", 0.67, 0.40, {}, std::nullopt},
        {"beyond reach", 0.90, 0.10, {}, std::nullopt},
        {"the nearer one passed over", 0.56, 0.40, {false, true}, 0},
        {"everybody passed over", 0.56, 0.40, {true, true}, std::nullopt},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnansweredTap::pick({front, behind}, c.x, c.y, 0.15, c.skip), c.picked);
    }
}

}  // namespace
}  // namespace varn
