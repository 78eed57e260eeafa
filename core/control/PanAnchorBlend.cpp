/*
 * Weights the head's offset from the centre by smoothstep.
 */
#include "core/control/PanAnchorBlend.hpp"

#include <algorithm>
#include <cmath>

namespace varn::PanAnchorBlend {

double anchorX(std::optional<double> headX, double centerX)
{
    if (!headX || !std::isfinite(*headX)) return centerX;
    const double d = *headX - centerX;
    const double w = std::min(std::max((std::abs(d) - blendStart) / (blendFull - blendStart), 0.0), 1.0);
    // An offset of 0.065 gives w = 0.5 and a factor of 0.5, moving the anchor by 0.0325.
    return centerX + w * w * (3.0 - 2.0 * w) * d;
}

}  // namespace varn::PanAnchorBlend
