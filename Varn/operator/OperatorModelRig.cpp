// What the operator does with the rig itself: framing slots stored and recalled, the
// emergency stop with clear and resume, the tracking switch, and the restored-position
// prompt with the rig pose it is based on.
#include "Varn/operator/OperatorModel.hpp"

#include "core/base/Format.hpp"

#include <cmath>

namespace varn {

// ---- Framing slots ----

std::string OperatorModel::framingSlotDisplayName(int index) const
{
    if (const auto label = framingSlots_.labelAt(index); label && !label->empty()) return "'" + *label + "'";
    return "slot " + std::to_string(index + 1);
}

void OperatorModel::saveFramingSlot(int index)
{
    const std::string name = framingSlotDisplayName(index);
    if (!framingSlots_.store(wrapDegreesSigned(readoutMotion_.rigPanAngleDeg), framingBias_,
                             readoutMotion_.rigTiltAngleDeg, tiltFramingBias_, index)) {
        return;
    }
    notify(Property::framingSlots);
    saveFramingSlots();
    log(OperatorLogKind::info, "Saved framing to " + name);
}

void OperatorModel::recallFramingSlot(int index)
{
    const auto memory = framingSlots_.memoryAt(index);
    if (!memory || !live()) return;
    const std::string name = framingSlotDisplayName(index);
    controlEngine_->rigActivityBumpBox.set(true);
    setFramingBias(MidiTrimSource::clampTrim(memory->panTrim));
    setTiltFramingBias(MidiTrimSource::clampTrim(memory->tiltTrim));
    if (trackingEnabled_) {
        log(OperatorLogKind::info, "Recalled " + name + " bias — stop tracking to recall the position");
    } else if (usingPhysicalRig_) {
        controlEngine_->movePanTo(memory->headingDeg, 12);
        controlEngine_->moveTiltTo(memory->tiltDeg, 4);
        log(OperatorLogKind::info, format("Recalling %s — panning to %s, tilting to %+.1f°", name.c_str(),
                                          formatPanDegrees(memory->headingDeg, 1).c_str(), memory->tiltDeg));
    } else {
        log(OperatorLogKind::info, "Recalled " + name);
    }
}

void OperatorModel::clearFramingSlot(int index)
{
    if (!framingSlots_.isValidIndex(index)) return;
    const std::string name = framingSlotDisplayName(index);
    framingSlots_.clearSlot(index);
    notify(Property::framingSlots);
    saveFramingSlots();
    log(OperatorLogKind::info, "Cleared " + name);
}

void OperatorModel::renameFramingSlot(const std::optional<std::string>& label, int index)
{
    const FramingSlots before = framingSlots_;
    framingSlots_.setLabel(label, index);
    if (framingSlots_ != before) notify(Property::framingSlots);
    saveFramingSlots();
}

void OperatorModel::addFramingSlot()
{
    if (!framingSlots_.addSlot()) return;
    notify(Property::framingSlots);
    saveFramingSlots();
    log(OperatorLogKind::info, "Added framing slot " + std::to_string(framingSlots_.count()));
}

void OperatorModel::removeFramingSlot(int index)
{
    const std::string name = framingSlotDisplayName(index);
    if (!framingSlots_.removeSlot(index)) return;
    notify(Property::framingSlots);
    saveFramingSlots();
    log(OperatorLogKind::info, "Removed framing " + name);
}

// ---- Emergency stop and tracking ----

void OperatorModel::engageEStopOnRig(OperatorControlEngine& engine)
{
    // The stop stands before "E" is queued: a tick that sends it also holds everything else.
    engine.emergencyStop().engage();
    engine.trackingEnabledBox.set(false);
    engine.enqueueLinkCommand(LinkCommand::eStop());
}

void OperatorModel::adoptEmergencyStopLatch()
{
    // A stop taken under an earlier model is shown latched at once.
    stopSeenOnRig_ = latch_->engaged();
    publishEmergencyStop();
}

void OperatorModel::publishEmergencyStop()
{
    if (!latch_->engaged()) stopSeenOnRig_ = false;
    const bool awaiting = awaitingResume();
    const bool latched = eStopLatched();
    if (awaiting != publishedAwaitingResume_) {
        publishedAwaitingResume_ = awaiting;
        notify(Property::awaitingResume);
    }
    if (latched != publishedEStopLatched_) {
        publishedEStopLatched_ = latched;
        notify(Property::eStopLatched);
    }
}

void OperatorModel::engageEStop()
{
    if (!live()) return;
    // The rig first: nothing the window does afterwards may delay the stop.
    engageEStopOnRig(*controlEngine_);
    releaseHeldJogs();
    setTrackingEnabled(false);
    publishEmergencyStop();
    log(OperatorLogKind::eStop, "E-STOP engaged — rig latched, tracking off");
}

void OperatorModel::clearEStop()
{
    if (!live()) return;
    // The latch comes off before "C" is queued; the lock-out stays, and with it the gate drops
    // any enable queued before the clear.
    latch_->clear();
    controlEngine_->enqueueLinkCommand(LinkCommand::clear());
    setTrackingEnabled(false);
    publishEmergencyStop();
    log(OperatorLogKind::clear, "E-STOP cleared — rig DISABLED. Press Resume (or Track) to re-enable.");
}

void OperatorModel::resumeAfterEStop()
{
    if (!latch_->awaitingResume() || !live()) return;
    // Only the cleared stop is resumed: one engaged since (the MIDI control engages from its
    // own thread, ahead of the events still queued here) stands, and nothing is powered.
    if (!latch_->resume()) {
        publishEmergencyStop();
        return;
    }
    controlEngine_->rigActivityBumpBox.set(true);
    controlEngine_->enqueueLinkCommand(LinkCommand::enable(true));
    controlEngine_->reconnectNow();
    publishEmergencyStop();
    setTrackingEnabled(true);
    log(OperatorLogKind::info, "Rig re-enabled — tracking resumed");
}

void OperatorModel::setTracking(bool on)
{
    if (!live()) return;
    if (on) {
        if (restorePrompt_) {
            log(OperatorLogKind::info,
                "Tracking unavailable — finish the rig re-zero prompt first (the motors are released)");
            return;
        }
        if (latch_->awaitingResume()) {
            resumeAfterEStop();
            return;
        }
        if (latch_->lockedOut()) {
            log(OperatorLogKind::info, "Tracking unavailable — E-stop is latched — clear + resume first");
            return;
        }
        controlEngine_->rigActivityBumpBox.set(true);
        controlEngine_->enqueueLinkCommand(LinkCommand::enable(true));
        controlEngine_->reconnectNow();
    }
    if (on == trackingEnabled_) return;
    setTrackingEnabled(on);
    log(OperatorLogKind::info, on ? "Tracking enabled" : "Tracking disabled");
}

// ---- Restored position and the rig pose ----

void OperatorModel::setRestorePrompt(std::optional<RestoredPositionPrompt> prompt)
{
    const bool closing = restorePrompt_.has_value() && !prompt.has_value();
    assign(restorePrompt_, prompt, Property::restorePrompt);
    // Closing the prompt ends the hold, except on the way out: the drivers stay released
    // until the final disable, never powered again while quitting.
    if (closing && manualRezeroHoldHeld_ && !quitting_) {
        manualRezeroHoldHeld_ = false;
        if (controlEngine_) controlEngine_->manualRezeroHoldBox.set(false);
    }
}

void OperatorModel::confirmRezero()
{
    if (!restorePrompt_) return;
    rezeroAxes("Manual re-zero confirmed — both axes set to 0° at the hand-turned pose; re-enabling drivers");
    setRestorePrompt(std::nullopt);
}

void OperatorModel::keepRestoredPosition()
{
    if (!restorePrompt_) return;
    log(OperatorLogKind::info, "Kept the restored rig position (not re-zeroed) — re-enabling drivers");
    setRestorePrompt(std::nullopt);
}

void OperatorModel::persistRigAngles(bool final)
{
    // Only a real rig's pose on a healthy link is worth keeping: the emulation standing in
    // for a missing port would overwrite the last true pose.
    if (!readoutLink_.poseFromRealRig) return;
    const double t = now();
    const double pan = wrapDegreesSigned(readoutMotion_.rigPanAngleDeg);
    const double tilt = readoutMotion_.rigTiltAngleDeg;
    if (rezeroEchoDeadline_) {
        // The readout may have been built before the rig took the zero: its pose is the one
        // just discarded. Wait for the zeroed pose, or give up after a while (a rig that
        // refused the zero reports its true pose, which is then worth keeping).
        const bool echoed = std::abs(pan) <= rezeroEchoToleranceDeg && std::abs(tilt) <= rezeroEchoToleranceDeg;
        if (!echoed && t < *rezeroEchoDeadline_) return;
        rezeroEchoDeadline_.reset();
    }
    if (!final && t - lastAnglePersistTime_ < rigPoseMinIntervalSec) return;
    const bool panChanged =
        !lastPersistedPanDeg_ || std::abs(wrapDegreesSigned(*lastPersistedPanDeg_ - pan)) > rigPoseMinChangeDeg;
    if (lastPersistedTiltDeg_ && !panChanged && std::abs(*lastPersistedTiltDeg_ - tilt) <= rigPoseMinChangeDeg) return;
    lastAnglePersistTime_ = t;
    lastPersistedPanDeg_ = pan;
    lastPersistedTiltDeg_ = tilt;
    notify(Property::rigPose);
    defaults_.setDouble(Keys::panAngleDeg, pan);
    defaults_.setDouble(Keys::tiltAngleDeg, tilt);
    defaults_.setDouble(Keys::angleTimestamp, t);
}

}  // namespace varn
