// Turns the two lists of human rectangles a detector found on one frame (whole bodies and
// upper bodies, each in the detector's order) into the frame's list of detected people:
// without upper bodies the whole bodies as they are; otherwise merged with DetectionMerge,
// each person taking the full-body box when it has one and the higher of the two confidences.
#pragma once

#include "core/perception/DetectedPerson.hpp"
#include "core/perception/NormalizedRect.hpp"

#include <vector>

namespace varn {

struct HumanObservation {
    NormalizedRect boundingBox;  // rectangle space
    float confidence = 0;        // 0...1
};

std::vector<DetectedPerson> combineHumanObservations(const std::vector<HumanObservation>& fullBodies,
                                                     const std::vector<HumanObservation>& upperBodies);

}  // namespace varn
