// One-to-one assignment of rows to columns at the least total cost (the Hungarian method with
// potentials, O(rows² × columns)), for matching a frame's detections to people's motion tracks.
// A pair whose cost is not finite is not allowed: such a row stays unassigned rather than take
// it. Pure function; sizes are a frame's people, a dozen or so.
#pragma once

#include <vector>

namespace varn {

// `cost[r][c]` for every row r and column c (all rows the same length). The answer holds, for
// every row, its column or -1. Among the assignments that pair as many rows as possible through
// allowed pairs, it is one of the least total cost.
std::vector<int> minCostAssignment(const std::vector<std::vector<double>>& cost);

}  // namespace varn
