// Conversions between rectangle space (normalised, origin lower left, y up) and pixel
// rectangles of an image (origin top left, y down), and the working-image helpers the
// vision layer shares.
#pragma once

#include "core/perception/NormalizedRect.hpp"

#include <opencv2/core.hpp>

namespace varn::vision {

inline cv::Rect2d toPixels(const NormalizedRect& r, cv::Size size)
{
    return {r.minX() * size.width, (1.0 - r.maxY()) * size.height, (r.maxX() - r.minX()) * size.width,
            (r.maxY() - r.minY()) * size.height};
}

inline NormalizedRect fromPixels(const cv::Rect2d& r, cv::Size size)
{
    const double w = size.width > 0 ? size.width : 1;
    const double h = size.height > 0 ? size.height : 1;
    return {r.x / w, 1.0 - (r.y + r.height) / h, r.width / w, r.height / h};
}

// `frame` scaled down (never up) to at most `maxWidth` pixels wide; the same image when it fits.
cv::Mat scaledToWidth(const cv::Mat& frame, int maxWidth);

// A single-channel 8-bit copy (or view) of a BGR, BGRA or grey frame.
cv::Mat toGrey(const cv::Mat& frame);

// A three-channel BGR view or copy of a BGR, BGRA or grey frame.
cv::Mat toBgr(const cv::Mat& frame);

}  // namespace varn::vision
