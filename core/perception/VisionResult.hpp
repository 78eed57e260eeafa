// One processed frame's perception output: the people of the latest detection pass, the
// locked subject's box (rectangle space) and confidence, the subject observation for the
// control side (top-left space), the measured background shift, the head box size, the
// identity status text, the timing and the events of this frame (several when results were
// merged on their way to the main thread). The vision engine produces one per frame (plus one on
// reset); the control engine and the operator interface consume it.
#pragma once

#include "core/control/SubjectObservation.hpp"
#include "core/perception/DetectedPerson.hpp"
#include "core/perception/NormalizedRect.hpp"
#include "core/perception/PerceptionTiming.hpp"
#include "core/perception/VisionEvent.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varn {

struct VisionResult {
    std::vector<DetectedPerson> candidates;
    std::optional<NormalizedRect> lockedBox;
    float confidence = 0;
    SubjectObservation observation;
    std::optional<double> backgroundShiftX;
    double backgroundShiftConfidence = 0;
    std::optional<double> headBoxWidth;   // fraction of the frame width
    std::optional<double> headBoxHeight;  // fraction of the frame height
    std::optional<std::string> identityState;
    std::optional<PerceptionTiming> timing;
    std::vector<VisionEvent> events;

    // The observation of a frame without subject: centre (0.5, 0.5), size 0, confidence 0,
    // not locked, no head.
    static SubjectObservation noSubjectObservation(double timestamp)
    {
        SubjectObservation o;
        o.centerX = 0.5;
        o.centerY = 0.5;
        o.width = 0;
        o.height = 0;
        o.confidence = 0;
        o.locked = false;
        o.timestamp = timestamp;
        return o;
    }
};

}  // namespace varn
