// The first moments after the operator's tap. The engine locks at once onto the box the tap
// picked, but a tap far from that box's centre often meant somebody the detector did not see
// yet: a person standing behind the one in front, or entering at the edge of the picture. For a
// short while after such a tap, a person who comes into view centred on the tapped point (the
// point carried along with the camera's own shift) is the one the operator meant, and the lock
// moves to them once. Somebody coming in at the edge of the picture is only partly in view: their
// box grows inward from the edge and its centre leaves the tapped point, so a point between that
// centre and the edge counts as centred. A box about as tall as the picked one, where the picked
// box stood at the tap, is that person's own outline left behind (or something they hid at their
// distance), never somebody coming into view; nor is a larger box the lock's box lies within (the
// person picked, outlined together with whoever stands beside them). Such a tap may also have picked
// one box holding two people walking together, the one meant half hidden: the pick then stays open
// until that box splits, and the part that looks like the tapped spot (as it looked at the tap)
// takes the lock. Somebody hidden behind the person picked is often walking across, and is first
// seen after the tap (nobody stood there at the tap) a few steps off the tapped point, no
// longer on their box: the point may have been left behind on the way, as far as a walker goes
// sideways in the time since the tap. For them, the picked box counts where it stands now (moved
// on with the lock), not where it stood at the tap, which they may well have walked through. A tap
// near the centre of the box it picked is never second-guessed.
// Plain value type, stepped by the vision engine on its queue; top-left space throughout.
#pragma once

#include "core/perception/IdentityFrame.hpp"
#include "core/perception/NormalizedBox.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace varn {

class TapFollowUp {
public:
    struct Config {
        // A tap at most this far from the picked box's centre (in halves of the box's width and
        // height, the larger of the two) is well placed: the lock it made stays.
        double wellPlacedFit = 0.25;
        // How long after the tap a better-fitting person may still take the lock over.
        double windowSec = 1.0;
        // The person taking over must have the tapped point this close to their centre...
        double centredFit = 0.35;
        // ...and at most this fraction of the picked box's fit.
        double fitRatio = 0.5;
        // Somebody first seen overlapping the box the tap picked (where it stood at the tap) may
        // have walked sideways off the tapped point since, at most this many of their own widths
        // a second (a brisk walk across the picture goes about three).
        double hiddenWalkWidthsPerSec = 1.5;
        // A box sharing this much of the smaller of it and the lock's box (intersection over
        // the smaller area), and about as tall, is the locked person's own again: a sliver at the
        // edge grown into a whole person, or a box that held two people splitting. Somebody
        // standing behind the locked person, or coming in farther off, is shorter. The same holds
        // for the box the tap picked, where it stood at the tap.
        double sameBoxOverlap = 0.7;
        double sameHeightRatio = 0.85;  // the shorter box's height over the taller's
        // Somebody seen on the last detection frame about as tall (this ratio) and within a body
        // width of the box centred on the tap, who has since come closer to the tapped point by
        // this many of their widths, walked onto it: passing through, not the one meant.
        double walkerHeightRatio = 0.7;
        double walkedInWidths = 0.25;
        // How long the pick stays open for its box to split. Two people walking together are
        // found as two once they draw a little apart, which may take a few seconds.
        double openPickSec = 5.0;
        // The parts of a split: narrower than the lock's box and lying this much (of the part)
        // inside it.
        double splitOverlap = 0.6;
        // The part looking like the tapped spot by this much more than every other part is the
        // one meant; with no clear answer the pick stays as it is.
        double lookMargin = 0.05;
    };
    // Who takes the lock: `person` indexes the frame's detections; `split` tells a part of the
    // picked box that split from somebody who came into view at the tap.
    struct Move {
        size_t person = 0;
        bool split = false;
    };
    // How much the person detected as `detections[i]` looks like the tapped spot did at the tap
    // (a similarity, higher is more alike), or nothing when it cannot be told.
    using LookAt = std::function<std::optional<double>(size_t i)>;

    TapFollowUp() = default;
    explicit TapFollowUp(Config config) : config_(config) {}

    const Config& config() const { return config_; }

    // How far the point lies from the box's centre, in halves of its size (the larger axis):
    // 0 at the centre, 1 on the nearer edge pair; infinite for a box without size.
    static double fit(const NormalizedBox& box, double x, double y);
    // The same for a person who may be cut off by the picture's edge: where the box reaches an
    // edge, the person's centre may lie anywhere between the box's centre and that edge, and a
    // point there counts as centred along that axis.
    static double fitInView(const NormalizedBox& box, double x, double y);
    // Whether `box` is the locked person's own box again (see Config); also used with the box
    // the tap picked.
    bool sameAsLock(const NormalizedBox& box, const NormalizedBox& locked) const;
    // Whether `box` is larger than the lock's box and holds it (that much of it, see Config): the
    // locked person, perhaps with somebody beside them, never somebody who came into view alone.
    bool holdsLock(const NormalizedBox& box, const NormalizedBox& locked) const;

    // A tap at (x, y) just locked onto `picked` at time t; a well-placed tap ends the follow-up.
    // `others`: everybody else detected on the tap's frame.
    void begin(double x, double y, const NormalizedBox& picked, double t,
               const std::vector<NormalizedBox>& others = {});
    // Nothing more to follow (an unlock, a lock not made by a tap, a reset).
    void end() { active_ = false; }
    bool active() const { return active_; }
    // The box the tap picked (carried with the camera's shift).
    const NormalizedBox& picked() const { return picked_; }

    // One frame: carries the tapped point with the camera's shift and ends the follow-up once its
    // window has passed. With the frame's detections, answers the person who should have the
    // lock instead of `locked` (the current lock's box), ending the follow-up. Without `lookAt`
    // the pick is not kept open for a split.
    std::optional<Move> step(double t, const CameraShift& shift, const std::vector<NormalizedBox>* detections,
                             const std::optional<NormalizedBox>& locked, const LookAt& lookAt = {});

private:
    // Somebody who came into view centred on the tapped point.
    std::optional<size_t> cameIntoView(const std::vector<NormalizedBox>& detections,
                                       const std::optional<NormalizedBox>& locked, double since) const;
    // How well `box` is centred on the tapped point (see the header comment), or nothing when it is
    // not the one meant: above `most`, or the picked person's own outline.
    std::optional<double> centredFit(const NormalizedBox& box, double since, double most) const;
    // The tapped point as seen from `box`: slid sideways toward its centre by as far as somebody
    // who stood hidden behind the picked box could have walked since the tap.
    double tappedXFor(const NormalizedBox& box, double since) const;
    // Where the lock's box split into people, the part that looks like the tapped spot (unless,
    // `justTapped`, another part is centred on the tapped point); the first split closes the
    // pick, answered or not.
    std::optional<size_t> splitPart(const std::vector<NormalizedBox>& detections, const NormalizedBox& locked,
                                    const LookAt& lookAt, bool justTapped);
    // Of `parts`, the one centred on the tapped point and fitting it far better than the others.
    std::optional<size_t> centredPart(const std::vector<NormalizedBox>& detections,
                                      const std::vector<size_t>& parts) const;
    // Whether `before`, seen on an earlier detection frame, may be the person now found as `box`:
    // about as tall and within a body width (see Config).
    bool seenAs(const NormalizedBox& before, const NormalizedBox& box) const;
    // Whether `box` (one of `detections`) is somebody seen on the last detection frame who walked
    // onto the tapped point.
    bool walkedIn(const NormalizedBox& box, const std::vector<NormalizedBox>& detections) const;
    // Whether `before`, seen on the last detection frame, is found again on this one as another
    // box than `box`, nearer where they stood: they are still there and `box` is somebody else
    // (two people in step at a short distance are both about as tall, and within a body width).
    bool stillFoundElsewhere(const NormalizedBox& before, const NormalizedBox& box,
                             const std::vector<NormalizedBox>& detections) const;
    void remember(const std::vector<NormalizedBox>& boxes, const std::optional<NormalizedBox>& locked);

    Config config_;
    std::vector<NormalizedBox> seen_;  // the last detection frame's people but the locked one
    std::vector<NormalizedBox> seenAtTap_;  // everybody but the picked one, on the tap's frame
    bool active_ = false;
    bool pickOpen_ = false;
    double x_ = 0, y_ = 0;
    double pickedFit_ = 0;
    NormalizedBox picked_;     // the box the tap picked, carried with the camera's shift
    NormalizedBox pickedNow_;  // the same, carried along with the lock's own motion too
    std::optional<NormalizedBox> lastLock_;
    double tapTime_ = 0;
};

}  // namespace varn
