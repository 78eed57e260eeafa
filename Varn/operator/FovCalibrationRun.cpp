/*
 * Measures the camera's field of view by comparing heading changes with the picture shift between
 * frames. During a run, step supplies the gesture velocity while watch collects samples; when the
 * gesture is over, step has them analyzed and the result waits in takeOutcome. Outside a run,
 * watch can feed the same kind of samples to a separate estimator that checks the stored value.
 * Both uses share the frame pairing state and the extra lag, so that state is cleared whenever
 * sampling changes hands.
 */
#include "Varn/operator/FovCalibrationRun.hpp"

#include "core/base/Format.hpp"
#include "core/calibration/FovCalibrationGesture.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

constexpr double kMaxFramePairSec = 0.25;
// The gap between the two thresholds is hysteresis: for a stored 60°, an error up to 6° clears a
// warning, one above 9° counts towards it, and anything between changes nothing.
constexpr double kStaleClearBelow = 0.10;
constexpr double kStaleAbove = 0.15;
constexpr int kStaleConfirmations = 3;
constexpr double kStaleRepeatSec = 30;

}  // namespace

void FovCalibrationRun::setExtraLagSec(double seconds)
{
    // A non-finite value leaves the current lag in place.
    if (std::isfinite(seconds)) extraLagSec_ = std::clamp(seconds, minExtraLagSec, maxExtraLagSec);
}

// ---- The run ----

void FovCalibrationRun::start(double now, double rigPanDeg, double headingDeg, bool onEmulation)
{
    // extraLagSec_ is deliberately not reset here: watch pairs this run's frames using it, and
    // analyze corrects it by what remains.
    onEmulation_ = onEmulation;
    gestureEstimator_.reset();
    clearFrameState();
    windows_.clear();
    frameSamples_.clear();
    frameLag_.reset();
    framesWithoutShift_ = 0;
    // Both ends of each range start at the present angle, so the reported swing covers this run
    // alone.
    rigMinDeg_ = rigMaxDeg_ = rigPanDeg;
    cmdMinDeg_ = cmdMaxDeg_ = headingDeg;
    outcome_.reset();
    startTime_ = now;
}

std::optional<double> FovCalibrationRun::step(double now, double rigPanDeg, double headingDeg,
                                              const std::optional<std::string>& abort)
{
    if (!startTime_) return std::nullopt;
    // The abort is checked before the gesture, so no velocity is returned on that tick and the
    // samples are not fitted.
    if (abort) {
        end(FovCalibrationEvent::failed(*abort));
        return std::nullopt;
    }
    rigMinDeg_ = std::min(rigMinDeg_, rigPanDeg);
    rigMaxDeg_ = std::max(rigMaxDeg_, rigPanDeg);
    cmdMinDeg_ = std::min(cmdMinDeg_, headingDeg);
    cmdMaxDeg_ = std::max(cmdMaxDeg_, headingDeg);

    // No velocity means the gesture's script is over; the analysis then ends the run within this
    // same tick.
    if (const auto velocity = FovCalibrationGesture::velocityAt(now - *startTime_)) return velocity;
    analyze();
    return std::nullopt;
}

void FovCalibrationRun::finish(const FovCalibrationEvent& event)
{
    if (startTime_) end(event);
}

std::optional<FovCalibrationRun::Outcome> FovCalibrationRun::takeOutcome()
{
    std::optional<Outcome> out = std::move(outcome_);
    // A moved-from optional still holds a value, so without this reset the outcome would be
    // delivered again.
    outcome_.reset();
    return out;
}

void FovCalibrationRun::analyze()
{
    const FovLagAlignedFit::Result fit = FovLagAlignedFit::fit(windows_, 5, -3, gestureEstimator_.config());
    chosenLagWindows_ = fit.lagWindows;
    frameLag_ = FovLagAlignedFit::bestFrameLag(frameSamples_, 15, -9);
    frameLagUsed_ = false;
    if (!fit.batch.fovDegrees) {
        // The emulation turns no camera, so the picture cannot follow the sweep: the analysis's
        // advice (sweep longer, more light) would send the operator after the wrong fault.
        end(FovCalibrationEvent::failed(onEmulation_ ? std::string(onEmulationReason)
                                                     : fit.batch.failureReason.value_or("Calibration failed")));
        return;
    }
    double lag = fit.extraLagSec;
    // The per-frame lag is preferred unless it fits clearly worse: with a window R² of 0.97, it
    // needs at least 0.92.
    if (frameLag_ && frameLag_->rSquared >= fit.batch.rSquared - 0.05) {
        frameLagUsed_ = true;
        lag = frameLag_->lagSec;
    }
    // The samples were already shifted by the old lag, so the fitted lag is a remainder to add:
    // 0.10 s plus a found 0.05 s gives 0.15 s.
    extraLagSec_ = std::clamp(extraLagSec_ + lag, minExtraLagSec, maxExtraLagSec);
    end(FovCalibrationEvent::finished(*fit.batch.fovDegrees, fit.batch.rSquared, extraLagSec_));
}

void FovCalibrationRun::end(const FovCalibrationEvent& event)
{
    // The CSV and summary read the sample buffers, so they must be built before the clearing
    // below.
    Outcome outcome{event, samplesCsv(), {}};
    if (outcome.samplesCsv) outcome.summary = summary();
    outcome_ = std::move(outcome);
    windows_.clear();
    frameSamples_.clear();
    framesWithoutShift_ = 0;
    startTime_.reset();
    clearFrameState();
    // A failed or cancelled run leaves the stale detector's streak and warning as they were.
    if (event.kind == FovCalibrationEvent::Kind::finished) resetStaleDetector();
}

std::optional<std::string> FovCalibrationRun::samplesCsv() const
{
    // Frames without a shift count as samples seen, so a run that got only those still yields a
    // CSV with just its header, and a summary.
    if (windows_.empty() && framesWithoutShift_ == 0) return std::nullopt;
    std::string text = "dTheta_deg,shift_frac,confidence,dt_s\n";
    for (const FovWindowSample& w : windows_) {
        text += format("%.6f,%.6f,%.3f,%.4f\n", w.deltaAngleDeg, w.shiftFraction, w.confidence, w.dt);
    }
    return text;
}

std::string FovCalibrationRun::summary() const
{
    double sumAbsDelta = 0, sumAbsShift = 0, sxx = 0, sxy = 0, syy = 0;
    for (const FovWindowSample& w : windows_) {
        sumAbsDelta += std::abs(w.deltaAngleDeg);
        sumAbsShift += std::abs(w.shiftFraction);
        sxx += w.deltaAngleDeg * w.deltaAngleDeg;
        sxy += w.deltaAngleDeg * w.shiftFraction;
        syy += w.shiftFraction * w.shiftFraction;
    }
    const size_t count = windows_.size();
    const double meanAbsShift = count ? sumAbsShift / double(count) : 0;
    // Least squares through the origin, with shift = angle / field of view. If 1° shifts the
    // picture by 1/60 of its width, sxx / sxy is 60°. The threshold avoids dividing by almost
    // nothing when angle and shift do not correlate.
    const double unalignedFit = std::abs(sxy) > 1e-12 ? std::abs(sxx / sxy) : 0;
    const double rSquared = (sxx > 0 && syy > 0) ? sxy * sxy / (sxx * syy) : 0;
    std::string lagText = "n/a";
    if (frameLag_) {
        lagText = format("%d frames (R² %.3f)%s", int(frameLag_->lagFrames), frameLag_->rSquared,
                         frameLagUsed_ ? "" : " — window lag used");
    }
    return format("FOV cal debug — %d samples (+%d frames w/o shift), Σ|Δθ| %.2f°, mean|f| %.5f, unaligned fit "
                  "%.1f°, R² %.3f; lag %d win / %s ≈ total extra %.2f s; rig swing %.2f°, cmd swing %.2f°. CSV: %s",
                  int(count), framesWithoutShift_, sumAbsDelta, meanAbsShift, unalignedFit, rSquared,
                  int(chosenLagWindows_), lagText.c_str(), extraLagSec_, rigMaxDeg_ - rigMinDeg_,
                  cmdMaxDeg_ - cmdMinDeg_, samplesPath_.c_str());
}

// ---- Sampling and the stale detector ----

void FovCalibrationRun::clearFrameState()
{
    // With no previous frame, the next one only becomes the start of a pair and yields no sample.
    lastFrameTimestamp_.reset();
    lastAlignedHeadingDeg_ = 0;
    accumulator_.reset();
}

void FovCalibrationRun::resetStaleDetector()
{
    streamEstimator_.reset();
    staleStreak_ = 0;
    staleActive_ = false;
    // Minus infinity puts the last warning infinitely far back, so the repeat interval cannot hold
    // up the next one.
    lastStaleEmitTime_ = -std::numeric_limits<double>::infinity();
}

std::optional<FovCalibrationEvent> FovCalibrationRun::watch(const VisionResult& result, bool streamWanted,
                                                            double now, double visionDelaySec, double storedFovDeg,
                                                            const std::function<double(double t)>& headingAt)
{
    const bool gesture = running();
    const bool stream = streamWanted && !gesture;
    // Acts only on a change of the stream state. Arming forgets the old frame, so no pair spans
    // the pause; disarming drops the partial estimate and streak but keeps an active warning,
    // which a later good estimate can still clear.
    if (stream != streamWasArmed_) {
        if (stream) {
            clearFrameState();
        } else {
            streamEstimator_.reset();
            staleStreak_ = 0;
        }
        streamWasArmed_ = stream;
    }
    if (!gesture && !stream) {
        clearFrameState();
        return std::nullopt;
    }

    const double frameTime = result.observation.timestamp;
    // This runs every tick, so the same frame can be seen repeatedly; pairing it with itself would
    // give a zero interval and reset the accumulator.
    if (lastFrameTimestamp_ && *lastFrameTimestamp_ == frameTime) return std::nullopt;
    // Looks back to the heading the frame shows: at 10.00 s, with a delay of 0.08 s and an extra
    // lag of 0.05 s, that is the heading at 9.87 s.
    const double aligned = headingAt(now - visionDelaySec - extraLagSec_);
    std::optional<FovCalibrationEvent> event;
    if (lastFrameTimestamp_) {
        const double dt = frameTime - *lastFrameTimestamp_;
        if (!result.backgroundShiftX) {
            // A window must be built from consecutive usable pairs, so a missing shift, a backward
            // timestamp or a long gap discards the partial one.
            accumulator_.reset();
            if (gesture) ++framesWithoutShift_;
        } else if (dt <= 0 || dt > kMaxFramePairSec) {
            accumulator_.reset();
        } else {
            const double delta = aligned - lastAlignedHeadingDeg_;
            const double shift = *result.backgroundShiftX;
            const double confidence = result.backgroundShiftConfidence;
            // Each pair is also kept singly for the frame-level lag search; the windows serve the
            // field-of-view fit.
            if (gesture) frameSamples_.push_back({delta, shift, confidence, dt});
            if (const auto window = accumulator_.add(delta, shift, confidence, dt)) {
                if (gesture) {
                    windows_.push_back(*window);
                } else if (const auto estimate = streamEstimator_.update(window->deltaAngleDeg, window->shiftFraction,
                                                                         window->confidence, window->dt)) {
                    event = checkStaleness(*estimate, storedFovDeg, now);
                }
            }
        }
    }
    // Updated even when the pair was rejected, so the next frame is compared with this one and not
    // with an older one.
    lastFrameTimestamp_ = frameTime;
    lastAlignedHeadingDeg_ = aligned;
    return event;
}

std::optional<FovCalibrationEvent> FovCalibrationRun::checkStaleness(double measuredDeg, double storedDeg,
                                                                      double now)
{
    // Written as a negation so that a NaN is turned away along with zero and negative values.
    if (!(storedDeg > 0)) return std::nullopt;
    const double error = std::abs(measuredDeg - storedDeg) / storedDeg;
    if (error <= kStaleClearBelow) {
        staleStreak_ = 0;
        if (!staleActive_) return std::nullopt;
        staleActive_ = false;
        return FovCalibrationEvent::staleFovCleared();
    }
    if (error <= kStaleAbove) return std::nullopt;
    ++staleStreak_;
    // The third estimate in a streak raises the warning. The streak is not reset then, so while
    // the error persists only the 30 s interval holds back repeats. For a stored 60° and a
    // measured 70° the error is about 0.17, which counts.
    if (staleStreak_ < kStaleConfirmations || (staleActive_ && now - lastStaleEmitTime_ < kStaleRepeatSec)) {
        return std::nullopt;
    }
    staleActive_ = true;
    lastStaleEmitTime_ = now;
    return FovCalibrationEvent::staleFovSuspected(measuredDeg, storedDeg);
}

}  // namespace varn
