// The centre-and-size box of the core library in top-left space (x to the right, y downward,
// fractions of the frame), with its geometry and its JSON form {"cx","cy","w","h"}. The
// identity tracker and the detection merge work on it; conversions to and from rectangle
// space (origin lower left, y up) sit here too.
#pragma once

#include "core/perception/NormalizedRect.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace varn {

struct NormalizedBox {
    double cx = 0;
    double cy = 0;
    double w = 0;
    double h = 0;

    // Rectangle (x, y, w, h) in rectangle space -> box: cx = x + w/2, cy = 1 - (y + h/2).
    static NormalizedBox fromRect(const NormalizedRect& rect);
    // Box -> rectangle: origin from the unclamped size, size clamped at 0.
    NormalizedRect toRect() const;

    // Sizes below zero count as zero.
    double area() const;
    double iou(const NormalizedBox& other) const;
    bool iouAtLeast(const NormalizedBox& other, double threshold) const { return iou(other) >= threshold; }
    // Intersection over the smaller of the two areas, capped at 1.
    double overlapOfSmaller(const NormalizedBox& other) const;
    double centerDistance(const NormalizedBox& other) const;
    // Edges included; a box without positive size contains nothing.
    bool contains(double x, double y) const;

    // True when some pair (in list order) has an intersection over union >= threshold.
    static bool anyPairOverlaps(const std::vector<NormalizedBox>& boxes, double threshold);

    // Keys in the order cx, cy, w, h.
    nlohmann::ordered_json toJson() const;
    // Requires all four keys as numbers; other keys are ignored.
    static std::optional<NormalizedBox> fromJson(const nlohmann::json& json, std::string* error = nullptr);

    friend bool operator==(const NormalizedBox&, const NormalizedBox&) = default;
};

}  // namespace varn
