// Who an operator's tap picks among the people detected on its frame. Plain functions, top-left
// space throughout.
#pragma once

#include "core/perception/NormalizedBox.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace varn {

// A tap outside a box reaches it only this far from its edge, in the box's own width (sideways)
// or height (above and below).
inline constexpr double tapBesideReach = 0.5;

// Of `people`, the one a tap at (x, y) picks: the first box holding the point whose centre is
// nearest it, else the nearest centre within `reach` whose box lies within `tapBesideReach` of the
// point; nobody when the tap is beside every person.
std::optional<size_t> pickTappedPerson(const std::vector<NormalizedBox>& people, double x, double y, double reach);

}  // namespace varn
