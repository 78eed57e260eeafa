#include "core/perception/TapFollowUp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace varn {
namespace {

// Top-left space. The picked person stands in front; the tap lands off their centre.
const NormalizedBox front{0.33, 0.43, 0.10, 0.46};

struct Frame {
    double t;
    std::optional<std::vector<NormalizedBox>> detections;  // absent: detection did not run
    CameraShift shift{};
    std::optional<NormalizedBox> locked = front;
};

struct Case {
    const char* name;
    double tapX, tapY;
    NormalizedBox picked;
    std::vector<Frame> frames;
    std::optional<size_t> movesAt;  // the frame whose answer names somebody (always detection 1)
    std::vector<NormalizedBox> othersAtTap{};
};

TEST(TapFollowUpTest, MovesTheLockOnlyToSomebodyWhoComesIntoViewAtTheTap)
{
    // The person meant: smaller (farther back), centred on the tapped point.
    const NormalizedBox behind{0.315, 0.36, 0.06, 0.28};
    const NormalizedBox frontWalkedOn{0.38, 0.42, 0.10, 0.46};
    const std::vector<Case> cases = {
        {"hidden behind the person in front, then seen",
         0.315, 0.36, front,
         {{0.04, std::nullopt, {}, front}, {0.08, std::vector{front, behind}}, {0.12, std::vector{frontWalkedOn, behind}}},
         1},
        {"not while detection does not run, still within the window",
         0.315, 0.36, front,
         {{0.1, std::nullopt}, {0.5, std::nullopt}, {0.9, std::vector{frontWalkedOn, behind}, {}, frontWalkedOn}},
         2},
        {"a well-placed tap is never second-guessed",
         0.335, 0.40, front,
         {{0.1, std::vector{front, NormalizedBox{0.335, 0.40, 0.05, 0.25}}}},
         std::nullopt},
        {"too late: the window has passed",
         0.315, 0.36, front,
         {{0.5, std::vector{front}}, {1.2, std::vector{frontWalkedOn, behind}, {}, frontWalkedOn}},
         std::nullopt},
        {"nobody centred on the tap",
         0.315, 0.36, front,
         {{0.1, std::vector{front, NormalizedBox{0.29, 0.36, 0.06, 0.28}}}},
         std::nullopt},
        {"entering at the edge: the sliver the tap picked grows into the whole person",
         0.979, 0.525, NormalizedBox{0.988, 0.524, 0.025, 0.166},
         {{0.2, std::vector{NormalizedBox{0.5, 0.4, 0.04, 0.12}, NormalizedBox{0.968, 0.521, 0.064, 0.171}}, {},
           NormalizedBox{0.979, 0.522, 0.025, 0.165}}},
         std::nullopt},
        {"a box that held two splits: the half at the tap is as tall as the lock",
         0.969, 0.390, NormalizedBox{0.946, 0.394, 0.104, 0.416},
         {{0.44, std::vector{NormalizedBox{0.912, 0.402, 0.089, 0.341}, NormalizedBox{0.969, 0.394, 0.063, 0.394}}, {},
           NormalizedBox{0.960, 0.401, 0.097, 0.419}}},
         std::nullopt},
        {"entering at the edge behind the person picked",
         0.980, 0.355, NormalizedBox{0.943, 0.385, 0.107, 0.390},
         {{0.32, std::vector{NormalizedBox{0.913, 0.376, 0.101, 0.340}, NormalizedBox{0.972, 0.350, 0.056, 0.246}}, {},
           NormalizedBox{0.924, 0.386, 0.123, 0.413}}},
         0},
        {"the camera turned: the tapped spot moved with the picture",
         0.315, 0.36, front,
         {{0.04, std::nullopt, {0.05, 0}, front},
          {0.08, std::vector{frontWalkedOn, NormalizedBox{0.365, 0.36, 0.06, 0.28}}, {0.0, 0.0}, frontWalkedOn}},
         1},
        {"the camera turned: whoever stands at the old spot is not the one",
         0.315, 0.36, front,
         {{0.04, std::nullopt, {0.05, 0}, front}, {0.08, std::vector{frontWalkedOn, behind}, {0.0, 0.0}, frontWalkedOn}},
         std::nullopt},
        {"somebody walking through the tapped point is not the one meant",
         0.315, 0.36, front,
         {{0.1, std::vector{front, NormalizedBox{0.35, 0.36, 0.06, 0.28}}},
          {0.2, std::vector{front, NormalizedBox{0.316, 0.36, 0.06, 0.29}}}},
         std::nullopt, {NormalizedBox{0.38, 0.36, 0.06, 0.27}}},
        {"already walking there on the tap's frame",
         0.315, 0.36, front,
         {{0.1, std::vector{front, NormalizedBox{0.316, 0.36, 0.06, 0.28}}}},
         std::nullopt, {NormalizedBox{0.345, 0.36, 0.06, 0.28}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TapFollowUp follow;
        follow.begin(c.tapX, c.tapY, c.picked, 0.0, c.othersAtTap);
        std::optional<size_t> movedAt;
        for (size_t k = 0; k < c.frames.size(); ++k) {
            const Frame& f = c.frames[k];
            const auto who = follow.step(f.t, f.shift, f.detections ? &*f.detections : nullptr, f.locked);
            if (!who) continue;
            EXPECT_EQ(*who, 1u);
            movedAt = k;
            EXPECT_FALSE(follow.active()) << "the lock moves once";
            break;
        }
        EXPECT_EQ(movedAt, c.movesAt);
    }
}

TEST(TapFollowUpTest, FitCountsInHalvesOfTheBox)
{
    EXPECT_DOUBLE_EQ(TapFollowUp::fit(front, 0.33, 0.43), 0.0);
    EXPECT_DOUBLE_EQ(TapFollowUp::fit(front, 0.38, 0.43), 1.0);   // on the right edge
    EXPECT_DOUBLE_EQ(TapFollowUp::fit(front, 0.33, 0.315), 0.5);  // halfway up
    EXPECT_TRUE(std::isinf(TapFollowUp::fit(NormalizedBox{0.5, 0.5, 0, 0.2}, 0.5, 0.5)));
}

}  // namespace
}  // namespace varn
