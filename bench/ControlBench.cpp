// One control loop tick with both axes running their laws (goal: at most 1 µs).
#include "core/control/ControlLoop.hpp"
#include "core/rig/SerialMotorBackend.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Stands in for the rig so the figure is the loop's own cost plus the two virtual calls.
class NullBackend : public varn::MotorBackend {
public:
    void setVelocity(double pan, double tilt) override
    {
        pan_ = pan;
        tilt_ = tilt;
    }
    void step(double dt) override { time_ += dt; }
    double panAngleDeg() const override { return 0; }
    double tiltAngleDeg() const override { return 0; }
    double panVelocity() const override { return pan_; }
    double tiltVelocity() const override { return tilt_; }
    void rezeroPan(double) override {}

private:
    double pan_ = 0;
    double tilt_ = 0;
    double time_ = 0;
};

void runTicks(benchmark::State& state, std::shared_ptr<varn::MotorBackend> backend)
{
    varn::ControlLoop loop(backend, varn::ControlParams::defaults(), varn::ControlParams::tiltDefault(),
                           varn::Kinematics::defaults(), varn::SubjectObservation::centered());
    constexpr double dt = 1.0 / 60.0;
    long i = 0;
    for (auto _ : state) {
        // A subject swaying through the frame keeps both axes out of their deadbands
        // most of the time, so both laws take their full path (power function included).
        const double phase = double(i++ % 600) / 600.0 * 6.283185307179586;
        loop.latestObservation.centerX = 0.5 + 0.35 * std::sin(phase);
        loop.latestObservation.centerY = 0.5 + 0.25 * std::cos(phase);
        benchmark::DoNotOptimize(loop.tick(std::nullopt, std::nullopt, std::nullopt, dt));
    }
}

// The loop's own cost plus the two virtual backend calls.
void BM_ControlLoopTick(benchmark::State& state)
{
    runTicks(state, std::make_shared<NullBackend>());
}
BENCHMARK(BM_ControlLoopTick);

// The same tick over the whole emulated rig chain (link client, transport, firmware,
// stepper model), for reference.
void BM_ControlLoopTickMockRig(benchmark::State& state)
{
    runTicks(state, varn::SerialMotorBackend::makeMockRig(1, 800, 1564.44, 0, 0.2, 200, 30, 50));
}
BENCHMARK(BM_ControlLoopTickMockRig);

}  // namespace

BENCHMARK_MAIN();
