// MIDI actions and the jog pad: framing trims, rig jogs through the engine's jog cells,
// framing slots, re-centre, tracking, dial modes and the emergency stop.
#include "Varn/operator/OperatorModel.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "core/base/Format.hpp"
#include "core/control/ManualMoves.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

double clampTrim(double v) { return MidiTrimSource::clampTrim(v); }

// Adds under the cell's lock instead of overwriting, so steps that are still waiting in the cell
// are kept.
void addToQueue(LockedCell<double>& queue, double step)
{
    queue.withLock([step](double& total) { total += step; });
}

}  // namespace

void OperatorModel::handleMidi(const MidiDispatch& event)
{
    using Kind = MidiAction::Kind;
    if (!live()) return;
    const MidiAction& action = event.action;

    // 1. Every event goes to the flight recorder, also one the prompt then ignores.
    if (event.kind == MidiDispatch::Kind::trigger) {
        flight_.recordEvent("midi", "MIDI " + action.printed());
    } else {
        flight_.recordMidi(format("MIDI jog %s Δ%.4f (%d detents)", action.printed().c_str(), event.delta,
                                  event.detents),
                           true, action.printed());
    }

    // 2. While the rig is released for the manual re-zero only the emergency stop acts.
    if (restorePrompt_) {
        // Only the trigger form of the emergency stop gets through; every other event ends in the
        // return below, after at most one log line.
        if (event.kind == MidiDispatch::Kind::trigger && action.kind == Kind::eStop) {
            engageEStop();
            return;
        }
        if (!loggedMidiIgnoredDuringRestorePrompt_) {
            loggedMidiIgnoredDuringRestorePrompt_ = true;
            log(OperatorLogKind::info, "MIDI ignored while the rig is released for the manual re-zero (E-STOP still works)");
        }
        return;
    }

    if (event.kind == MidiDispatch::Kind::trigger) {
        switch (action.kind) {
        case Kind::storeSlot: saveFramingSlot(int(action.slot)); break;
        case Kind::recallSlot:
            recallFramingSlot(int(action.slot));
            // Recalling a slot goes through the model's biases, so they are copied to the trim
            // source afterwards. Jogs add to the trim source's value, and a stale one would make
            // the next detent jump back to the old framing.
            trimSource_.setPanTrim(framingBias_);
            trimSource_.tiltBias = clampTrim(tiltFramingBias_);
            break;
        case Kind::recenterTrim:
            trimSource_.setPanTrim(0);
            trimSource_.tiltBias = 0;
            setFramingBias(0);
            setTiltFramingBias(0);
            break;
        case Kind::eStop: engageEStop(); break;
        case Kind::trackToggle: setTracking(!trackingEnabled_); break;
        case Kind::panDialModeToggle: {
            const bool toBias = panDialMode_ == DialMode::rigJog;
            setPanDialMode(toBias ? DialMode::framingBias : DialMode::rigJog);
            log(OperatorLogKind::info, toBias ? "Pan dial → framing bias" : "Pan dial → rig jog");
            break;
        }
        case Kind::tiltDialModeToggle: {
            const bool toBias = tiltDialMode_ == DialMode::rigJog;
            setTiltDialMode(toBias ? DialMode::framingBias : DialMode::rigJog);
            log(OperatorLogKind::info, toBias ? "Tilt dial → framing bias" : "Tilt dial → rig jog");
            break;
        }
        // Jog actions need a delta or detents, so they do nothing when they arrive as a trigger.
        case Kind::panTrimJog:
        case Kind::tiltTrimJog:
        case Kind::panRigJog:
        case Kind::tiltRigJog: break;
        }
        return;
    }

    switch (action.kind) {
    case Kind::panTrimJog:
        // The trim source holds the running value. The model takes its bias by reading that value
        // back, so both agree on what was stored.
        trimSource_.setPanTrim(trimSource_.panTrim() + event.delta);
        setFramingBias(trimSource_.panTrim());
        break;
    case Kind::tiltTrimJog:
        trimSource_.tiltBias = clampTrim(trimSource_.tiltBias + event.delta);
        setTiltFramingBias(trimSource_.tiltBias);
        break;
    case Kind::panRigJog:
        if (panDialMode_ == DialMode::framingBias) {
            // In this mode the dial counts detents and ignores event.delta: three detents shift
            // the bias by 0.06.
            trimSource_.setPanTrim(trimSource_.panTrim() + event.detents * 0.02);
            setFramingBias(trimSource_.panTrim());
        } else {
            rigJog(event.delta, event.detents, panRigJogAccelerator_, controlEngine_->manualJogStepQueueBox);
        }
        break;
    case Kind::tiltRigJog:
        if (tiltDialMode_ == DialMode::framingBias) {
            trimSource_.tiltBias = clampTrim(trimSource_.tiltBias + event.detents * 0.02);
            setTiltFramingBias(trimSource_.tiltBias);
        } else {
            rigJog(event.delta, event.detents, tiltRigJogAccelerator_, controlEngine_->manualTiltJogStepQueueBox);
        }
        break;
    default: break;
    }
}

// Shared by both axes; the caller passes the matching accelerator and queue, so a fast pan dial
// does not speed up tilt. The gain comes from the detent count and the monotonic time, and the
// scaled step is split into pieces that are queued one by one, each held within ±1.
void OperatorModel::rigJog(double delta, int detents, JogAccelerator& accelerator, LockedCell<double>& queue)
{
    controlEngine_->rigActivityBumpBox.set(true);
    const double gain = accelerator.multiplier(detents, clock_.monotonicSec());
    notify(Property::jogAccelerators);
    // The total grows by the whole step.
    for (const double piece : ManualMoves::jogStepPieces(gain * delta)) addToQueue(queue, std::clamp(piece, -1.0, 1.0));
}

void OperatorModel::setManualPanJogVelocity(double degPerSec)
{
    if (!live()) return;
    controlEngine_->rigActivityBumpBox.set(true);
    // The finite check comes first because std::clamp would pass NaN through. A request of 5
    // becomes 3, while NaN or infinity becomes 0 and so stops the jog.
    heldPanJogDegPerSec_ = std::isfinite(degPerSec) ? std::clamp(degPerSec, -3.0, 3.0) : 0.0;
    // Zero is written as well, so letting go takes effect through this write instead of waiting
    // for the held velocity to expire.
    controlEngine_->manualJogVelBox.set(heldPanJogDegPerSec_);
    keepHeldJogsAlive();
}

void OperatorModel::setManualTiltJogVelocity(double degPerSec)
{
    if (!live()) return;
    controlEngine_->rigActivityBumpBox.set(true);
    // Same handling as pan but with a tighter limit: a request of 3 becomes 2 here.
    heldTiltJogDegPerSec_ = std::isfinite(degPerSec) ? std::clamp(degPerSec, -2.0, 2.0) : 0.0;
    controlEngine_->manualTiltJogVelBox.set(heldTiltJogDegPerSec_);
    keepHeldJogsAlive();
}

// Call this after changing either held velocity. One timer serves both axes and is dropped only
// when both are zero; a running timer needs no restart, because each tick reads the current
// fields.
void OperatorModel::keepHeldJogsAlive()
{
    if (heldPanJogDegPerSec_ == 0 && heldTiltJogDegPerSec_ == 0) {
        heldJogRefreshTimer_.reset();
        return;
    }
    if (heldJogRefreshTimer_) return;
    // The engine lets a held velocity expire 250 ms after its last write: while the pad is
    // held the model writes it again every 0.1 s, so only a stalled main thread stops it.
    heldJogRefreshTimer_ = mainQueue_.scheduleRepeating(
        heldJogRefreshSec, heldJogRefreshSec, 0.01, [weak = std::weak_ptr(weak_from_this())] {
            // The timer holds only a weak pointer, so it does not keep the model alive, and a tick
            // after the model is gone does nothing.
            auto m = weak.lock();
            if (!m || !m->live()) return;
            // An axis at zero is not rewritten; its zero was already sent when it was set.
            if (m->heldPanJogDegPerSec_ != 0) m->controlEngine_->manualJogVelBox.set(m->heldPanJogDegPerSec_);
            if (m->heldTiltJogDegPerSec_ != 0) m->controlEngine_->manualTiltJogVelBox.set(m->heldTiltJogDegPerSec_);
        });
}

// The timer and the held values are cleared before the live check, so an old velocity cannot
// resume later even if the model is not live now. With nothing held, the engine's cells are left
// untouched.
void OperatorModel::releaseHeldJogs()
{
    heldJogRefreshTimer_.reset();
    if (heldPanJogDegPerSec_ == 0 && heldTiltJogDegPerSec_ == 0) return;
    heldPanJogDegPerSec_ = 0;
    heldTiltJogDegPerSec_ = 0;
    if (!live()) return;
    controlEngine_->manualJogVelBox.set(0);
    controlEngine_->manualTiltJogVelBox.set(0);
}

void OperatorModel::nudgePan(double direction)
{
    if (!live()) return;
    controlEngine_->rigActivityBumpBox.set(true);
    // The step is 0.5% of the horizontal field of view, so a nudge shrinks as the view narrows: at
    // 60° a direction of 1 gives 0.3°, and at 10° it gives 0.05°.
    const double step = calibrationStore_.calibration().hfovDegrees * 0.005 * direction;
    // A zero or non-finite step queues nothing, though the rig activity flag has already been set
    // by then.
    if (step == 0 || !std::isfinite(step)) return;
    addToQueue(controlEngine_->manualJogStepQueueBox, std::clamp(step, -1.0, 1.0));
}

void OperatorModel::nudgeTilt(double direction)
{
    if (!live()) return;
    controlEngine_->rigActivityBumpBox.set(true);
    // The extra factor makes a tilt nudge 9/16 of a pan nudge: at 60° a direction of 1 gives
    // 0.16875° instead of 0.3°.
    const double step = calibrationStore_.calibration().hfovDegrees * 0.005 * 0.5625 * direction;
    if (step == 0 || !std::isfinite(step)) return;
    addToQueue(controlEngine_->manualTiltJogStepQueueBox, std::clamp(step, -1.0, 1.0));
}

}  // namespace varn
