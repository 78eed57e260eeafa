// The body joints the head estimate reads, as a pose source reports them (points in
// rectangle space with a confidence), and the rule that turns one pose into a head
// candidate: the mean of the head joints found, with a width from the ears, nose and ear,
// eyes or shoulders; without head joints a point above the shoulders.
#pragma once

#include "core/perception/NormalizedRect.hpp"

#include <array>
#include <optional>

namespace varn {

enum class BodyJoint { leftShoulder, rightShoulder, nose, leftEye, rightEye, leftEar, rightEar, neck };

// Joints below this confidence count as missing.
inline constexpr float headJointMinConfidence = 0.3f;

struct RecognizedPoint {
    NormalizedPoint location;  // rectangle space
    float confidence = 0;
};

struct BodyPose {
    std::array<std::optional<RecognizedPoint>, 8> joints{};

    void set(BodyJoint joint, NormalizedPoint location, float confidence)
    {
        joints[size_t(joint)] = RecognizedPoint{location, confidence};
    }
    // The joint's location, or nothing when it was not recognised or is below the least confidence.
    std::optional<NormalizedPoint> joint(BodyJoint joint) const;
};

// A head position found in a body pose: the point (rectangle space) and, when one could be
// estimated, the head width as a fraction of the frame width.
struct HeadCandidate {
    NormalizedPoint point;
    std::optional<double> widthN;

    friend bool operator==(const HeadCandidate&, const HeadCandidate&) = default;
};

std::optional<HeadCandidate> headCandidateOf(const BodyPose& pose);

}  // namespace varn
