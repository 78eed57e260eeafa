/*
 * Checks how full-body and upper-body detections of the same people are joined, first as index
 * pairs and then as finished observations. The table feeds box lists to `merge` and compares the
 * pairs exactly, so both the pairing and its output order are fixed. The second test runs
 * `combineHumanObservations` on rectangles with confidences, where the joined result must carry
 * one box and one confidence per person.
 */
#include "core/perception/DetectionMerge.hpp"
#include "core/perception/HumanObservation.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

using DetectionMerge::MergedCandidate;
using std::nullopt;

TEST(DetectionMergeTest, Table)
{
    // These boxes are given by centre and size, so this one spans x 0.4 to 0.6 and y 0.2 to 0.8;
    // the overlap arithmetic below relies on its right edge at 0.6.
    const NormalizedBox body{0.5, 0.5, 0.2, 0.6};
    const NormalizedBox upperInside{0.5, 0.35, 0.16, 0.2};
    // Upper-body boxes of area 0.01 whose part inside `body` is 69% and 71% of their area.
    const NormalizedBox upper69{0.6 + 0.05 - 0.069, 0.5, 0.1, 0.1};
    // Spans x 0.529 to 0.629, so 0.071 of its 0.1 width lies left of the body's edge.
    const NormalizedBox upper71{0.6 + 0.05 - 0.071, 0.5, 0.1, 0.1};
    const NormalizedBox farAway{0.1, 0.1, 0.05, 0.05};
    const NormalizedBox flat{0.5, 0.35, 0.1, 0.0};

    // Each wanted candidate holds a full-body index, then an upper-body index; `nullopt` marks the
    // side that found no partner.
    struct Case {
        const char* name;
        std::vector<NormalizedBox> full, upper;
        std::vector<MergedCandidate> want;
    };
    const Case cases[] = {
        {"both empty", {}, {}, {}},
        {"only full bodies", {body, farAway}, {}, {{0, nullopt}, {1, nullopt}}},
        {"only upper bodies", {}, {farAway, body}, {{nullopt, 0}, {nullopt, 1}}},
        {"upper inside full", {body}, {upperInside}, {{0, 0}}},
        {"69 percent does not pair", {body}, {upper69}, {{0, nullopt}, {nullopt, 0}}},
        {"71 percent pairs", {body}, {upper71}, {{0, 0}}},
        {"two uppers inside one full: lower index pairs", {body}, {upperInside, upperInside},
         {{0, 0}, {nullopt, 1}}},
        {"two fulls tie for one upper: lower full index wins", {body, body}, {upperInside},
         {{0, 0}, {1, nullopt}}},
        {"unpaired upper bodies come after every full body", {farAway, body}, {upper69, upperInside},
         {{0, nullopt}, {1, 1}, {nullopt, 0}}},
        {"best overlap wins over input order", {body}, {upper71, upperInside}, {{0, 1}, {nullopt, 0}}},
        {"degenerate box never pairs", {body}, {flat}, {{0, nullopt}, {nullopt, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectionMerge::merge(c.full, c.upper), c.want);
    }
    // The 69 percent box that stayed alone under the default threshold pairs once the threshold is
    // lowered to 0.6.
    EXPECT_EQ(DetectionMerge::merge({body}, {upper69}, 0.6), (std::vector<MergedCandidate>{{0, 0}}));
}

TEST(HumanObservationTest, CombinesFullAndUpperBodies)
{
    const HumanObservation full{{0.4, 0.2, 0.2, 0.6}, 0.6f};
    const HumanObservation fullOther{{0.0, 0.0, 0.1, 0.3}, 0.7f};
    const HumanObservation upper{{0.42, 0.5, 0.16, 0.25}, 0.8f};
    const HumanObservation upperAlone{{0.8, 0.6, 0.1, 0.2}, 0.3f};

    const auto onlyFull = combineHumanObservations({full, fullOther}, {});
    ASSERT_EQ(onlyFull.size(), 2u);
    EXPECT_EQ(onlyFull[0].boundingBox, full.boundingBox);
    EXPECT_EQ(onlyFull[1].confidence, 0.7f);
    const auto again = combineHumanObservations({full, fullOther}, {});
    EXPECT_NE(again[0].id, onlyFull[0].id);  // fresh identifiers on every pass

    const auto merged = combineHumanObservations({full}, {upper, upperAlone});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].boundingBox, full.boundingBox);
    // The joined person keeps the full body's box but reports 0.8, the higher of 0.6 and 0.8.
    EXPECT_EQ(merged[0].confidence, 0.8f);
    EXPECT_EQ(merged[1].boundingBox, upperAlone.boundingBox);
    EXPECT_EQ(merged[1].confidence, 0.3f);
}

}  // namespace
}  // namespace varn
