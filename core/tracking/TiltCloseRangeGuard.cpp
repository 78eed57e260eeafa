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
    for (auto r : {ReframeArmReason::anchorNearTop, ReframeArmReason::poseDarkTopClipped,
                   ReframeArmReason::crownClipped, ReframeArmReason::excessHeadroom})
        if (toString(r) == text) return r;
    return std::nullopt;
}

TiltCloseRangeGuard::TiltCloseRangeGuard(const TiltCloseRangeGuardConfig& config) : config_(config.clamped()) {}

void TiltCloseRangeGuard::reset()
{
    *this = TiltCloseRangeGuard(config_);
}

std::optional<double> TiltCloseRangeGuard::reframeVelocity() const
{
    if (!isReframing_ && std::abs(reframeVelDegPerSec_) <= 1e-6) return std::nullopt;
    return reframeVelDegPerSec_;
}

void TiltCloseRangeGuard::clearArmTimers()
{
    crownArmHeldSec_ = 0;
    excessHeadroomHeldSec_ = 0;
    reframeArmHeldSec_ = 0;
    crownUnclippedHeldSec_ = 0;
}

double TiltCloseRangeGuard::reframeSpeed(double distance) const
{
    const double taper = std::clamp(distance / config_.reframeTaperBandY, 0.0, 1.0);
    return config_.reframeTaperFloorDegPerSec +
           (std::abs(config_.headReframeMaxDegPerSec) - config_.reframeTaperFloorDegPerSec) * taper;
}

double TiltCloseRangeGuard::update(std::optional<double> headY, std::optional<double> headHeight, double boxCenterY,
                                   double boxHeight, double dt, double crownTarget, double halfVerticalFovDeg)
{
    const TiltCloseRangeGuardConfig& c = config_;
    if (!(dt > 0)) return authority_;

    // Inputs.
    double centre = boxCenterY, height = boxHeight;
    if (!std::isfinite(centre) || !std::isfinite(height)) {
        centre = 0.5;
        height = 0;
    }
    const bool posePresent = headY && std::isfinite(*headY);
    const bool headHeightValid = posePresent && headHeight && std::isfinite(*headHeight) && *headHeight > 0;
    const double headH = headHeightValid ? *headHeight : 0.0;

    // Geometry.
    const double top = centre - height / 2;
    const double bottom = centre + height / 2;
    const bool topClipped = top <= c.topClipY;
    const bool bottomFree = bottom < c.bottomClipY;
    isMisAimGeometry_ = topClipped && bottomFree;

    // Engagement. A timer confirms only while its condition holds this tick, so a confirmation
    // time of 0 means "at once", never "always".
    if (!isEngaged_) {
        const bool closeRange = height >= c.engageHeight && !isMisAimGeometry_;
        engageHeldSec_ = closeRange ? engageHeldSec_ + dt : 0;
        if (closeRange && engageHeldSec_ >= c.persistenceConfirmSec) {
            isEngaged_ = true;
            engageHeldSec_ = fastReleaseHeldSec_ = heightReleaseHeldSec_ = 0;
        }
    } else {
        if (isMisAimGeometry_) {
            fastReleaseHeldSec_ += dt;
            heightReleaseHeldSec_ = height < c.releaseHeight ? heightReleaseHeldSec_ + dt : 0;
        } else {
            if (!posePresent) fastReleaseHeldSec_ = 0;
            else fastReleaseHeldSec_ = height < c.engageHeight ? fastReleaseHeldSec_ + dt : 0;
            heightReleaseHeldSec_ = bottomFree && height < c.releaseHeight ? heightReleaseHeldSec_ + dt : 0;
        }
        const bool fastRelease = fastReleaseHeldSec_ > 0 && fastReleaseHeldSec_ >= c.persistenceConfirmSec;
        const bool heightRelease = heightReleaseHeldSec_ > 0 && heightReleaseHeldSec_ >= c.heightReleaseConfirmSec;
        const bool reframeIdle = !isReframing_ && std::abs(reframeVelDegPerSec_) <= 1e-6;
        if ((fastRelease || heightRelease) && (isMisAimGeometry_ || reframeIdle)) {
            isEngaged_ = false;
            engageHeldSec_ = fastReleaseHeldSec_ = heightReleaseHeldSec_ = 0;
        }
    }

    // Authority.
    const double target = isEngaged_ ? 0.0 : 1.0;
    const double tau = (isEngaged_ || authority_ > 1) ? c.engageTau : c.releaseTau;
    authority_ += (target - authority_) * (1 - std::exp(-dt / tau));
    if (std::abs(authority_ - target) <= 1e-4) authority_ = target;

    // Head anchor.
    const double k = std::exp(-dt / c.headAnchorFilterTau);
    if (!posePresent) {
        if (poseAbsentSec_ == 0) filteredBoxTopAtPoseLoss_ = filteredBoxTopY_;
        poseAbsentSec_ += dt;
    } else {
        if (!stabilizedHeadY_ || poseAbsentSec_ >= c.headAnchorReseedAfterSec) {
            stabilizedHeadY_ = *headY;
            stabilizedHeadHeight_ = headHeightValid ? std::optional<double>(headH) : std::nullopt;
        } else {
            *stabilizedHeadY_ += (*headY - *stabilizedHeadY_) * (1 - k);
            if (headHeightValid) {
                if (stabilizedHeadHeight_) *stabilizedHeadHeight_ += (headH - *stabilizedHeadHeight_) * (1 - k);
                else stabilizedHeadHeight_ = headH;
            }
        }
        poseAbsentSec_ = 0;
        filteredBoxTopAtPoseLoss_.reset();
    }

    // Box top.
    if (!filteredBoxTopY_) filteredBoxTopY_ = top;
    else *filteredBoxTopY_ += (top - *filteredBoxTopY_) * (1 - k);

    // Top-clip memory.
    if (topClipped) {
        sinceTopClipTransitionSec_ = sinceTopClipTransitionSec_.value_or(0) + dt;
        topUnclippedHeldSec_ = 0;
    } else {
        topUnclippedHeldSec_ += dt;
        if (sinceTopClipTransitionSec_) {
            if (topUnclippedHeldSec_ >= c.persistenceConfirmSec) sinceTopClipTransitionSec_.reset();
            else *sinceTopClipTransitionSec_ += dt;
        }
    }

    // Reframe.
    double speedTarget = 0;
    if (!isEngaged_) {
        isReframing_ = false;
        clearArmTimers();
    } else {
        const double g = std::max(0.1, halfVerticalFovDeg);
        const double vNorm = reframeVelDegPerSec_ / (2 * g);  // frame heights per second
        const double tStop = std::abs(reframeVelDegPerSec_) / c.headReframeRampDegPerSec2;
        const bool anchorUsable = stabilizedHeadY_ && poseAbsentSec_ < c.headAnchorReseedAfterSec;
        const double predictedAnchor =
            stabilizedHeadY_ ? *stabilizedHeadY_ - (tStop + c.headAnchorFilterTau) * vNorm : 0.0;
        const double upDistance =
            anchorUsable ? crownTarget - predictedAnchor : (crownTarget - 0.06) - (top - vNorm * tStop);
        const double downDistance = anchorUsable ? predictedAnchor - crownTarget : 0.0;

        if (isReframing_) {
            const bool continues = reframeDrivesDown_ ? (anchorUsable && !isMisAimGeometry_ && downDistance > 0)
                                                      : upDistance > 0;
            if (continues) {
                speedTarget = reframeDrivesDown_ ? reframeSpeed(downDistance) : -reframeSpeed(upDistance);
            } else {
                isReframing_ = false;
                clearArmTimers();
            }
        } else {
            const bool anchorNearTop = anchorUsable && *stabilizedHeadY_ < c.headMisframedAboveY;
            const bool recentTopClip =
                sinceTopClipTransitionSec_ &&
                *sinceTopClipTransitionSec_ <= poseAbsentSec_ + c.poseDarkCorroborationWindowSec;
            const bool topFellSincePoseLoss = filteredBoxTopAtPoseLoss_ && filteredBoxTopY_ &&
                                              *filteredBoxTopAtPoseLoss_ - *filteredBoxTopY_ >= 0.02;
            const bool poseDarkTopClipped = !posePresent && topClipped && (recentTopClip || topFellSincePoseLoss);
            const bool up = anchorNearTop || poseDarkTopClipped;
            const bool crownClipped = posePresent && headHeightValid && *headY - 0.5 * headH <= c.headCrownClippedY;

            bool excessCheck = false;
            if (crownClipped) {
                crownArmHeldSec_ += dt;
                crownUnclippedHeldSec_ = 0;
                reframeArmHeldSec_ = up ? reframeArmHeldSec_ + dt : 0;
            } else {
                crownUnclippedHeldSec_ += dt;
                if (crownUnclippedHeldSec_ >= c.persistenceConfirmSec) crownArmHeldSec_ = 0;
                if (up) {
                    reframeArmHeldSec_ += dt;
                } else {
                    reframeArmHeldSec_ = 0;
                    excessCheck = true;
                }
            }

            std::optional<ReframeArmReason> arm;
            if (excessCheck && !isMisAimGeometry_ && anchorUsable &&
                *stabilizedHeadY_ > crownTarget + c.excessHeadroomBandY) {
                // The timer only counts while the head is seen, and keeps its value while it is not.
                if (posePresent) excessHeadroomHeldSec_ += dt;
                if (c.headReframeConfirmSec > 0 && posePresent && excessHeadroomHeldSec_ >= c.excessHeadroomConfirmSec)
                    arm = ReframeArmReason::excessHeadroom;
            } else {
                excessHeadroomHeldSec_ = 0;
                if (up && reframeArmHeldSec_ >= c.headReframeConfirmSec)
                    arm = anchorNearTop ? ReframeArmReason::anchorNearTop : ReframeArmReason::poseDarkTopClipped;
                else if (crownClipped && crownArmHeldSec_ >= c.headCrownConfirmSec)
                    arm = ReframeArmReason::crownClipped;
            }

            if (arm) {
                isReframing_ = true;
                reframeDrivesDown_ = *arm == ReframeArmReason::excessHeadroom;
                lastArmReason_ = arm;
                clearArmTimers();
                speedTarget = reframeDrivesDown_ ? reframeSpeed(std::max(0.0, downDistance))
                                                 : -reframeSpeed(std::max(0.0, upDistance));
            }
        }
    }

    const double maxStep = c.headReframeRampDegPerSec2 * dt;
    reframeVelDegPerSec_ += std::clamp(speedTarget - reframeVelDegPerSec_, -maxStep, maxStep);
    return authority_;
}

}  // namespace varn
