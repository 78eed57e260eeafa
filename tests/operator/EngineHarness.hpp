// A headless control engine for tests: manual queues and a manual host clock, explicit
// ticks, and a synthetic camera at 30 fps that sees a subject at a world angle through the
// emulated rig's current pose, with a fixed vision delay. Collects the engine's log lines,
// readouts and telemetry calls.
#pragma once

#include "Varn/operator/OperatorControlEngine.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/rig/MockArduinoTransport.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varn::testing {

constexpr double kTickSec = 1.0 / 60.0;

inline double signedDeg(double deg)
{
    double r = std::fmod(deg, 360.0);
    if (r > 180) r -= 360;
    if (r <= -180) r += 360;
    return r;
}

// Where the subject stands, in world degrees (pan to the right, tilt downward positive).
struct SyntheticSubject {
    double panDeg = 0;
    double panSpeedDegPerSec = 0;
    double tiltDeg = 0;
    bool visible = true;
    double width = 0.12;
    double height = 0.5;
};

class EngineHarness {
public:
    struct Setup {
        bool physical = true;
        bool smoothTracker = false;
        Kinematics kinematics{50, 800, 1564.44};
        VirtualRig virtualRig{};
        double physicalMaxAccel = 2000;
        double tiltLimit = 20;
        OperatorControlEngine::Options options{};
    };

    EngineHarness() : EngineHarness(Setup{}) {}

    // On the physical rig the camera turns with the rig; on the virtual rig it stands still
    // and sees the whole wide frame.
    explicit EngineHarness(Setup setup)
        : kinematics(setup.kinematics),
          cameraOnRig(setup.physical),
          frameHfovDeg(setup.physical ? setup.kinematics.hfovDegrees : setup.virtualRig.camHFOV)
    {
        OperatorControlEngine::Options options = setup.options;
        options.loopQueue = loopQueue;
        options.portQueue = portQueue;
        options.fileQueue = fileQueue;
        options.clock = &clock;
        if (!options.telemetryRecorder) {
            LoopTelemetryRecorder::Options recorderOptions;
            recorderOptions.writerQueue = writerQueue;
            recorderOptions.clock = &clock;
            options.telemetryRecorder = LoopTelemetryRecorder::create(recorderOptions);
        }
        engine = OperatorControlEngine::create(ControlParams::defaults(), setup.kinematics, setup.virtualRig,
                                               setup.physicalMaxAccel, setup.tiltLimit, options);
        engine->usingPhysicalRigBox.set(setup.physical);
        SmoothTrackerConfigLive smooth;
        smooth.on = setup.smoothTracker;
        engine->smoothConfigBox.set(smooth);
        engine->logHandlerBox.set([this](const LoopLogEvent& e) { logs.push_back({engine->simTime(), e}); });
        engine->readoutHandlerBox.set([this](const OperatorReadout& r) {
            readouts.push_back(r);
            readoutTicks.push_back(ticks);
        });
        engine->telemetryHandlerBox.set([this](const std::vector<OperatorTelemetrySample>& samples) {
            ++telemetryCalls;
            lastTelemetry = samples;
        });
    }

    ~EngineHarness()
    {
        if (engine) {
            engine->logHandlerBox.clear();
            engine->readoutHandlerBox.clear();
            engine->telemetryHandlerBox.clear();
        }
    }

    // The emulated rig, while the engine runs on it.
    MockArduinoFirmware* firmware() const
    {
        auto transport = std::dynamic_pointer_cast<MockArduinoTransport>(engine->linkClient()->transport());
        return transport ? &transport->firmware() : nullptr;
    }
    double rigPanDeg() const
    {
        if (farRig) return signedDeg(farRig()->panAngleDeg());
        return firmware() ? signedDeg(firmware()->panAngleDeg()) : 0;
    }
    double rigTiltDeg() const
    {
        if (farRig) return farRig()->tiltAngleDeg();
        return firmware() ? firmware()->tiltAngleDeg() : 0;
    }

    // One 60 Hz tick: posted work first, then the camera, then the engine.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            clock.advance(kTickSec);
            if (pumpPortQueue) portQueue->runUntilIdle();
            loopQueue->runUntilIdle();
            subject.panDeg += subject.panSpeedDegPerSec * kTickSec;
            const double now = clock.monotonicSec();
            poses.push_back({now, rigPanDeg(), rigTiltDeg()});
            if (poses.size() > 600) poses.pop_front();
            if (cameraRunning && ticks % 2 == 0) inFlight.push_back(frameAt(now));
            while (!inFlight.empty() && inFlight.front().timing->emitHostTime <= now + 1e-9) {
                engine->visionBox.set(VisionInput{inFlight.front()});
                inFlight.pop_front();
            }
            if (holdJogs) {
                if (heldPanJog) engine->manualJogVelBox.set(*heldPanJog);
                if (heldTiltJog) engine->manualTiltJogVelBox.set(*heldTiltJog);
            }
            engine->tickAt(now);
            ++ticks;
        }
    }

    // The rig's true pose at host time t (the newest one not after t).
    std::pair<double, double> poseAt(double t) const
    {
        for (auto it = poses.rbegin(); it != poses.rend(); ++it) {
            if (it->t <= t + 1e-9) return {it->pan, it->tilt};
        }
        return poses.empty() ? std::pair{rigPanDeg(), rigTiltDeg()} : std::pair{poses.front().pan, poses.front().tilt};
    }
    void tickFor(double seconds) { tick(int(std::lround(seconds / kTickSec))); }

    // What the camera sees at host time `now`: the picture shows the rig's pose imageLagSec
    // earlier, and the background shifted by the pan since the previous frame.
    VisionResult frameAt(double now)
    {
        VisionResult r;
        const double vfov = frameHfovDeg * 9.0 / 16.0;
        const auto [posePan, poseTilt] = poseAt(now - imageLagSec);
        const double camPan = cameraOnRig ? posePan : 0;
        const double camTilt = cameraOnRig ? poseTilt : 0;
        if (reportBackgroundShift && prevFramePan) {
            r.backgroundShiftX = -(camPan - *prevFramePan) / frameHfovDeg;
            r.backgroundShiftConfidence = 0.9;
        }
        prevFramePan = camPan;
        const double x = 0.5 + (subject.panDeg - camPan) / frameHfovDeg;
        const double y = 0.5 + (subject.tiltDeg - camTilt) / vfov;
        const bool inFrame = subject.visible && x > 0 && x < 1;
        if (inFrame) {
            r.observation.centerX = x;
            r.observation.centerY = y;
            r.observation.width = subject.width;
            r.observation.height = subject.height;
            r.observation.confidence = 0.9;
            r.observation.locked = true;
            r.observation.timestamp = now;
            r.confidence = 0.9f;
            r.lockedBox = NormalizedRect{x - subject.width / 2, 1 - (y + subject.height / 2), subject.width,
                                         subject.height};
            DetectedPerson person;
            person.boundingBox = *r.lockedBox;
            person.confidence = 0.9f;
            r.candidates.push_back(person);
        } else {
            r.observation = VisionResult::noSubjectObservation(now);
        }
        PerceptionTiming timing;
        timing.framePTS = now;
        timing.captureDeliverySec = 0.01;
        timing.queueWaitSec = 0.004;
        timing.hotPathSec = 0.006;
        timing.detectionSec = 0.02;
        timing.lastDetectionFramePTS = now;
        timing.emitHostTime = now + visionDelaySec;
        r.timing = timing;
        return r;
    }

    std::vector<std::string> logMessages() const
    {
        std::vector<std::string> out;
        for (const auto& [t, e] : logs) out.push_back(e.message);
        return out;
    }
    int countLogs(const std::string& fragment) const
    {
        return int(std::count_if(logs.begin(), logs.end(), [&](const auto& entry) {
            return entry.second.message.find(fragment) != std::string::npos;
        }));
    }
    // Engine time of the first line containing `fragment`, or -1.
    double firstLogTime(const std::string& fragment) const
    {
        for (const auto& [t, e] : logs) {
            if (e.message.find(fragment) != std::string::npos) return t;
        }
        return -1;
    }

    ManualClock clock{1000.0, 1.7e9};
    std::shared_ptr<ManualTaskQueue> loopQueue = std::make_shared<ManualTaskQueue>();
    std::shared_ptr<ManualTaskQueue> portQueue = std::make_shared<ManualTaskQueue>();
    std::shared_ptr<ManualTaskQueue> writerQueue = std::make_shared<ManualTaskQueue>();
    std::shared_ptr<ManualTaskQueue> fileQueue = std::make_shared<ManualTaskQueue>();
    Kinematics kinematics;
    bool cameraOnRig;
    double frameHfovDeg;
    std::shared_ptr<OperatorControlEngine> engine;

    SyntheticSubject subject;
    // A rig at the far end of a serial line whose pose the camera sees instead of the emulation's.
    std::function<const MockArduinoFirmware*()> farRig;
    bool pumpPortQueue = true;
    bool cameraRunning = true;
    double visionDelaySec = 0.1;
    double imageLagSec = 0;
    bool reportBackgroundShift = false;
    std::optional<double> prevFramePan;
    std::deque<VisionResult> inFlight;
    struct Pose {
        double t;
        double pan;
        double tilt;
    };
    std::deque<Pose> poses;
    // Held jogs the harness refreshes every tick while holdJogs is set.
    bool holdJogs = true;
    std::optional<double> heldPanJog;
    std::optional<double> heldTiltJog;

    int ticks = 0;
    std::vector<std::pair<double, LoopLogEvent>> logs;
    std::vector<OperatorReadout> readouts;
    std::vector<int> readoutTicks;
    int telemetryCalls = 0;
    std::vector<OperatorTelemetrySample> lastTelemetry;
};

}  // namespace varn::testing
