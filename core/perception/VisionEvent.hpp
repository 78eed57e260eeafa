// Something perception did that the operator must hear of, reported once, in the result of the
// frame it happened on: the operator's event log, the flight recorder and a bench clip's
// markers record it. The text is the line for the event log.
#pragma once

#include <string>

namespace varn {

struct VisionEvent {
    enum class Kind {
        // The lock moved from the person followed until now to another one.
        lockMovedToAnotherPerson,
    };

    Kind kind = Kind::lockMovedToAnotherPerson;
    double timestamp = 0;  // the frame's time
    std::string text;

    static constexpr const char* lockMovedText = "Lock moved to another person";

    friend bool operator==(const VisionEvent&, const VisionEvent&) = default;
};

}  // namespace varn
