// A person's clothing colours as a short unit vector, cheap enough to compute for every person
// near the subject on every detection frame (tens of microseconds a box). The box's central
// columns are split into a torso band and a legs band; each band gives an HSV histogram
// (12 hue x 4 saturation x 4 value bins), normalised to sum 1 and square-rooted, and the two are
// joined and scaled to unit length. The dot product of two signatures is then the mean
// Bhattacharyya coefficient of their band histograms: 1 for identical colours, 0 for disjoint ones.
//
// On the plaza test video a person's signature is closer to their own earlier signature than to
// any other person's in about 95 % of comparisons (the re-identification network manages about
// 84 % there, at a few hundred times the cost), so the vision engine uses it to keep a lock on
// the right person where people cross.
#pragma once

#include "core/perception/NormalizedRect.hpp"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace varn::vision {

// The signature of the person in `box` (rectangle space) on a BGR (or BGRA, grey) frame, or
// nothing when the box covers too few pixels.
std::optional<std::vector<float>> colourSignature(const cv::Mat& frame, const NormalizedRect& box);

// How alike two signatures are (their dot product, 0...1), or nothing when they were not made
// alike (different lengths).
std::optional<double> signatureSimilarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace varn::vision
