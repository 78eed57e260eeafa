// One detected person: a fresh identifier per detection pass, the box in rectangle space
// (origin lower left, y up) and a 0...1 confidence. Two people are equal when their
// identifiers are; box and confidence are not compared, so a list compares by identifiers.
#pragma once

#include "core/perception/NormalizedRect.hpp"
#include "core/perception/Uuid.hpp"

namespace varn {

struct DetectedPerson {
    Uuid id = Uuid::random();
    NormalizedRect boundingBox;
    float confidence = 0;

    friend bool operator==(const DetectedPerson& a, const DetectedPerson& b) { return a.id == b.id; }
};

}  // namespace varn
