/*
 * Builds the person list from two sets of observations. Boxes are converted for the overlap
 * matching, and the returned indexes lead back to the original observations, from which box and
 * confidence are taken.
 */
#include "core/perception/HumanObservation.hpp"

#include "core/perception/DetectionMerge.hpp"

#include <algorithm>

namespace varn {

std::vector<DetectedPerson> combineHumanObservations(const std::vector<HumanObservation>& fullBodies,
                                                     const std::vector<HumanObservation>& upperBodies)
{
    std::vector<DetectedPerson> people;
    if (upperBodies.empty()) {
        for (const HumanObservation& o : fullBodies) people.push_back({Uuid::random(), o.boundingBox, o.confidence});
        return people;
    }
    std::vector<NormalizedBox> fullBoxes, upperBoxes;
    // Both box lists keep the order of their observations, which lets the merged indexes address
    // either.
    for (const HumanObservation& o : fullBodies) fullBoxes.push_back(NormalizedBox::fromRect(o.boundingBox));
    for (const HumanObservation& o : upperBodies) upperBoxes.push_back(NormalizedBox::fromRect(o.boundingBox));
    for (const DetectionMerge::MergedCandidate& c :
         DetectionMerge::merge(fullBoxes, upperBoxes, DetectionMerge::defaultOverlapThreshold)) {
        const HumanObservation* full = c.fullBody ? &fullBodies[size_t(*c.fullBody)] : nullptr;
        const HumanObservation* upper = c.upperBody ? &upperBodies[size_t(*c.upperBody)] : nullptr;
        DetectedPerson person;
        // Each merged candidate has at least one index set, so upper is non-null whenever full is
        // null.
        person.boundingBox = full ? full->boundingBox : upper->boundingBox;
        // A missing side counts as 0, so a lone box keeps its own confidence.
        person.confidence = std::max(full ? full->confidence : 0.0f, upper ? upper->confidence : 0.0f);
        people.push_back(person);
    }
    return people;
}

}  // namespace varn
