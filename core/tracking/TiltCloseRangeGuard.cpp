/*
 * Fades an authority value towards 0 while the subject fills the picture and back to 1 afterwards,
 * and meanwhile runs its own tilt reframe to bring the head to a target height. Each update turns
 * the input into a Frame, settles engagement, moves the authority, filters the head and box top,
 * and then picks a reframe speed that is approached at a limited ramp. Reframes start and continue
 * only while engaged. The stages share timers and filtered values, so their order within a tick
 * matters. The configuration part limits, reads and writes the tuning values.
 */
#include "core/tracking/TiltCloseRangeGuard.hpp"

#include "core/tracking/Bounds.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// Field table shared by decoding and encoding, in stored order.
struct Field {
    const char* key;
    double TiltCloseRangeGuardConfig::*member;
};

// Both JSON directions loop over this table, so a field added here is written out and also becomes
// required when reading. The keys are the stored format: renaming one makes existing records
// unreadable.
constexpr Field kFields[] = {
    {"engageHeight", &TiltCloseRangeGuardConfig::engageHeight},
    {"releaseHeight", &TiltCloseRangeGuardConfig::releaseHeight},
    {"topClipY", &TiltCloseRangeGuardConfig::topClipY},
    {"bottomClipY", &TiltCloseRangeGuardConfig::bottomClipY},
    {"persistenceConfirmSec", &TiltCloseRangeGuardConfig::persistenceConfirmSec},
    {"heightReleaseConfirmSec", &TiltCloseRangeGuardConfig::heightReleaseConfirmSec},
    {"engageTau", &TiltCloseRangeGuardConfig::engageTau},
    {"releaseTau", &TiltCloseRangeGuardConfig::releaseTau},
    {"headMisframedAboveY", &TiltCloseRangeGuardConfig::headMisframedAboveY},
    {"headReframeConfirmSec", &TiltCloseRangeGuardConfig::headReframeConfirmSec},
    {"headReframeMaxDegPerSec", &TiltCloseRangeGuardConfig::headReframeMaxDegPerSec},
    {"headReframeRampDegPerSec2", &TiltCloseRangeGuardConfig::headReframeRampDegPerSec2},
    {"headAnchorFilterTau", &TiltCloseRangeGuardConfig::headAnchorFilterTau},
    {"headAnchorReseedAfterSec", &TiltCloseRangeGuardConfig::headAnchorReseedAfterSec},
    {"headCrownClippedY", &TiltCloseRangeGuardConfig::headCrownClippedY},
    {"headCrownConfirmSec", &TiltCloseRangeGuardConfig::headCrownConfirmSec},
    {"poseDarkCorroborationWindowSec", &TiltCloseRangeGuardConfig::poseDarkCorroborationWindowSec},
    {"reframeTaperBandY", &TiltCloseRangeGuardConfig::reframeTaperBandY},
    {"reframeTaperFloorDegPerSec", &TiltCloseRangeGuardConfig::reframeTaperFloorDegPerSec},
    {"excessHeadroomBandY", &TiltCloseRangeGuardConfig::excessHeadroomBandY},
    {"excessHeadroomConfirmSec", &TiltCloseRangeGuardConfig::excessHeadroomConfirmSec},
};

}  // namespace

// MARK: configuration

TiltCloseRangeGuardConfig TiltCloseRangeGuardConfig::clamped() const
{
    TiltCloseRangeGuardConfig c = *this;
    // Keeps the release height at or below the engage height, so there is no height at which both
    // would apply.
    c.releaseHeight = std::min(c.releaseHeight, c.engageHeight);
    c.persistenceConfirmSec = atLeast(0, c.persistenceConfirmSec);
    c.heightReleaseConfirmSec = atLeast(0, c.heightReleaseConfirmSec);
    c.engageTau = atLeast(0.001, c.engageTau);
    c.releaseTau = atLeast(0.001, c.releaseTau);
    c.headMisframedAboveY = atLeast(0, c.headMisframedAboveY);
    c.headReframeConfirmSec = atLeast(0, c.headReframeConfirmSec);
    c.headReframeMaxDegPerSec = atLeast(0, c.headReframeMaxDegPerSec);
    c.headReframeRampDegPerSec2 = atLeast(0.001, c.headReframeRampDegPerSec2);
    c.headAnchorFilterTau = atLeast(0.001, c.headAnchorFilterTau);
    c.headAnchorReseedAfterSec = atLeast(0, c.headAnchorReseedAfterSec);
    c.headCrownConfirmSec = atLeast(0, c.headCrownConfirmSec);
    c.poseDarkCorroborationWindowSec = atLeast(0, c.poseDarkCorroborationWindowSec);
    c.reframeTaperBandY = atLeast(1e-6, c.reframeTaperBandY);
    // The floor is capped by the maximum speed, which must already be limited at this point.
    // Otherwise the taper could run faster close to the goal than far from it.
    c.reframeTaperFloorDegPerSec = std::min(atLeast(0, c.reframeTaperFloorDegPerSec), c.headReframeMaxDegPerSec);
    c.excessHeadroomBandY = atLeast(0, c.excessHeadroomBandY);
    c.excessHeadroomConfirmSec = atLeast(0, c.excessHeadroomConfirmSec);
    return c;
}

std::optional<TiltCloseRangeGuardConfig> TiltCloseRangeGuardConfig::fromJson(const json::Json& j, std::string* error)
{
    if (!j.is_object()) {
        if (error) *error = "close-range guard configuration is not a JSON object";
        return std::nullopt;
    }
    TiltCloseRangeGuardConfig c;
    json::ObjectReader reader(j);
    for (const Field& f : kFields) reader.required(f.key, c.*(f.member));
    if (!reader.ok()) {
        if (error) *error = reader.error();
        return std::nullopt;
    }
    // Stored records pass through the same limits as built ones: a ramp or time constant of 0
    // would otherwise divide by zero in the reframe.
    return c.clamped();
}

json::Json TiltCloseRangeGuardConfig::toJson() const
{
    json::Json j = json::Json::object();
    for (const Field& f : kFields) j[f.key] = this->*(f.member);
    return j;
}

// MARK: guard

std::string_view TiltCloseRangeGuard::toString(ReframeArmReason reason)
{
    switch (reason) {
    case ReframeArmReason::anchorNearTop: return "anchorNearTop";
    case ReframeArmReason::poseDarkTopClipped: return "poseDarkTopClipped";
    case ReframeArmReason::crownClipped: return "crownClipped";
    case ReframeArmReason::excessHeadroom: return "excessHeadroom";
    }
    return "";
}

std::optional<TiltCloseRangeGuard::ReframeArmReason> TiltCloseRangeGuard::reasonFromString(std::string_view text)
{
    // Compares against toString so that each spelling exists once. A new reason must be added to
    // this list too, or its text reads back as nullopt.
    for (auto r : {ReframeArmReason::anchorNearTop, ReframeArmReason::poseDarkTopClipped,
                   ReframeArmReason::crownClipped, ReframeArmReason::excessHeadroom})
        if (toString(r) == text) return r;
    return std::nullopt;
}

TiltCloseRangeGuard::TiltCloseRangeGuard(const TiltCloseRangeGuardConfig& config) : config_(config.clamped()) {}

// Starts over from the configuration alone: engagement, timers and filtered values go back to
// their initial state at once, with no ramp.
void TiltCloseRangeGuard::reset()
{
    *this = TiltCloseRangeGuard(config_);
}

std::optional<double> TiltCloseRangeGuard::reframeVelocity() const
{
    // A velocity is still reported after the reframe has ended, until the ramp has brought it to
    // rest.
    if (!isReframing_ && std::abs(reframeVelDegPerSec_) <= 1e-6) return std::nullopt;
    return reframeVelDegPerSec_;
}

// Called on disengagement and whenever a reframe starts or ends, so the next one has to earn its
// full confirmation time again.
void TiltCloseRangeGuard::clearArmTimers()
{
    crownArmHeldSec_ = 0;
    excessHeadroomHeldSec_ = 0;
    reframeArmHeldSec_ = 0;
    crownUnclippedHeldSec_ = 0;
}

double TiltCloseRangeGuard::reframeSpeed(double distance) const
{
    // With a band of 0.1, a floor of 1 and a maximum of 5, a distance of 0.05 gives a taper of 0.5
    // and a speed of 3. At or beyond the band the speed is the maximum, and at 0 it is the floor.
    const double taper = std::clamp(distance / config_.reframeTaperBandY, 0.0, 1.0);
    return config_.reframeTaperFloorDegPerSec +
           (std::abs(config_.headReframeMaxDegPerSec) - config_.reframeTaperFloorDegPerSec) * taper;
}

// What one tick's picture shows: the box (a non-finite box counts as none), its clipping, and
// the head when pose sees it.
struct TiltCloseRangeGuard::Frame {
    double top = 0;
    bool topClipped = false;
    bool bottomFree = false;
    double height = 0;
    bool posePresent = false;
    // Holds 0 when there is no pose, so read it only together with posePresent; headH depends on
    // headHeightValid in the same way.
    double headY = 0;
    bool headHeightValid = false;
    double headH = 0;
};

// How far a reframe has still to go, with the look-ahead of the stop it needs.
struct TiltCloseRangeGuard::Reach {
    bool anchorUsable = false;
    // Distances are in frame heights, and a positive value means there is still way to go in that
    // direction.
    double upDistance = 0;
    double downDistance = 0;
};

double TiltCloseRangeGuard::update(std::optional<double> headY, std::optional<double> headHeight, double boxCenterY,
                                   double boxHeight, double dt, double crownTarget, double halfVerticalFovDeg)
{
    // A zero, negative or NaN step leaves all timers and filters untouched and repeats the last
    // authority.
    if (!(dt > 0)) return authority_;
    const Frame f = frameOf(headY, headHeight, boxCenterY, boxHeight);
    // Set before the stages below because engagement and reframing both read it. A cut-off top
    // with the bottom still in view means the box sits too high, not that the subject fills the
    // picture.
    isMisAimGeometry_ = f.topClipped && f.bottomFree;
    updateEngagement(f, dt);
    updateAuthority(dt);
    // One filter constant for the head anchor and the box top.
    const double k = std::exp(-dt / config_.headAnchorFilterTau);
    // Must run before updateBoxTop: when the pose is lost it stores the filtered box top, which
    // should not yet include this tick.
    updateHeadAnchor(f, dt, k);
    updateBoxTop(f, dt, k);
    const double speedTarget = reframeSpeedTarget(f, dt, crownTarget, halfVerticalFovDeg);
    const double maxStep = config_.headReframeRampDegPerSec2 * dt;
    reframeVelDegPerSec_ += std::clamp(speedTarget - reframeVelDegPerSec_, -maxStep, maxStep);
    return authority_;
}

TiltCloseRangeGuard::Frame TiltCloseRangeGuard::frameOf(std::optional<double> headY, std::optional<double> headHeight,
                                                        double boxCenterY, double boxHeight) const
{
    const TiltCloseRangeGuardConfig& c = config_;
    double centre = boxCenterY, height = boxHeight;
    if (!std::isfinite(centre) || !std::isfinite(height)) {
        // Places the empty box in mid-picture, with top and bottom both at 0.5.
        centre = 0.5;
        height = 0;
    }
    Frame f;
    f.height = height;
    f.posePresent = headY && std::isfinite(*headY);
    f.headY = f.posePresent ? *headY : 0.0;
    f.headHeightValid = f.posePresent && headHeight && std::isfinite(*headHeight) && *headHeight > 0;
    f.headH = f.headHeightValid ? *headHeight : 0.0;
    f.top = centre - height / 2;
    const double bottom = centre + height / 2;
    f.topClipped = f.top <= c.topClipY;
    f.bottomFree = bottom < c.bottomClipY;
    return f;
}

// Engagement. A timer confirms only while its condition holds this tick, so a confirmation
// time of 0 means "at once", never "always".
void TiltCloseRangeGuard::updateEngagement(const Frame& f, double dt)
{
    const TiltCloseRangeGuardConfig& c = config_;
    const double height = f.height;
    if (!isEngaged_) {
        const bool closeRange = height >= c.engageHeight && !isMisAimGeometry_;
        // A single tick without the condition starts the count again.
        engageHeldSec_ = closeRange ? engageHeldSec_ + dt : 0;
        if (closeRange && engageHeldSec_ >= c.persistenceConfirmSec) {
            isEngaged_ = true;
            engageHeldSec_ = fastReleaseHeldSec_ = heightReleaseHeldSec_ = 0;
        }
        return;
    }
    if (isMisAimGeometry_) {
        // With mis-aim geometry the fast release counts regardless of height or pose.
        fastReleaseHeldSec_ += dt;
        heightReleaseHeldSec_ = height < c.releaseHeight ? heightReleaseHeldSec_ + dt : 0;
    } else {
        // Otherwise the fast release needs a visible head, so losing the pose cannot bring it
        // about. The height release works without pose but needs the bottom edge in view.
        if (!f.posePresent) fastReleaseHeldSec_ = 0;
        else fastReleaseHeldSec_ = height < c.engageHeight ? fastReleaseHeldSec_ + dt : 0;
        heightReleaseHeldSec_ = f.bottomFree && height < c.releaseHeight ? heightReleaseHeldSec_ + dt : 0;
    }
    // The test against 0 matters when the confirmation time is 0, because a timer that was just
    // cleared would pass the second comparison.
    const bool fastRelease = fastReleaseHeldSec_ > 0 && fastReleaseHeldSec_ >= c.persistenceConfirmSec;
    const bool heightRelease = heightReleaseHeldSec_ > 0 && heightReleaseHeldSec_ >= c.heightReleaseConfirmSec;
    const bool reframeIdle = !isReframing_ && std::abs(reframeVelDegPerSec_) <= 1e-6;
    // A release waits until the reframe has come to rest, except with mis-aim geometry, where the
    // guard lets go at once and the speed ramps down afterwards.
    if ((fastRelease || heightRelease) && (isMisAimGeometry_ || reframeIdle)) {
        isEngaged_ = false;
        engageHeldSec_ = fastReleaseHeldSec_ = heightReleaseHeldSec_ = 0;
    }
}

void TiltCloseRangeGuard::updateAuthority(double dt)
{
    const double target = isEngaged_ ? 0.0 : 1.0;
    const double tau = (isEngaged_ || authority_ > 1) ? config_.engageTau : config_.releaseTau;
    // The exponential form makes the result independent of the tick length. With a tau of 0.5 and
    // a dt of 0.1 the share is 1 - exp(-0.2) = 0.18, so the authority falls from 1 to 0.82.
    authority_ += (target - authority_) * (1 - std::exp(-dt / tau));
    // The exponential only approaches its target, so the last bit is snapped to make exact 0 and 1
    // reachable.
    if (std::abs(authority_ - target) <= 1e-4) authority_ = target;
}

// The head anchor: the filtered head position, started again after the pose was gone a while.
void TiltCloseRangeGuard::updateHeadAnchor(const Frame& f, double dt, double k)
{
    if (!f.posePresent) {
        // A count of 0 marks the first tick without pose, the only moment at which the reference
        // for a later rise of the box is taken.
        if (poseAbsentSec_ == 0) filteredBoxTopAtPoseLoss_ = filteredBoxTopY_;
        poseAbsentSec_ += dt;
        return;
    }
    // After a long gap the old position says little, so the filter restarts at the new one instead
    // of sliding there. An unknown head height clears the old height here, whereas the filtering
    // branch keeps it.
    if (!stabilizedHeadY_ || poseAbsentSec_ >= config_.headAnchorReseedAfterSec) {
        stabilizedHeadY_ = f.headY;
        stabilizedHeadHeight_ = f.headHeightValid ? std::optional<double>(f.headH) : std::nullopt;
    } else {
        *stabilizedHeadY_ += (f.headY - *stabilizedHeadY_) * (1 - k);
        if (f.headHeightValid) {
            if (stabilizedHeadHeight_) *stabilizedHeadHeight_ += (f.headH - *stabilizedHeadHeight_) * (1 - k);
            else stabilizedHeadHeight_ = f.headH;
        }
    }
    // Cleared only now, because the reseed test above needs the length of the gap.
    poseAbsentSec_ = 0;
    filteredBoxTopAtPoseLoss_.reset();
}

// The filtered box top, and how long ago its top was last clipped.
void TiltCloseRangeGuard::updateBoxTop(const Frame& f, double dt, double k)
{
    if (!filteredBoxTopY_) filteredBoxTopY_ = f.top;
    else *filteredBoxTopY_ += (f.top - *filteredBoxTopY_) * (1 - k);

    if (f.topClipped) {
        // Counts from the start of the clipping, not from its end. It runs on through short
        // unclipped gaps and is dropped once the top has stayed free for persistenceConfirmSec.
        sinceTopClipTransitionSec_ = sinceTopClipTransitionSec_.value_or(0) + dt;
        topUnclippedHeldSec_ = 0;
    } else {
        topUnclippedHeldSec_ += dt;
        if (sinceTopClipTransitionSec_) {
            if (topUnclippedHeldSec_ >= config_.persistenceConfirmSec) sinceTopClipTransitionSec_.reset();
            else *sinceTopClipTransitionSec_ += dt;
        }
    }
}

// The reframe's speed for this tick (negative tilts up): a running reframe goes on until it
// arrives, an engaged guard arms one when a reason has held long enough.
double TiltCloseRangeGuard::reframeSpeedTarget(const Frame& f, double dt, double crownTarget,
                                               double halfVerticalFovDeg)
{
    if (!isEngaged_) {
        isReframing_ = false;
        clearArmTimers();
        return 0;
    }
    const Reach r = reachOf(f, crownTarget, halfVerticalFovDeg);
    if (isReframing_) {
        // A downward reframe stops as soon as the head anchor is too old or the top is clipped
        // with the bottom free. An upward one may go on without a head, guided by the box top.
        const bool continues = reframeDrivesDown_ ? (r.anchorUsable && !isMisAimGeometry_ && r.downDistance > 0)
                                                  : r.upDistance > 0;
        if (continues) return reframeDrivesDown_ ? reframeSpeed(r.downDistance) : -reframeSpeed(r.upDistance);
        // On arrival the target is 0 for this tick, and a new reason is looked for on the next
        // tick at the earliest.
        isReframing_ = false;
        clearArmTimers();
        return 0;
    }
    const std::optional<ReframeArmReason> arm = armReason(f, r, dt, crownTarget);
    if (!arm) return 0;
    isReframing_ = true;
    reframeDrivesDown_ = *arm == ReframeArmReason::excessHeadroom;
    lastArmReason_ = arm;
    clearArmTimers();
    // The clipped-crown reason does not check the distance, which may therefore be negative here.
    return reframeDrivesDown_ ? reframeSpeed(std::max(0.0, r.downDistance)) : -reframeSpeed(std::max(0.0, r.upDistance));
}

TiltCloseRangeGuard::Reach TiltCloseRangeGuard::reachOf(const Frame& f, double crownTarget,
                                                        double halfVerticalFovDeg) const
{
    const TiltCloseRangeGuardConfig& c = config_;
    const double g = std::max(0.1, halfVerticalFovDeg);
    // The full field of view, 2 * g degrees, spans one frame height, so -3 deg/s with g = 5 is
    // -0.3 per second.
    const double vNorm = reframeVelDegPerSec_ / (2 * g);  // frame heights per second
    const double tStop = std::abs(reframeVelDegPerSec_) / c.headReframeRampDegPerSec2;
    Reach r;
    r.anchorUsable = stabilizedHeadY_ && poseAbsentSec_ < c.headAnchorReseedAfterSec;
    // Looks ahead by the stopping time plus the lag of the filter. At -0.3 frame heights per
    // second, with 0.25 s to stop and a tau of 0.15, the anchor moves 0.4 * 0.3 = 0.12 down the
    // picture, so 0.10 counts as 0.22.
    const double predictedAnchor = stabilizedHeadY_ ? *stabilizedHeadY_ - (tStop + c.headAnchorFilterTau) * vNorm : 0.0;
    // Without a usable anchor the box top stands in, with a goal 0.06 above the crown target. It
    // is the unfiltered top, so only the stopping time is added.
    r.upDistance = r.anchorUsable ? crownTarget - predictedAnchor : (crownTarget - 0.06) - (f.top - vNorm * tStop);
    r.downDistance = r.anchorUsable ? predictedAnchor - crownTarget : 0.0;
    return r;
}

// Why a reframe should start now, if it should: the head near the top (or lost behind a
// clipped box top) or its crown clipped, long enough, tilts up; a stable head with too much
// headroom tilts down. Runs the timers that confirm them.
std::optional<TiltCloseRangeGuard::ReframeArmReason> TiltCloseRangeGuard::armReason(const Frame& f, const Reach& r,
                                                                                    double dt, double crownTarget)
{
    const TiltCloseRangeGuardConfig& c = config_;
    const bool anchorNearTop = r.anchorUsable && *stabilizedHeadY_ < c.headMisframedAboveY;
    const bool recentTopClip =
        sinceTopClipTransitionSec_ && *sinceTopClipTransitionSec_ <= poseAbsentSec_ + c.poseDarkCorroborationWindowSec;
    // A smaller y is higher up, so this asks whether the box top has risen by at least 0.02 since
    // the head was last seen.
    const bool topFellSincePoseLoss =
        filteredBoxTopAtPoseLoss_ && filteredBoxTopY_ && *filteredBoxTopAtPoseLoss_ - *filteredBoxTopY_ >= 0.02;
    const bool poseDarkTopClipped = !f.posePresent && f.topClipped && (recentTopClip || topFellSincePoseLoss);
    const bool up = anchorNearTop || poseDarkTopClipped;
    // Takes the crown as half a head height above the head point: 0.12 with a height of 0.2 puts
    // it at 0.02.
    const bool crownClipped = f.posePresent && f.headHeightValid && f.headY - 0.5 * f.headH <= c.headCrownClippedY;

    bool excessCheck = false;
    if (crownClipped) {
        crownArmHeldSec_ += dt;
        crownUnclippedHeldSec_ = 0;
        reframeArmHeldSec_ = up ? reframeArmHeldSec_ + dt : 0;
    } else {
        crownUnclippedHeldSec_ += dt;
        // Short gaps do not cost the crown timer its value, unlike the arm timer, which falls to 0
        // on the first tick without its condition.
        if (crownUnclippedHeldSec_ >= c.persistenceConfirmSec) crownArmHeldSec_ = 0;
        if (up) {
            reframeArmHeldSec_ += dt;
        } else {
            reframeArmHeldSec_ = 0;
            excessCheck = true;
        }
    }

    if (excessCheck && !isMisAimGeometry_ && r.anchorUsable && *stabilizedHeadY_ > crownTarget + c.excessHeadroomBandY) {
        // The timer only counts while the head is seen, and keeps its value while it is not.
        if (f.posePresent) excessHeadroomHeldSec_ += dt;
        // A headReframeConfirmSec of 0 turns the downward reframe off, although its timer still
        // counts.
        if (c.headReframeConfirmSec > 0 && f.posePresent && excessHeadroomHeldSec_ >= c.excessHeadroomConfirmSec)
            return ReframeArmReason::excessHeadroom;
        return std::nullopt;
    }
    excessHeadroomHeldSec_ = 0;
    // Testing the condition together with the timer keeps a confirmation time of 0 from arming
    // without a reason. These reasons take precedence over the clipped crown, and a near anchor
    // over a lost pose.
    if (up && reframeArmHeldSec_ >= c.headReframeConfirmSec)
        return anchorNearTop ? ReframeArmReason::anchorNearTop : ReframeArmReason::poseDarkTopClipped;
    if (crownClipped && crownArmHeldSec_ >= c.headCrownConfirmSec) return ReframeArmReason::crownClipped;
    return std::nullopt;
}

}  // namespace varn
