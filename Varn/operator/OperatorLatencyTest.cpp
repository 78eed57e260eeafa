// The latency step test: a pattern of pan velocity steps from rest, the rig's reported angle
// every tick and the age and background shift of every camera frame, analysed into motor,
// image, host-vision and camera latencies, written out as samples and summarised in the log.
// Loop queue only; the file is written on the file queue.
#include "Varn/operator/OperatorControlEngine.hpp"

#include "core/base/Format.hpp"
#include "core/calibration/LatencyStepPattern.hpp"

#include <algorithm>
#include <cmath>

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

void OperatorControlEngine::startLatencyTest()
{
    postToLoopQueue([](OperatorControlEngine& e) {
        // As with the calibration, a start during a run is ignored silently and leaves the
        // recorded data alone.
        if (e.latencyTestRunning()) return;
        if (auto refusal =
                e.procedureRefusal(e.fovCalibrationRunning(), "FOV calibration is running — wait for it to finish")) {
            e.latencyEventHandlerBox.call(LatencyTestEvent::failed(*refusal));
            return;
        }
        e.latencyAngleSamples_.clear();
        e.latencyShiftSamples_.clear();
        e.latencyFrameRecords_.clear();
        e.latencySteps_.clear();
        e.latencyLastFrameTimestamp_.reset();
        // Starting from rest makes the first non-zero velocity of the pattern count as a step.
        e.latencyPrevCommandVel_ = 0;
        e.procedureTarget_ = e.connectionTarget_;
        e.latencyTestStartTime_ = e.simTime_;
        e.latencyEventHandlerBox.call(LatencyTestEvent::started());
    });
}

void OperatorControlEngine::cancelLatencyTest()
{
    postToLoopQueue([](OperatorControlEngine& e) {
        if (e.latencyTestRunning()) e.endLatencyTest(LatencyTestEvent::failed("Cancelled"));
    });
}

// Returns this tick's pan velocity, or nothing when the test is idle, aborted or just analysed.
std::optional<double> OperatorControlEngine::stepLatencyTest()
{
    if (!latencyTestStartTime_) return std::nullopt;
    if (auto abort = procedureAbort("the latency test")) {
        endLatencyTest(LatencyTestEvent::failed(*abort));
        return std::nullopt;
    }

    // Sampled before the pattern is asked, so the tick that ends the test still contributes its
    // angle.
    latencyAngleSamples_.push_back({simTime_, wrapDegreesSigned(rigPanAngleDeg_)});
    const std::optional<double> velocity = LatencyStepPattern::velocityAt(simTime_ - *latencyTestStartTime_);
    if (!velocity) {
        analyzeLatencyTest();
        return std::nullopt;
    }
    // Only a change from rest opens a step. The sequence 0, 10, 10, 0, -10 records two, while a
    // direct change from 10 to -10 would record none. The second value is the time until which an
    // onset is searched for.
    if (*velocity != 0 && latencyPrevCommandVel_ == 0) {
        latencySteps_.push_back({simTime_, simTime_ + LatencyStepPattern::searchWindowSec});
    }
    latencyPrevCommandVel_ = *velocity;
    return velocity;
}

void OperatorControlEngine::recordLatencyFrame(const VisionResult& result, double now)
{
    if (!latencyTestStartTime_) return;
    const double timestamp = result.observation.timestamp;
    // Counts each frame once, however many ticks deliver it; otherwise repeats would weigh on the
    // mean age.
    if (latencyLastFrameTimestamp_ && *latencyLastFrameTimestamp_ == timestamp) return;
    latencyLastFrameTimestamp_ = timestamp;
    // A frame without a shift still has a valid age, so it is recorded here but left out of the
    // shift samples used for finding onsets.
    latencyFrameRecords_.push_back({simTime_, now - timestamp, result.backgroundShiftX});
    if (result.backgroundShiftX) latencyShiftSamples_.push_back({simTime_, *result.backgroundShiftX});
}

void OperatorControlEngine::analyzeLatencyTest()
{
    const LatencyStepAnalyzer::Result r =
        LatencyStepAnalyzer::analyze(latencySteps_, latencyAngleSamples_, latencyShiftSamples_);

    std::string notes;
    std::optional<double> hostVision;
    double maxAge = 0;
    if (!latencyFrameRecords_.empty()) {
        double sum = 0;
        // Starts from the first age rather than 0, so that if all ages are negative the log shows
        // that instead of hiding it.
        maxAge = latencyFrameRecords_.front().ageSec;
        for (const LatencyFrameRecord& f : latencyFrameRecords_) {
            sum += f.ageSec;
            maxAge = std::max(maxAge, f.ageSec);
        }
        const double mean = sum / double(latencyFrameRecords_.size());
        // A mean outside 0 to 2 s points to timestamps from another clock. The host share then
        // stays empty, and with it the camera share below.
        if (mean >= 0 && mean <= 2) {
            hostVision = mean;
        } else {
            notes += format(" [frame-age mean %.2f s — PTS clock domain suspect, host/camera split omitted]", mean);
        }
    }
    std::optional<double> cameraCapture;
    if (r.commandToImageSec && r.commandToMotorSec && hostVision) {
        // The camera share is what remains of the whole: 180 ms to the image, less 60 ms motor and
        // 70 ms host vision, leaves 50 ms. All three inputs must be present.
        cameraCapture = *r.commandToImageSec - *r.commandToMotorSec - *hostVision;
        if (*cameraCapture < 0) {
            // Clamped so that no negative latency is reported, with a note in the log to show that
            // the 0 was not measured.
            cameraCapture = 0.0;
            notes += " [camera+capture computed negative — PTS may not be capture-stamped; clamped to 0]";
        }
    }

    std::string csv = "type,t_s,value,frame_age_s\n";
    // The row types share four columns: a step puts the end of its search window under value and
    // leaves the age empty, as angle rows do, while a frame without a shift leaves value empty.
    for (const auto& s : latencySteps_) csv += format("step,%.4f,%.4f,\n", s.commandTime, s.searchEnd);
    for (const auto& a : latencyAngleSamples_) csv += format("angle,%.4f,%.5f,\n", a.t, a.angleDeg);
    for (const LatencyFrameRecord& f : latencyFrameRecords_) {
        csv += f.shift ? format("shift,%.4f,%.6f,%.4f\n", f.t, *f.shift, f.ageSec)
                       : format("frame,%.4f,,%.4f\n", f.t, f.ageSec);
    }
    const std::filesystem::path path = writeDataFile(latencySamplesFileName, std::move(csv));

    // Logged before the outcome is decided, so a test without onsets also leaves its figures
    // behind.
    emitLog(OperatorLogKind::link,
            format("Latency step test — motor %s ms, camera+capture %s ms, host vision %s ms (max frame age %.0f ms), "
                   "video (motor→image) %s ms, total %s ms; onsets %d motor / %d image over %d steps%s. CSV: %s",
                   msText(r.commandToMotorSec).c_str(), msText(cameraCapture).c_str(), msText(hostVision).c_str(),
                   maxAge * 1000, msText(r.motorToImageSec).c_str(), msText(r.commandToImageSec).c_str(),
                   int(r.motorOnsetsFound), int(r.imageOnsetsFound), int(latencySteps_.size()), notes.c_str(),
                   path.c_str()));

    // Either kind of onset is enough to finish; latencies that could not be found stay empty in
    // the event.
    if (!r.commandToMotorSec && !r.commandToImageSec) {
        endLatencyTest(LatencyTestEvent::failed(r.failureReason.value_or("No motion onsets detected")));
        return;
    }
    LatencyTestEvent event = LatencyTestEvent::finished();
    event.commandToMotorMs = toMs(r.commandToMotorSec);
    event.commandToImageMs = toMs(r.commandToImageSec);
    event.motorToImageMs = toMs(r.motorToImageSec);
    event.hostVisionMs = toMs(hostVision);
    event.cameraCaptureMs = toMs(cameraCapture);
    endLatencyTest(event);
}

// Discards the recordings, so the file and the log line must be done before this call; a cancelled
// or aborted test writes neither. The handler comes last and finds the test already ended.
void OperatorControlEngine::endLatencyTest(const LatencyTestEvent& event)
{
    latencyTestStartTime_.reset();
    latencyAngleSamples_.clear();
    latencyShiftSamples_.clear();
    latencyFrameRecords_.clear();
    latencySteps_.clear();
    latencyLastFrameTimestamp_.reset();
    latencyPrevCommandVel_ = 0;
    // Makes the tracker start afresh instead of resuming from state that predates the scripted
    // movement.
    smoothTracker_.reset();
    latencyEventHandlerBox.call(event);
}

}  // namespace varn
