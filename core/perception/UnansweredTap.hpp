// A tap that found nobody. The tap releases the subject at once, as a tap beside every person
// does; but an operator who taps a walker the detector has not found yet (coming in at the edge
// of the picture, or out from behind somebody) means that walker. For a short while the tap is
// remembered, its point carried along with the camera's own shift, and the first person detected
// where it landed (inside their box, or close beside it with their centre within the tap's reach)
// takes the lock, as if the tap had come a moment later. Somebody seen since the tap standing or
// walking elsewhere (out of the tap's reach) is never taken, wherever they walk to: the tap was
// not on them.
// Plain value type, stepped by the vision engine on its queue; top-left space throughout.
#pragma once

#include "core/perception/IdentityFrame.hpp"
#include "core/perception/NormalizedBox.hpp"

#include <optional>
#include <vector>

namespace varn {

class UnansweredTap {
public:
    struct Config {
        // How long after the tap a person coming into view there still takes the lock.
        double windowSec = 1.0;
        // A centre this close to the tapped point counts as tapped (the tap's own reach).
        double reach = 0.15;
        // A box on a later detection frame about as tall (this ratio of the taller) and within
        // this many body widths of a box seen before is the same person, moved on (a brisk walker
        // covers about one width between detection frames).
        double sameHeightRatio = 0.7;
        double sameReachWidths = 1.5;
    };

    UnansweredTap() = default;
    explicit UnansweredTap(Config config) : config_(config) {}

    // A tap at (x, y) at time t picked nobody among `seen` (everybody detected on its frame).
    void begin(double x, double y, double t, const std::vector<NormalizedBox>& seen);
    // Nothing more to wait for (a lock made, an unlock, a reset).
    void end() { active_ = false; }
    bool active() const { return active_; }
    double x() const { return x_; }
    double y() const { return y_; }

    // One frame: carries the tapped point with the camera's shift and ends once the window has
    // passed. With the frame's detections, answers the person who takes the lock, ending the wait.
    std::optional<size_t> step(double t, const CameraShift& shift, const std::vector<NormalizedBox>* detections);

    // A tap outside a box reaches it only this far from its edge, in the box's own width (sideways)
    // or height (above and below).
    static constexpr double besideReach = 0.5;

    // Of `people`, the one a tap at (x, y) picks: the first box holding the point whose centre
    // is nearest it, else the nearest centre within `reach` whose box lies within `besideReach` of
    // the point; people marked in `skip` are passed over.
    static std::optional<size_t> pick(const std::vector<NormalizedBox>& people, double x, double y, double reach,
                                      const std::vector<bool>& skip = {});

private:
    bool farFromPoint(const NormalizedBox& box) const;
    // Per person seen clearly elsewhere since the tap: their box among `detections`, if found.
    std::vector<std::optional<size_t>> findElsewhere(const std::vector<NormalizedBox>& detections) const;

    Config config_;
    std::vector<NormalizedBox> elsewhere_;  // the people seen clearly elsewhere, where last seen
    bool active_ = false;
    double x_ = 0, y_ = 0;
    double tapTime_ = 0;
};

}  // namespace varn
