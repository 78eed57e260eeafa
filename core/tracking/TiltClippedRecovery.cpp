/*
 * Decides tick by tick whether to drive the tilt upward, and how fast. An entry has to hold for a
 * confirmation time and respect a cooldown after the last exit; from then on the command ramps
 * towards a target that shrinks near the exit line. Pose evidence or the close-range guard ends
 * the recovery at once. Time is the sum of the dt values passed to update.
 */
#include "core/tracking/TiltClippedRecovery.hpp"

#include "core/tracking/TiltFraming.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

TiltClippedRecovery::TiltClippedRecovery() : TiltClippedRecovery(Tunables{}) {}

TiltClippedRecovery::TiltClippedRecovery(const Tunables& tunables) : t_(tunables)
{
    // Lower bounds first in each max so that a NaN takes the bound.
    t_.exitBoxTop = std::max(t_.enterBoxTop, t_.exitBoxTop);
    t_.deadTimeSec = std::max(0.0, t_.deadTimeSec);
    t_.halfVerticalFovDeg = std::max(0.1, t_.halfVerticalFovDeg);
    t_.enterConfirmSec = std::max(0.0, t_.enterConfirmSec);
    t_.relatchCooldownSec = std::max(0.0, t_.relatchCooldownSec);
    t_.taperBand = std::max(1e-6, t_.taperBand);
    t_.taperFloor = std::min(1.0, std::max(0.05, t_.taperFloor));
    // Uses the exit line already raised above, so the order of these assignments matters.
    t_.poseHeadClearMinY = std::max(t_.exitBoxTop, t_.poseHeadClearMinY);
    t_.poseCrownClearMinY = std::max(t_.enterBoxTop, t_.poseCrownClearMinY);
}

void TiltClippedRecovery::reset()
{
    active_ = false;
    command_ = 0;
    enterConditionSince_.reset();
}

void TiltClippedRecovery::exit()
{
    // Only a running recovery stamps the exit time, so repeated calls do not prolong the cooldown.
    if (active_) {
        active_ = false;
        command_ = 0;
        lastExitTime_ = clock_;
    }
}

std::optional<double> TiltClippedRecovery::update(bool locked, bool guardEngaged, std::optional<double> headY,
                                                  std::optional<double> headHeight, double centerY, double height,
                                                  double dt)
{
    if (!locked || !std::isfinite(centerY) || !std::isfinite(height) || dt < 0) {
        reset();
        return std::nullopt;
    }
    if (std::isfinite(dt)) clock_ += dt;  // a NaN step advances no time
    else dt = 0;

    // Pose verdict: a clear head, or a head point low enough whose size is unknown, stands the
    // recovery down; so does the close-range guard taking over.
    const bool headLowEnough = headY && std::isfinite(*headY) && *headY >= t_.poseHeadClearMinY;
    const bool heightValid = headHeight && std::isfinite(*headHeight) && *headHeight > 0;
    const bool headClear =
        headLowEnough && heightValid && TiltFraming::crownLineY(*headY, *headHeight).first >= t_.poseCrownClearMinY;
    const bool undecided = headLowEnough && !heightValid;
    if (headClear || undecided || guardEngaged) {
        exit();
        enterConditionSince_.reset();
        return std::nullopt;
    }

    const double top = centerY - height / 2;
    double target;
    if (active_) {
        // Adds the motion still to come from the dead time, as a fraction of the full field of
        // view. At -3 deg/s, 0.3 s and a half field of 5.7, that is 0.9 / 11.4 = 0.079, so a top
        // at -0.03 counts as 0.049.
        const double predictedTop =
            top < t_.enterBoxTop ? top + std::max(0.0, -command_) * t_.deadTimeSec / (2 * t_.halfVerticalFovDeg) : top;
        if (predictedTop >= t_.exitBoxTop || height < t_.minBoxHeight) {
            exit();
            enterConditionSince_.reset();
            return std::nullopt;
        }
        // For that 0.049, (0.06 - 0.049) / 0.05 is 0.22, which the floor lifts to 0.3.
        const double fraction = std::min(1.0, std::max(t_.taperFloor, (t_.exitBoxTop - predictedTop) / t_.taperBand));
        target = -t_.speedDegPerSec * fraction;
    } else {
        if (top > t_.enterBoxTop || height < t_.minBoxHeight) {
            enterConditionSince_.reset();
            return std::nullopt;
        }
        if (!enterConditionSince_) enterConditionSince_ = clock_;
        // The entry timer keeps running during the cooldown, so a start can follow as soon as the
        // cooldown ends.
        if (!(clock_ - lastExitTime_ >= t_.relatchCooldownSec && clock_ - *enterConditionSince_ >= t_.enterConfirmSec))
            return std::nullopt;
        active_ = true;
        enterConditionSince_.reset();
        target = -t_.speedDegPerSec;
    }

    const double maxStep = std::max(0.0, t_.rampDegPerSec2 * dt);
    command_ += std::clamp(target - command_, -maxStep, maxStep);
    return command_;
}

}  // namespace varn
