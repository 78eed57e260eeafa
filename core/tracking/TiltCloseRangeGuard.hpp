// Guards tilt framing when the subject comes so close that its box fills the picture from top to
// bottom: the box centre then stops being a useful tilt target. The guard detects close range,
// takes authority away from box-based tilt framing (the control engine blends its tilt target by
// `authority`) and, while engaged, can drive a short ramped reframe of its own: upward when the
// head is lost at or near the top edge, downward when a stable head has too much headroom. While
// it reframes the engine suppresses the tilt smooth tracker and drives tilt with the reframe
// velocity. Runs on the control engine's queue. Image y runs 0 (top) to 1 (bottom); a negative
// tilt velocity tilts up.
#pragma once

#include "core/base/StrictJson.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varn {

// Defaults are the values the control engine builds the guard with.
struct TiltCloseRangeGuardConfig {
    double engageHeight = 0.88;                   // box height that counts as close range
    double releaseHeight = 0.8;                   // box height below which a release may start
    double topClipY = 0.005;                      // a box top at or above this line is clipped
    double bottomClipY = 0.995;                   // a box bottom at or below this line is clipped
    double persistenceConfirmSec = 0.15;          // engage and fast release; memory of top clips
    double heightReleaseConfirmSec = 0.45;
    double engageTau = 0.25;                      // authority falling to 0
    double releaseTau = 0.6;                      // authority returning to 1
    double headMisframedAboveY = 0.06;            // a stable head above this line is too near the top
    double headReframeConfirmSec = 0.5;
    double headReframeMaxDegPerSec = 1.2;
    double headReframeRampDegPerSec2 = 3.0;
    double headAnchorFilterTau = 0.5;             // head anchor and box-top filters; stop look-ahead
    double headAnchorReseedAfterSec = 0.5;        // pose absence after which the anchor is stale
    double headCrownClippedY = 0.02;
    double headCrownConfirmSec = 0.5;
    double poseDarkCorroborationWindowSec = 1.5;  // how far back a top clip explains a pose loss
    double reframeTaperBandY = 0.08;
    double reframeTaperFloorDegPerSec = 0.25;
    double excessHeadroomBandY = 0.12;
    double excessHeadroomConfirmSec = 0.5;

    // A copy limited to the working ranges (ramps, time constants and the taper band above 0),
    // the way every configuration the guard runs with is built.
    TiltCloseRangeGuardConfig clamped() const;

    // All 21 keys are required numbers; the decoded values are clamped like an initialised record.
    static std::optional<TiltCloseRangeGuardConfig> fromJson(const json::Json& j, std::string* error = nullptr);
    json::Json toJson() const;

    bool operator==(const TiltCloseRangeGuardConfig&) const = default;
};

class TiltCloseRangeGuard {
public:
    enum class ReframeArmReason { anchorNearTop, poseDarkTopClipped, crownClipped, excessHeadroom };
    static std::string_view toString(ReframeArmReason reason);
    static std::optional<ReframeArmReason> reasonFromString(std::string_view text);

    // The configuration is clamped into its working ranges.
    explicit TiltCloseRangeGuard(const TiltCloseRangeGuardConfig& config = TiltCloseRangeGuardConfig{});

    // Released with full authority; the configuration is kept.
    void reset();

    // One tick; returns the new authority of box-based tilt framing (0...1).
    double update(std::optional<double> headY, std::optional<double> headHeight, double boxCenterY, double boxHeight,
                  double dt, double crownTarget, double halfVerticalFovDeg);

    const TiltCloseRangeGuardConfig& config() const { return config_; }
    bool isEngaged() const { return isEngaged_; }
    double authority() const { return authority_; }
    bool isMisAimGeometry() const { return isMisAimGeometry_; }
    bool isReframing() const { return isReframing_; }
    bool reframeDrivesDown() const { return reframeDrivesDown_; }
    double reframeVelDegPerSec() const { return reframeVelDegPerSec_; }
    std::optional<double> stabilizedHeadY() const { return stabilizedHeadY_; }
    std::optional<double> stabilizedHeadHeight() const { return stabilizedHeadHeight_; }
    std::optional<ReframeArmReason> lastArmReason() const { return lastArmReason_; }
    std::optional<double> filteredBoxTopY() const { return filteredBoxTopY_; }
    std::optional<double> sinceTopClipTransitionSec() const { return sinceTopClipTransitionSec_; }
    double poseAbsentSec() const { return poseAbsentSec_; }
    double excessHeadroomHeldSec() const { return excessHeadroomHeldSec_; }

    // Engaged at close range proper (not merely aimed too low).
    bool isEngagedCloseRange() const { return isEngaged_ && !isMisAimGeometry_; }
    // The velocity the engine drives tilt with; absent once no reframe runs and it has ramped out.
    std::optional<double> reframeVelocity() const;

    bool operator==(const TiltCloseRangeGuard&) const = default;

private:
    struct Frame;
    struct Reach;

    // The phases of one tick, in order.
    Frame frameOf(std::optional<double> headY, std::optional<double> headHeight, double boxCenterY,
                  double boxHeight) const;
    void updateEngagement(const Frame& f, double dt);
    void updateAuthority(double dt);
    void updateHeadAnchor(const Frame& f, double dt, double k);
    void updateBoxTop(const Frame& f, double dt, double k);
    double reframeSpeedTarget(const Frame& f, double dt, double crownTarget, double halfVerticalFovDeg);
    Reach reachOf(const Frame& f, double crownTarget, double halfVerticalFovDeg) const;
    std::optional<ReframeArmReason> armReason(const Frame& f, const Reach& r, double dt, double crownTarget);

    void clearArmTimers();
    double reframeSpeed(double distance) const;

    TiltCloseRangeGuardConfig config_;
    bool isEngaged_ = false;
    double authority_ = 1.0;
    bool isMisAimGeometry_ = false;
    bool isReframing_ = false;
    double reframeVelDegPerSec_ = 0;
    bool reframeDrivesDown_ = false;
    std::optional<double> stabilizedHeadY_;
    std::optional<double> stabilizedHeadHeight_;
    std::optional<ReframeArmReason> lastArmReason_;
    double crownArmHeldSec_ = 0;
    double excessHeadroomHeldSec_ = 0;
    double engageHeldSec_ = 0;
    double fastReleaseHeldSec_ = 0;
    double heightReleaseHeldSec_ = 0;
    double reframeArmHeldSec_ = 0;
    double crownUnclippedHeldSec_ = 0;
    double poseAbsentSec_ = 0;
    std::optional<double> filteredBoxTopY_;
    std::optional<double> sinceTopClipTransitionSec_;
    double topUnclippedHeldSec_ = 0;
    std::optional<double> filteredBoxTopAtPoseLoss_;
};

}  // namespace varn
