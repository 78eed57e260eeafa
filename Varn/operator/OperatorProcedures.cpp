// The engine's side of the measurements and manual moves, each an object of its own (the
// field-of-view calibration run, the latency step run, one jog per axis): the posted starts
// and cancels, the guards of the rig link they need, and carrying out what they report
// (events for the model, the samples files, the log lines). Loop queue only, except the
// posting operations; the files are written on the file queue.
#include "Varn/operator/OperatorTickFrame.hpp"

#include "core/base/Format.hpp"
#include "core/calibration/Calibration.hpp"

#include <cmath>

namespace varn {

namespace {

constexpr double kStreamMinDegPerSec = 1.0;

}  // namespace

// ---- The link a procedure needs ----

bool OperatorControlEngine::procedureLinkLost() const
{
    return link_.target() != procedureTarget_ || linkStaleNow_ || link_.handshakePending();
}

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

std::optional<std::string> OperatorControlEngine::procedureRefusal(bool otherProcedureRunning,
                                                                   const char* otherRunningText) const
{
    if (otherProcedureRunning) return otherRunningText;
    if (!usingPhysicalRigBox.get()) return "Requires the physical rig (virtual mode active)";
    if (link_.handshakePending()) return "Rig link not ready — waiting on the serial handshake";
    if (linkClient_->isEStopped()) return "E-stop is latched — clear + resume first";
    return std::nullopt;
}

// ---- Field-of-view calibration ----

void OperatorControlEngine::startFovCalibration()
{
    postToLoopQueue([](OperatorControlEngine& e) {
        if (e.fovRun_.running()) return;
        if (auto refusal =
                e.procedureRefusal(e.latencyRun_.running(), "Latency step test is running — wait for it to finish")) {
            e.fovEventHandlerBox.call(FovCalibrationEvent::failed(*refusal));
            return;
        }
        e.procedureTarget_ = e.link_.target();
        e.fovRun_.start(e.simTime_, wrapDegreesSigned(e.rigPanAngleDeg_), e.virtualHeadingDeg_,
                        e.procedureTarget_.isMock());
        e.fovEventHandlerBox.call(FovCalibrationEvent::started());
    });
}

void OperatorControlEngine::cancelFovCalibration()
{
    postToLoopQueue([](OperatorControlEngine& e) {
        e.fovRun_.finish(FovCalibrationEvent::failed("Cancelled"));
        if (auto outcome = e.fovRun_.takeOutcome()) e.finishFovCalibration(std::move(*outcome));
    });
}

void OperatorControlEngine::setFovExtraLag(double seconds)
{
    postToLoopQueue([seconds](OperatorControlEngine& e) { e.fovRun_.setExtraLagSec(seconds); });
}

std::optional<double> OperatorControlEngine::stepFovCalibration()
{
    if (!fovRun_.running()) return std::nullopt;
    const std::optional<double> velocity = fovRun_.step(simTime_, wrapDegreesSigned(rigPanAngleDeg_),
                                                        virtualHeadingDeg_, procedureAbort("calibration"));
    if (auto outcome = fovRun_.takeOutcome()) finishFovCalibration(std::move(*outcome));
    return velocity;
}

void OperatorControlEngine::finishFovCalibration(FovCalibrationRun::Outcome outcome)
{
    if (outcome.samplesCsv) {
        writeDataFile(fovSamplesFileName, std::move(*outcome.samplesCsv));
        emitLog(OperatorLogKind::link, outcome.summary);
    }
    // Tracking re-acquires calmly after the gesture.
    smoothTracker_.reset();
    fovEventHandlerBox.call(outcome.event);
}

// ---- Latency step test ----

void OperatorControlEngine::startLatencyTest()
{
    postToLoopQueue([](OperatorControlEngine& e) {
        if (e.latencyRun_.running()) return;
        if (auto refusal =
                e.procedureRefusal(e.fovRun_.running(), "FOV calibration is running — wait for it to finish")) {
            e.latencyEventHandlerBox.call(LatencyTestEvent::failed(*refusal));
            return;
        }
        e.procedureTarget_ = e.link_.target();
        e.latencyRun_.start(e.simTime_);
        e.latencyEventHandlerBox.call(LatencyTestEvent::started());
    });
}

void OperatorControlEngine::cancelLatencyTest()
{
    postToLoopQueue([](OperatorControlEngine& e) {
        e.latencyRun_.finish(LatencyTestEvent::failed("Cancelled"));
        if (auto outcome = e.latencyRun_.takeOutcome()) e.finishLatencyTest(std::move(*outcome));
    });
}

std::optional<double> OperatorControlEngine::stepLatencyTest()
{
    if (!latencyRun_.running()) return std::nullopt;
    const std::optional<double> velocity =
        latencyRun_.step(simTime_, wrapDegreesSigned(rigPanAngleDeg_), procedureAbort("the latency test"));
    if (auto outcome = latencyRun_.takeOutcome()) finishLatencyTest(std::move(*outcome));
    return velocity;
}

void OperatorControlEngine::finishLatencyTest(LatencyStepRun::Outcome outcome)
{
    if (outcome.samplesCsv) {
        writeDataFile(latencySamplesFileName, std::move(*outcome.samplesCsv));
        emitLog(OperatorLogKind::link, outcome.summary);
    }
    smoothTracker_.reset();
    latencyEventHandlerBox.call(outcome.event);
}

// Every tick after the control loop: the field-of-view sampling (a run, or the stale detector
// while the rig is moved by hand) and the latency test's frames.
void OperatorControlEngine::watchMeasurements(const TickFrame& f, double now)
{
    const bool handMoved = f.physical && !f.tracking && !latencyRun_.running() &&
                           std::abs(panVelocityCommand_) >= kStreamMinDegPerSec;
    if (const auto event = fovRun_.watch(*f.vision, handMoved, simTime_, smoothTracker_.config.visionDelaySec,
                                         kinematics_.hfovDegrees, [this](double t) { return headingAt(t); })) {
        fovEventHandlerBox.call(*event);
    }
    latencyRun_.recordFrame(*f.vision, simTime_, now);
}

// ---- Manual moves ----

void OperatorControlEngine::movePanTo(double angleDeg, double rateDegPerSec)
{
    postToLoopQueue([angleDeg, rateDegPerSec](OperatorControlEngine& e) {
        e.panJog_.moveTo(angleDeg, rateDegPerSec, e.rigPanAngleDeg_, 0, e.simTime_);
    });
}

void OperatorControlEngine::moveTiltTo(double angleDeg, double rateDegPerSec)
{
    postToLoopQueue([angleDeg, rateDegPerSec](OperatorControlEngine& e) {
        // The rig's own soft limit, when it has one: a target beyond it could never be reached.
        const double limit = e.backendTiltLimitDegrees_ > 0 ? e.backendTiltLimitDegrees_
                                                            : std::abs(Calibration::defaults().tiltSoftLimitDegrees);
        e.tiltJog_.moveTo(angleDeg, rateDegPerSec, e.rigTiltAngleDeg_, limit, e.simTime_);
    });
}

std::optional<double> OperatorControlEngine::stepRecall(AxisJog& jog, bool allowed, double currentDeg)
{
    AxisJog::RecallStep step = jog.stepRecall(allowed, linkClient_->isEnabled(), currentDeg, simTime_);
    if (step.message) emitLog(OperatorLogKind::info, std::move(*step.message));
    return step.velocity;
}

void OperatorControlEngine::zeroHeldJogs()
{
    manualJogVelBox.set(0);
    manualTiltJogVelBox.set(0);
}

}  // namespace varn
