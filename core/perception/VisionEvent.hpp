// Something perception did that the operator must hear of, reported once, in the result of the
// frame it happened on: the operator's event log, the flight recorder and a bench clip's
// markers record it. The text is the line for the event log.
#pragma once

#include <string>

namespace varn {

struct VisionEvent {
    enum class Kind {
        // After the subject was reported lost, the lock was taken up again on a person found
        // near where it was lost, who may be somebody else.
        lockTakenUpAgain,
        // Shortly after a tap far from the centre of the person it picked, the lock moved to a
        // person who came into view centred on the tapped point, or, the box it picked having
        // held two people, to the one of them who looks like the tapped spot once they drew apart.
        lockMovedToTappedPerson,
    };

    Kind kind = Kind::lockTakenUpAgain;
    double timestamp = 0;  // the frame's time
    std::string text;

    static constexpr const char* lockTakenUpAgainText = "Lock taken up again after the subject was lost";
    static constexpr const char* lockMovedToTappedPersonText =
        "Lock moved to the person who came into view where the operator tapped";
    static constexpr const char* lockNarrowedToTappedPersonText =
        "Lock narrowed to the person tapped as the people in the tapped box drew apart";

    friend bool operator==(const VisionEvent&, const VisionEvent&) = default;
};

}  // namespace varn
