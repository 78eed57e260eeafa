// One smooth-tracker update per iteration, pan and tilt presets, on a walking subject with
// measurements at 30 fps and the camera following the command (steady state: the camera history
// is full after the warm-up).
#include "core/tracking/SmoothTracker.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using varn::SmoothTracker;
using varn::SmoothTrackerConfig;

constexpr double kTick = 1.0 / 60;

void runTracker(benchmark::State& state, SmoothTrackerConfig config)
{
    SmoothTracker tracker(config);
    double camera = 0, velocity = 0, t = 0;
    long tick = 0;
    const auto advance = [&] {
        t += kTick;
        ++tick;
        const double subject = 3.0 * std::sin(0.4 * t) + 1.5 * t * 0.1;
        const double errorNorm = (subject - camera) / config.halfFovDeg;
        velocity = tracker.update(tick % 2 == 0, false, false, errorNorm, camera, velocity, kTick, 0.05);
        camera += velocity * kTick;
    };
    for (int i = 0; i < 5000; ++i) advance();  // fill the 4096-sample camera history
    for (auto _ : state) {
        advance();
        benchmark::DoNotOptimize(velocity);
    }
}

void BM_SmoothTrackerUpdatePan(benchmark::State& state)
{
    SmoothTrackerConfig config = SmoothTrackerConfig::panPreset(2000).scaledForHalfFov(30);
    config.leadRoomMaxNormalized = 0.15;
    runTracker(state, config);
}

void BM_SmoothTrackerUpdateTilt(benchmark::State& state)
{
    runTracker(state, SmoothTrackerConfig::forHalfFov(5.7, 0.35, 0.067));
}

}  // namespace

BENCHMARK(BM_SmoothTrackerUpdatePan);
BENCHMARK(BM_SmoothTrackerUpdateTilt);

BENCHMARK_MAIN();
