// The live control engine on the emulated rig, driven by explicit ticks.
//
// BM_EngineTickLockedSubject: one 60 Hz tick with a locked subject walking to and fro and a new vision
// result every second tick, the smooth trackers on and the readout handlers installed
// (goal: at most 50 us).
//
// BM_FrameToVelocityLine: a replay of 60 s of camera frames at 30 fps with perception timings
// (8 ms a frame, 23 ms on every third, detection, frame); each result reaches the engine at its
// emit time, and the first velocity line sent at or after the tick that takes it in answers it.
// Counters, in milliseconds: the frame-to-line latency from the frame's host arrival (mean and
// max), the vision time (emit - arrival, max), and the answer delay after the emit (max; goal:
// at most one tick plus one send slot, 16.7 + 20 ms); "overBound" counts frames past
// vision time + one tick + one send slot.
#include "Varn/operator/OperatorControlEngine.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/rig/SeededRNG.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <deque>

using namespace varn;

namespace {

constexpr double kTick = 1.0 / 60.0;
constexpr double kSendSlot = 1.0 / 50.0;

struct Bench {
    Bench()
    {
        OperatorControlEngine::Options options;
        options.loopQueue = std::make_shared<ManualTaskQueue>();
        options.portQueue = std::make_shared<ManualTaskQueue>();
        options.clock = &clock;
        LoopTelemetryRecorder::Options recorderOptions;
        recorderOptions.writerQueue = std::make_shared<ManualTaskQueue>();
        options.telemetryRecorder = LoopTelemetryRecorder::create(recorderOptions);
        engine = OperatorControlEngine::create(ControlParams::defaults(), Kinematics{50, 800, 1564.44}, VirtualRig{},
                                               2000, 20, options);
        engine->usingPhysicalRigBox.set(true);
        SmoothTrackerConfigLive smooth;
        smooth.on = true;
        engine->smoothConfigBox.set(smooth);
        engine->readoutHandlerBox.set([this](const OperatorReadout& r) { readout = r; });
        engine->telemetryHandlerBox.set([this](const std::vector<OperatorTelemetrySample>& s) { samples = s.size(); });
        engine->rigMotionHandlerBox.set([this](const CommandedRigMotion& m) { motion = m; });
    }

    VisionResult frame(double pts, double arrival, double emit, double subjectDeg) const
    {
        VisionResult r;
        double rig = std::fmod(engine->rigPanAngleDeg(), 360.0);
        if (rig > 180) rig -= 360;
        const double x = 0.5 + (subjectDeg - rig) / 50.0;
        r.observation.centerX = std::clamp(x, 0.05, 0.95);
        r.observation.centerY = 0.5;
        r.observation.width = 0.12;
        r.observation.height = 0.5;
        r.observation.confidence = 0.9;
        r.observation.headX = r.observation.centerX;
        r.observation.headY = 0.3;
        r.observation.headHeight = 0.08;
        r.observation.timestamp = pts;
        r.lockedBox = NormalizedRect{x - 0.06, 0.25, 0.12, 0.5};
        r.candidates.resize(2);
        r.candidates[0].boundingBox = *r.lockedBox;
        PerceptionTiming timing;
        timing.framePTS = pts;
        timing.captureDeliverySec = arrival - pts;
        timing.queueWaitSec = 0.001;
        timing.hotPathSec = emit - arrival - 0.001;
        timing.lastDetectionFramePTS = pts;
        timing.emitHostTime = emit;
        r.timing = timing;
        return r;
    }

    ManualClock clock{5000.0};
    std::shared_ptr<OperatorControlEngine> engine;
    OperatorReadout readout;
    size_t samples = 0;
    CommandedRigMotion motion;
};

void BM_EngineTickLockedSubject(benchmark::State& state)
{
    Bench b;
    double now = b.clock.monotonicSec();
    long tick = 0;
    for (auto _ : state) {
        now += kTick;
        // Walks to and fro, 10 degrees either side, at up to about 8 deg/s.
        const double subjectDeg = 10 * std::sin(double(tick) * kTick * 0.8);
        if (tick++ % 2 == 0) b.engine->visionBox.set(VisionInput{b.frame(now - 0.08, now - 0.07, now, subjectDeg)});
        b.engine->tickAt(now);
    }
    if (!b.engine->observation().locked) state.SkipWithError("the subject was not locked");
    state.counters["panCmdDegPerSec"] = b.engine->panVelocityCommand();
}
BENCHMARK(BM_EngineTickLockedSubject);

void BM_FrameToVelocityLine(benchmark::State& state)
{
    for (auto _ : state) {
        Bench b;
        SeededRNG rng(42);
        // The tick phase is unrelated to the frames.
        double tickTime = b.clock.monotonicSec() + 0.0037;
        struct Frame {
            double arrival = 0;
            double emit = 0;
            bool delivered = false;
            bool answered = false;
        };
        std::deque<Frame> frames;
        double sumLatency = 0, maxLatency = 0, maxVision = 0, maxAnswer = 0;
        long answered = 0, overBound = 0;
        double nextFramePts = tickTime;
        long frameIndex = 0;
        double subjectDeg = 3;
        const double end = tickTime + 60;
        while (tickTime < end) {
            // Frames captured up to this tick, with their perception timings.
            while (nextFramePts <= tickTime) {
                const double arrival = nextFramePts + 0.004 + 0.002 * rng.nextUnit();
                const double vision = (frameIndex % 3 == 0 ? 0.023 : 0.008) + 0.001 * rng.nextUnit();
                frames.push_back({arrival, arrival + vision});
                nextFramePts += 1.0 / 30 + 0.002 * (rng.nextUnit() - 0.5);
                ++frameIndex;
            }
            // Results emitted by now reach the vision cell (the newest wins).
            for (Frame& f : frames) {
                if (f.delivered || f.emit > tickTime) continue;
                f.delivered = true;
                b.engine->visionBox.set(
                    VisionInput{b.frame(f.arrival - 0.005, f.arrival, f.emit, subjectDeg)});
            }
            subjectDeg += 2.0 * kTick;
            const int64_t seqBefore = b.engine->linkClient()->nextSeq();
            b.clock.advance(kTick);
            b.engine->tickAt(tickTime);
            if (b.engine->linkClient()->nextSeq() != seqBefore) {
                // This line answers every result taken in so far that no line answered yet.
                for (Frame& f : frames) {
                    if (!f.delivered || f.answered) continue;
                    f.answered = true;
                    const double latency = tickTime - f.arrival;
                    const double vision = f.emit - f.arrival;
                    sumLatency += latency;
                    maxLatency = std::max(maxLatency, latency);
                    maxVision = std::max(maxVision, vision);
                    maxAnswer = std::max(maxAnswer, tickTime - f.emit);
                    if (latency > vision + kTick + kSendSlot + 1e-9) ++overBound;
                    ++answered;
                }
                while (!frames.empty() && frames.front().answered) frames.pop_front();
            }
            tickTime += kTick;
        }
        state.counters["frames"] = double(answered);
        state.counters["latencyMeanMs"] = answered ? sumLatency / double(answered) * 1000 : 0;
        state.counters["latencyMaxMs"] = maxLatency * 1000;
        state.counters["visionMaxMs"] = maxVision * 1000;
        state.counters["answerMaxMs"] = maxAnswer * 1000;
        state.counters["overBound"] = double(overBound);
    }
}
BENCHMARK(BM_FrameToVelocityLine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
