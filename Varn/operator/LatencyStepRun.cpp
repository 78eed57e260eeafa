/*
 * Gathers timed samples while a pattern of velocity steps plays, then turns them into latency
 * figures. startTime_ doubles as the running flag: step() and recordFrame() add samples only while
 * it is set. A test ends by abort, by finish() or when the pattern has no more velocity, which
 * leads to analyze(). These ways meet in end(), which keeps the outcome for takeOutcome() and
 * drops the samples.
 */
#include "Varn/operator/LatencyStepRun.hpp"

#include "core/base/Format.hpp"
#include "core/calibration/LatencyStepPattern.hpp"

#include <algorithm>

namespace varn {

namespace {

std::string msText(const std::optional<double>& seconds)
{
    return seconds ? format("%.0f", *seconds * 1000) : std::string("—");
}

std::optional<double> toMs(const std::optional<double>& seconds)
{
    return seconds ? std::optional(*seconds * 1000) : std::nullopt;
}

}  // namespace

void LatencyStepRun::start(double now)
{
    clearSamples();
    // An outcome nobody has taken yet is discarded, so a result taken later belongs to this test.
    outcome_.reset();
    startTime_ = now;
}

void LatencyStepRun::clearSamples()
{
    angles_.clear();
    shifts_.clear();
    frames_.clear();
    steps_.clear();
    lastFrameTimestamp_.reset();
    prevVelocity_ = 0;
}

std::optional<double> LatencyStepRun::step(double now, double rigPanDeg, const std::optional<std::string>& abort)
{
    if (!startTime_) return std::nullopt;
    if (abort) {
        finish(LatencyTestEvent::failed(*abort));
        return std::nullopt;
    }
    // Stored before the pattern is asked, so the tick that ends the test still adds its angle to
    // the analysis.
    angles_.push_back({now, rigPanDeg});
    const std::optional<double> velocity = LatencyStepPattern::velocityAt(now - *startTime_);
    if (!velocity) {
        analyze();
        return std::nullopt;
    }
    // Only a change from zero to non-zero opens a search window; a change between two non-zero
    // velocities adds none.
    if (*velocity != 0 && prevVelocity_ == 0) steps_.push_back({now, now + LatencyStepPattern::searchWindowSec});
    prevVelocity_ = *velocity;
    return velocity;
}

void LatencyStepRun::finish(const LatencyTestEvent& event)
{
    if (startTime_) end({event, std::nullopt, {}});
}

std::optional<LatencyStepRun::Outcome> LatencyStepRun::takeOutcome()
{
    std::optional<Outcome> out = std::move(outcome_);
    // Moving from an optional leaves it engaged, so without this reset a second call would return
    // a hollow outcome.
    outcome_.reset();
    return out;
}

void LatencyStepRun::recordFrame(const VisionResult& result, double now, double hostNow)
{
    if (!startTime_) return;
    const double timestamp = result.observation.timestamp;
    // The same frame may be handed in again; counting it twice would skew the mean age.
    if (lastFrameTimestamp_ && *lastFrameTimestamp_ == timestamp) return;
    lastFrameTimestamp_ = timestamp;
    // A frame without a shift still counts towards the age statistics, but gives the onset search
    // nothing.
    frames_.push_back({now, hostNow - timestamp, result.backgroundShiftX});
    if (result.backgroundShiftX) shifts_.push_back({now, *result.backgroundShiftX});
}

void LatencyStepRun::analyze()
{
    const LatencyStepAnalyzer::Result r = LatencyStepAnalyzer::analyze(steps_, angles_, shifts_);

    std::string notes;
    std::optional<double> hostVision;
    double maxAge = 0;
    if (!frames_.empty()) {
        double sum = 0;
        // Starts from a real age instead of 0, so that ages that are all negative show up as such.
        maxAge = frames_.front().ageSec;
        for (const FrameRecord& f : frames_) {
            sum += f.ageSec;
            maxAge = std::max(maxAge, f.ageSec);
        }
        const double mean = sum / double(frames_.size());
        // A mean outside 0 to 2 s leaves hostVision empty, which also leaves out the camera share
        // below.
        if (mean >= 0 && mean <= 2) {
            hostVision = mean;
        } else {
            notes += format(" [frame-age mean %.2f s — PTS clock domain suspect, host/camera split omitted]", mean);
        }
    }
    std::optional<double> cameraCapture;
    if (r.commandToImageSec && r.commandToMotorSec && hostVision) {
        // The remainder of the total: 0.180 s to image, less 0.060 s motor and 0.050 s host,
        // leaves 0.070 s.
        cameraCapture = *r.commandToImageSec - *r.commandToMotorSec - *hostVision;
        if (*cameraCapture < 0) {
            cameraCapture = 0.0;
            notes += " [camera+capture computed negative — PTS may not be capture-stamped; clamped to 0]";
        }
    }

    Outcome outcome;
    // Must be built before end(), which clears the vectors it reads.
    outcome.samplesCsv = samplesCsv();
    outcome.summary =
        format("Latency step test — motor %s ms, camera+capture %s ms, host vision %s ms (max frame age %.0f ms), "
               "video (motor→image) %s ms, total %s ms; onsets %d motor / %d image over %d steps%s. CSV: %s",
               msText(r.commandToMotorSec).c_str(), msText(cameraCapture).c_str(), msText(hostVision).c_str(),
               maxAge * 1000, msText(r.motorToImageSec).c_str(), msText(r.commandToImageSec).c_str(),
               int(r.motorOnsetsFound), int(r.imageOnsetsFound), int(steps_.size()), notes.c_str(),
               samplesPath_.c_str());
    // One latency found is enough to finish; the missing figures stay empty. A failed analysis
    // still carries its CSV and summary.
    if (!r.commandToMotorSec && !r.commandToImageSec) {
        outcome.event = LatencyTestEvent::failed(r.failureReason.value_or("No motion onsets detected"));
    } else {
        outcome.event = LatencyTestEvent::finished();
        outcome.event.commandToMotorMs = toMs(r.commandToMotorSec);
        outcome.event.commandToImageMs = toMs(r.commandToImageSec);
        outcome.event.motorToImageMs = toMs(r.motorToImageSec);
        outcome.event.hostVisionMs = toMs(hostVision);
        outcome.event.cameraCaptureMs = toMs(cameraCapture);
    }
    end(std::move(outcome));
}

std::string LatencyStepRun::samplesCsv() const
{
    std::string csv = "type,t_s,value,frame_age_s\n";
    // A step row carries the end of its search window in the value column.
    for (const auto& s : steps_) csv += format("step,%.4f,%.4f,\n", s.commandTime, s.searchEnd);
    for (const auto& a : angles_) csv += format("angle,%.4f,%.5f,\n", a.t, a.angleDeg);
    for (const FrameRecord& f : frames_) {
        csv += f.shift ? format("shift,%.4f,%.6f,%.4f\n", f.t, *f.shift, f.ageSec)
                       : format("frame,%.4f,,%.4f\n", f.t, f.ageSec);
    }
    return csv;
}

void LatencyStepRun::end(Outcome outcome)
{
    outcome_ = std::move(outcome);
    startTime_.reset();
    clearSamples();
}

}  // namespace varn
