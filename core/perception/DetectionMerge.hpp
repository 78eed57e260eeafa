// Pairs the full-body and the upper-body detections of one frame so that every person
// becomes exactly one candidate: a full-body box takes the upper-body box lying inside it
// (intersection over the smaller area, greedy by best overlap), every unmatched box of
// either kind stays a candidate of its own. Pure functions; the person detector uses it.
#pragma once

#include "core/perception/NormalizedBox.hpp"

#include <optional>
#include <vector>

namespace varn::DetectionMerge {

inline constexpr double defaultOverlapThreshold = 0.7;

struct MergedCandidate {
    std::optional<int> fullBody;   // index into the full-body list
    std::optional<int> upperBody;  // index into the upper-body list

    friend bool operator==(const MergedCandidate&, const MergedCandidate&) = default;
};

// Intersection over the smaller of the two areas, capped at 1; 0 when disjoint or degenerate.
double overlapScore(const NormalizedBox& fullBody, const NormalizedBox& upperBody);

// Full-body candidates first in input order (with their partner, if any), then the
// unpaired upper-body boxes in input order.
std::vector<MergedCandidate> merge(const std::vector<NormalizedBox>& fullBodies,
                                   const std::vector<NormalizedBox>& upperBodies,
                                   double overlapThreshold = defaultOverlapThreshold);

}  // namespace varn::DetectionMerge
