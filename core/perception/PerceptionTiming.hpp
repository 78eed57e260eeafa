// Where one frame's time went, in seconds on the host clock (the camera's presentation
// times run on it too). Carried by every vision result of the frame pipeline for the
// latency readouts.
#pragma once

#include <limits>

namespace varn {

struct PerceptionTiming {
    double framePTS = 0;            // the frame's presentation time
    double captureDeliverySec = 0;  // host arrival - framePTS
    double queueWaitSec = 0;        // processing start - host arrival
    double hotPathSec = 0;          // hot-path track step; 0 when it did not run
    double detectionSec = 0;        // person detection or the body pose step; 0 when neither ran
    // Presentation time of the latest frame that ran detection; NaN until detection has run
    // once after a reset.
    double lastDetectionFramePTS = std::numeric_limits<double>::quiet_NaN();
    double emitHostTime = 0;        // host time the result was handed on
};

}  // namespace varn
