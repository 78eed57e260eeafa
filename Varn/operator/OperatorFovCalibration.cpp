// The field-of-view calibration run (a scripted ±1.5° pan gesture whose heading changes are
// paired with the background shift of the camera frames, then a lag-aligned fit), the quiet
// stale-field-of-view detector that samples while the operator moves the rig by hand, and
// the debug samples file. Loop queue only; the file is written on the file queue.
#include "Varn/operator/OperatorControlEngine.hpp"

#include "core/base/Format.hpp"
#include "core/calibration/FovCalibrationGesture.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// The extra lag is added to the configured vision delay, so a negative value means that the delay
// is set too long.
constexpr double kMinExtraLagSec = -0.09;
constexpr double kMaxExtraLagSec = 1.0;
constexpr double kMaxFramePairSec = 0.25;
constexpr double kStreamMinDegPerSec = 1.0;
// Between this bound and the next a reading neither clears nor raises the warning, which keeps it
// from flickering around a single threshold.
constexpr double kStaleClearBelow = 0.10;
constexpr double kStaleAbove = 0.15;
constexpr int kStaleConfirmations = 3;
constexpr double kStaleRepeatSec = 30;

}  // namespace

// A changed target counts as a lost link even if the new one is healthy, because the samples
// gathered so far belong to the rig the procedure started on.
bool OperatorControlEngine::procedureLinkLost() const
{
    return connectionTarget_ != procedureTarget_ || linkStaleNow_ || handshakePending_ || !handshakeOK_;
}

// Asked on every step of both procedures; an empty result means carry on. The order of the tests
// decides which reason is reported when several apply, with the E-stop first.
std::optional<std::string> OperatorControlEngine::procedureAbort(const char* during) const
{
    const char* what = nullptr;
    if (linkClient_->isEStopped()) {
        what = "E-stop engaged";
    } else if (linkClient_->isWatchdogTripped()) {
        what = "Watchdog tripped";
    } else if (!usingPhysicalRigBox.get()) {
        what = "Physical rig mode turned off";
    } else if (procedureLinkLost()) {
        what = "Rig link lost";
    }
    if (!what) return std::nullopt;
    return std::string(what) + " during " + during;
}

// Both start operations pass in whether the other procedure is running, which keeps the two from
// commanding the pan axis at the same time. The first reason that applies is returned, and an
// empty result permits the start.
std::optional<std::string> OperatorControlEngine::procedureRefusal(bool otherProcedureRunning,
                                                                   const char* otherRunningText) const
{
    if (otherProcedureRunning) return otherRunningText;
    if (!usingPhysicalRigBox.get()) return "Requires the physical rig (virtual mode active)";
    if (!handshakeOK_ || handshakePending_) return "Rig link not ready — waiting on the serial handshake";
    if (linkClient_->isEStopped()) return "E-stop is latched — clear + resume first";
    return std::nullopt;
}

// ---- Posted operations ----

void OperatorControlEngine::startFovCalibration()
{
    postToLoopQueue([](OperatorControlEngine& e) {
        // A second start during a run is dropped without an event, so the samples of the current
        // run survive.
        if (e.fovCalibrationRunning()) return;
        if (auto refusal =
                e.procedureRefusal(e.latencyTestRunning(), "Latency step test is running — wait for it to finish")) {
            e.fovEventHandlerBox.call(FovCalibrationEvent::failed(*refusal));
            return;
        }
        e.fovGestureEstimator_.reset();
        e.clearFovFrameState();
        e.fovGestureDiag_.clear();
        e.fovGestureFrameSamples_.clear();
        e.fovGestureFrameLag_.reset();
        e.fovGestureNilShiftFrames_ = 0;
        // The extremes start at the present angles rather than at 0, so the logged swing measures
        // only the movement made during the run.
        e.fovGestureRigMinDeg_ = e.fovGestureRigMaxDeg_ = wrapDegreesSigned(e.rigPanAngleDeg_);
        e.fovGestureCmdMinDeg_ = e.fovGestureCmdMaxDeg_ = e.virtualHeadingDeg_;
        e.procedureTarget_ = e.connectionTarget_;
        // The set start time is what makes stepFovCalibration act, and the gesture's clock counts
        // from it.
        e.fovGestureStartTime_ = e.simTime_;
        e.fovEventHandlerBox.call(FovCalibrationEvent::started());
    });
}

void OperatorControlEngine::cancelFovCalibration()
{
    postToLoopQueue([](OperatorControlEngine& e) {
        // Cancelling takes the normal finishing path, so the samples gathered so far are still
        // written out.
        if (e.fovCalibrationRunning()) e.finishFovCalibration(FovCalibrationEvent::failed("Cancelled"));
    });
}

void OperatorControlEngine::setFovExtraLag(double seconds)
{
    postToLoopQueue([seconds](OperatorControlEngine& e) {
        // The finite test comes first because std::clamp hands a NaN straight through, and that
        // would then spoil each heading lookup that subtracts the lag.
        if (std::isfinite(seconds)) e.fovMeasuredExtraLagSec_ = std::clamp(seconds, kMinExtraLagSec, kMaxExtraLagSec);
    });
}

// ---- The run ----

std::optional<double> OperatorControlEngine::stepFovCalibration()
{
    // The returned value is the pan velocity for this tick. An empty result means that the run is
    // not active or has ended during this very call.
    if (!fovGestureStartTime_) return std::nullopt;
    if (auto abort = procedureAbort("calibration")) {
        finishFovCalibration(FovCalibrationEvent::failed(*abort));
        return std::nullopt;
    }

    const double rig = wrapDegreesSigned(rigPanAngleDeg_);
    fovGestureRigMinDeg_ = std::min(fovGestureRigMinDeg_, rig);
    fovGestureRigMaxDeg_ = std::max(fovGestureRigMaxDeg_, rig);
    fovGestureCmdMinDeg_ = std::min(fovGestureCmdMinDeg_, virtualHeadingDeg_);
    fovGestureCmdMaxDeg_ = std::max(fovGestureCmdMaxDeg_, virtualHeadingDeg_);

    // No velocity means the gesture is over, so the analysis runs in the same tick and ends the
    // run.
    if (const auto velocity = FovCalibrationGesture::velocityAt(simTime_ - *fovGestureStartTime_)) return velocity;
    analyzeFovCalibration();
    return std::nullopt;
}

void OperatorControlEngine::analyzeFovCalibration()
{
    // Two separate alignments follow: this one over accumulated windows yields the field of view
    // and a lag, the later one over single frames yields only a lag.
    const FovLagAlignedFit::Result fit = FovLagAlignedFit::fit(fovGestureDiag_, 5, -3, fovGestureEstimator_.config());
    fovGestureChosenLagWindows_ = fit.lagWindows;
    fovGestureFrameLag_ = FovLagAlignedFit::bestFrameLag(fovGestureFrameSamples_, 15, -9);
    // Cleared before the failure exit below, because the debug log reads it on that path too.
    fovGestureFrameLagUsed_ = false;
    if (!fit.batch.fovDegrees) {
        // The emulation turns no camera, so the picture cannot follow the sweep: the analysis's
        // advice (sweep longer, more light) would send the operator after the wrong fault.
        const std::string reason = procedureTarget_.isMock() ? std::string(fovOnEmulationReason)
                                                             : fit.batch.failureReason.value_or("Calibration failed");
        finishFovCalibration(FovCalibrationEvent::failed(reason));
        return;
    }
    double lag = fit.extraLagSec;
    // The frame-based lag wins unless its fit is more than 0.05 worse. With a window R² of 0.90, a
    // frame R² of 0.86 is accepted, while 0.84 leaves the window lag in place.
    if (fovGestureFrameLag_ && fovGestureFrameLag_->rSquared >= fit.batch.rSquared - 0.05) {
        fovGestureFrameLagUsed_ = true;
        lag = fovGestureFrameLag_->lagSec;
    }
    // The headings were already looked up with the current extra lag, so the fit finds only what
    // remains and must be added. With 0.10 s in use and 0.05 s found, the new value is 0.15 s.
    fovMeasuredExtraLagSec_ = std::clamp(fovMeasuredExtraLagSec_ + lag, kMinExtraLagSec, kMaxExtraLagSec);
    finishFovCalibration(
        FovCalibrationEvent::finished(*fit.batch.fovDegrees, fit.batch.rSquared, fovMeasuredExtraLagSec_));
}

// The samples are written before anything is reset, and the handler is called last, when the run
// is already over. Only a finished run resets the stale detector; after a failure or a cancel an
// earlier warning stays in force.
void OperatorControlEngine::finishFovCalibration(const FovCalibrationEvent& event)
{
    writeFovCalibrationSamples();
    fovGestureStartTime_.reset();
    clearFovFrameState();
    smoothTracker_.reset();
    if (event.kind == FovCalibrationEvent::Kind::finished) resetFovStaleDetector();
    fovEventHandlerBox.call(event);
}

void OperatorControlEngine::writeFovCalibrationSamples()
{
    // Frames without a shift are enough to go on: the file then holds just its header, but the log
    // still tells how many there were.
    if (fovGestureDiag_.empty() && fovGestureNilShiftFrames_ == 0) return;

    std::string text = "dTheta_deg,shift_frac,confidence,dt_s\n";
    double sumAbsDelta = 0, sumAbsShift = 0, sxx = 0, sxy = 0, syy = 0;
    for (const FovWindowSample& w : fovGestureDiag_) {
        text += format("%.6f,%.6f,%.3f,%.4f\n", w.deltaAngleDeg, w.shiftFraction, w.confidence, w.dt);
        sumAbsDelta += std::abs(w.deltaAngleDeg);
        sumAbsShift += std::abs(w.shiftFraction);
        sxx += w.deltaAngleDeg * w.deltaAngleDeg;
        sxy += w.deltaAngleDeg * w.shiftFraction;
        syy += w.shiftFraction * w.shiftFraction;
    }
    // The text is moved away here, so it must not be read afterwards.
    const std::filesystem::path path = writeDataFile(fovSamplesFileName, std::move(text));

    const size_t count = fovGestureDiag_.size();
    const double meanAbsShift = count ? sumAbsShift / double(count) : 0;
    // The inverse slope of a line through the origin, in degrees per full frame width. A turn of
    // 1° with a shift of 0.02 gives 1 / 0.02 = 50°. The absolute value drops the sign, and the
    // threshold avoids dividing by almost nothing.
    const double unalignedFit = std::abs(sxy) > 1e-12 ? std::abs(sxx / sxy) : 0;
    // No means are subtracted, matching a line through the origin. For the pairs (1, 0.02) and (2,
    // 0.04) the sums are 5, 0.1 and 0.002, giving 0.01 / 0.01 = 1.
    const double rSquared = (sxx > 0 && syy > 0) ? sxy * sxy / (sxx * syy) : 0;
    std::string lagText = "n/a";
    if (fovGestureFrameLag_) {
        lagText = format("%d frames (R² %.3f)%s", int(fovGestureFrameLag_->lagFrames), fovGestureFrameLag_->rSquared,
                         fovGestureFrameLagUsed_ ? "" : " — window lag used");
    }
    emitLog(OperatorLogKind::link,
            format("FOV cal debug — %d samples (+%d frames w/o shift), Σ|Δθ| %.2f°, mean|f| %.5f, unaligned fit "
                   "%.1f°, R² %.3f; lag %d win / %s ≈ total extra %.2f s; rig swing %.2f°, cmd swing %.2f°. CSV: %s",
                   int(count), fovGestureNilShiftFrames_, sumAbsDelta, meanAbsShift, unalignedFit, rSquared,
                   int(fovGestureChosenLagWindows_), lagText.c_str(), fovMeasuredExtraLagSec_,
                   fovGestureRigMaxDeg_ - fovGestureRigMinDeg_, fovGestureCmdMaxDeg_ - fovGestureCmdMinDeg_,
                   path.c_str()));
    // Emptied only after the log line has used them; a repeated call then returns at the top.
    fovGestureDiag_.clear();
    fovGestureFrameSamples_.clear();
    fovGestureNilShiftFrames_ = 0;
}

// ---- Sampling and the stale detector ----

void OperatorControlEngine::clearFovFrameState()
{
    // With no earlier timestamp the next frame serves only as a baseline and yields no sample.
    fovLastFrameTimestamp_.reset();
    fovLastAlignedHeadingDeg_ = 0;
    fovAccumulator_.reset();
}

void OperatorControlEngine::resetFovStaleDetector()
{
    fovStreamEstimator_.reset();
    fovStaleStreak_ = 0;
    fovStaleActive_ = false;
    // Minus infinity makes the time since the last warning infinite, so the repeat interval cannot
    // hold back the first one.
    fovLastStaleEmitTime_ = -std::numeric_limits<double>::infinity();
}

void OperatorControlEngine::watchFovStaleness(const VisionResult& result, bool physical, bool tracking)
{
    const bool gesture = fovCalibrationRunning();
    // Requires a commanded pan speed as well, since a rig that hardly turns gives shifts too small
    // to compare with the heading.
    const bool stream = physical && !tracking && !gesture && !latencyTestRunning() &&
                        std::abs(panVelocityCommand_) >= kStreamMinDegPerSec;
    if (stream != detectorWasArmed_) {
        // On arming, old frame state goes so that no pair spans the pause. On disarming, estimates
        // and streak go, but an active warning stays until a good reading clears it.
        if (stream) {
            clearFovFrameState();
        } else {
            fovStreamEstimator_.reset();
            fovStaleStreak_ = 0;
        }
        detectorWasArmed_ = stream;
    }
    if (!gesture && !stream) {
        clearFovFrameState();
        return;
    }

    const double frameTime = result.observation.timestamp;
    // The same result can arrive on several ticks. Without this exit the repeat would give a dt of
    // 0 and throw away the window being built.
    if (fovLastFrameTimestamp_ && *fovLastFrameTimestamp_ == frameTime) return;
    // Looks up the heading at the moment the picture shows, not the present one: at 10 s with a
    // delay of 0.08 s and an extra lag of 0.05 s, that is the heading at 9.87 s.
    const double aligned = headingAt(simTime_ - smoothTracker_.config.visionDelaySec - fovMeasuredExtraLagSec_);

    if (fovLastFrameTimestamp_) {
        const double dt = frameTime - *fovLastFrameTimestamp_;
        if (!result.backgroundShiftX) {
            // A window must not bridge a gap, as it would contain turning for which no shift was
            // measured.
            fovAccumulator_.reset();
            if (gesture) ++fovGestureNilShiftFrames_;
        } else if (dt <= 0 || dt > kMaxFramePairSec) {
            fovAccumulator_.reset();
        } else {
            const double delta = aligned - fovLastAlignedHeadingDeg_;
            const double shift = *result.backgroundShiftX;
            const double confidence = result.backgroundShiftConfidence;
            // Kept frame by frame besides the windows, because the frame lag search needs the
            // finer time steps.
            if (gesture) fovGestureFrameSamples_.push_back({delta, shift, confidence, dt});
            if (const auto window = fovAccumulator_.add(delta, shift, confidence, dt)) {
                if (gesture) {
                    fovGestureDiag_.push_back(*window);
                } else if (const auto estimate = fovStreamEstimator_.update(window->deltaAngleDeg,
                                                                            window->shiftFraction,
                                                                            window->confidence, window->dt)) {
                    checkFovStaleness(*estimate);
                }
            }
        }
    }
    // The baseline moves on even when the pair was rejected, so a bad frame does not stretch the
    // next pair.
    fovLastFrameTimestamp_ = frameTime;
    fovLastAlignedHeadingDeg_ = aligned;
}

void OperatorControlEngine::checkFovStaleness(double measuredDeg)
{
    const double stored = kinematics_.hfovDegrees;
    // Written as a negation so that a NaN is turned away along with zero and negative values.
    if (!(stored > 0)) return;
    // Relative to the stored value: with 60° stored, 65° gives 0.083 and clears, 68° gives 0.133
    // and changes nothing, 70° gives 0.167 and counts towards a warning.
    const double error = std::abs(measuredDeg - stored) / stored;
    if (error <= kStaleClearBelow) {
        fovStaleStreak_ = 0;
        if (fovStaleActive_) {
            fovStaleActive_ = false;
            fovEventHandlerBox.call(FovCalibrationEvent::staleFovCleared());
        }
    } else if (error > kStaleAbove) {
        ++fovStaleStreak_;
        // The streak survives readings in the middle band, so the confirmations need not be
        // adjacent. While the warning is active it is repeated only after the interval has passed.
        if (fovStaleStreak_ >= kStaleConfirmations &&
            (!fovStaleActive_ || simTime_ - fovLastStaleEmitTime_ >= kStaleRepeatSec)) {
            fovStaleActive_ = true;
            fovLastStaleEmitTime_ = simTime_;
            fovEventHandlerBox.call(FovCalibrationEvent::staleFovSuspected(measuredDeg, stored));
        }
    }
}

}  // namespace varn
