// Chooses the horizontal point the pan axis aims at: the box centre, the head, or a
// smoothstep blend of the two when the head sits slightly off the centre. The control
// engine calls it every tick with the smoothed observation.
#pragma once

#include <optional>

namespace varn::PanAnchorBlend {

inline constexpr double blendStart = 0.03;
inline constexpr double blendFull = 0.10;

// A head within blendStart of the centre leaves the anchor on the centre, one at
// blendFull or further moves it onto the head; a non-finite head is ignored.
double anchorX(std::optional<double> headX, double centerX);

}  // namespace varn::PanAnchorBlend
