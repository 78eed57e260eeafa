/*
 * Matches two lists of boxes one to one by overlap. Pairs reaching the threshold are sorted best
 * first and accepted greedily while both boxes are still free. The output holds indexes into the
 * input lists, so it is meaningful only while those lists keep their order.
 */
#include "core/perception/DetectionMerge.hpp"

#include <algorithm>

namespace varn::DetectionMerge {

double overlapScore(const NormalizedBox& fullBody, const NormalizedBox& upperBody)
{
    return fullBody.overlapOfSmaller(upperBody);
}

std::vector<MergedCandidate> merge(const std::vector<NormalizedBox>& fullBodies,
                                   const std::vector<NormalizedBox>& upperBodies, double overlapThreshold)
{
    std::vector<MergedCandidate> result;
    const int fullCount = int(fullBodies.size());
    const int upperCount = int(upperBodies.size());
    if (upperCount == 0) {
        for (int i = 0; i < fullCount; ++i) result.push_back(MergedCandidate{i, std::nullopt});
        return result;
    }
    if (fullCount == 0) {
        for (int j = 0; j < upperCount; ++j) result.push_back(MergedCandidate{std::nullopt, j});
        return result;
    }

    struct Pair {
        int full;
        int upper;
        double score;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < fullCount; ++i) {
        for (int j = 0; j < upperCount; ++j) {
            const double score = overlapScore(fullBodies[size_t(i)], upperBodies[size_t(j)]);
            if (score >= overlapThreshold) pairs.push_back({i, j, score});
        }
    }
    // Ties are broken by both indexes. No two pairs share both, so the order is total and the
    // result repeatable even though std::sort is not stable.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.full != b.full) return a.full < b.full;
        return a.upper < b.upper;
    });

    std::vector<std::optional<int>> partnerOfFull(static_cast<size_t>(fullCount));
    std::vector<bool> upperTaken(size_t(upperCount), false);
    // With scores 0.9 for (0,0), 0.8 for (1,0) and 0.75 for (1,1), the first is taken, the second
    // is skipped because upper box 0 is gone, and the third pairs full 1 with upper 1.
    for (const Pair& p : pairs) {
        if (partnerOfFull[size_t(p.full)] || upperTaken[size_t(p.upper)]) continue;
        partnerOfFull[size_t(p.full)] = p.upper;
        upperTaken[size_t(p.upper)] = true;
    }

    for (int i = 0; i < fullCount; ++i) result.push_back(MergedCandidate{i, partnerOfFull[size_t(i)]});
    for (int j = 0; j < upperCount; ++j) {
        if (!upperTaken[size_t(j)]) result.push_back(MergedCandidate{std::nullopt, j});
    }
    return result;
}

}  // namespace varn::DetectionMerge
