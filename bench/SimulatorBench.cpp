// The tuning simulator's scoring table: every scenario with every built-in profile for
// 60 simulated seconds on a fresh model (create, apply the scenario, then the profile),
// with the grade, the overall score, the metric rows and the speed in multiples of real
// time on one core. Also a Google Benchmark of one simulation tick. The table's JSON
// object is the last line of the output.
#include "core/sim/SimulatorModel.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace {

using namespace varn;

constexpr double tickDt = 1.0 / 60.0;
constexpr int ticksPerRun = 60 * 60;

void BM_SimulatorTick(benchmark::State& state)
{
    EmulatedRigEnvironment env;
    SimulatorModel model(env, nullptr);
    model.applyScenario(*Scenario::find("pacing"));
    for (auto _ : state) model.advance(tickDt);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimulatorTick);

nlohmann::ordered_json tableRow(const Scenario& scenario, const TuningProfile& profile)
{
    EmulatedRigEnvironment env;
    const auto begin = std::chrono::steady_clock::now();
    SimulatorModel model(env, nullptr);
    model.applyScenario(scenario);
    model.applyProfile(profile);
    for (int i = 0; i < ticksPerRun; ++i) model.advance(tickDt);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    const TuningScorecard& card = model.scorecard();
    nlohmann::ordered_json rows = nlohmann::ordered_json::object();
    for (const MetricScore& row : card.metrics) {
        rows[row.id()] = {{"rating", metricRatingLabel(row.rating)},
                          {"value", row.value},
                          {"notApplicable", row.notApplicable}};
    }
    return {{"scenario", scenario.id},
            {"profile", profile.name},
            {"grade", card.grade},
            {"overall", card.overall},
            {"rows", rows},
            {"speed", (ticksPerRun * tickDt) / elapsed}};
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    nlohmann::ordered_json table = nlohmann::ordered_json::array();
    double slowest = 0;
    std::printf("%-14s %-12s %-5s %8s %10s\n", "scenario", "profile", "grade", "overall", "speed");
    for (const Scenario& scenario : Scenario::all()) {
        for (const TuningProfile& profile : TuningProfile::builtIns()) {
            nlohmann::ordered_json row = tableRow(scenario, profile);
            const double speed = row["speed"].get<double>();
            slowest = slowest == 0 ? speed : std::min(slowest, speed);
            std::printf("%-14s %-12s %-5s %8.2f %9.0fx\n", scenario.id.c_str(), profile.name.c_str(),
                        row["grade"].get<std::string>().c_str(), row["overall"].get<double>(), speed);
            table.push_back(std::move(row));
        }
    }
    std::printf("slowest run: %.0fx real time (goal >= 2000x)\n", slowest);
    nlohmann::ordered_json out{{"simulatedSecondsPerRun", ticksPerRun * tickDt},
                               {"slowestSpeed", slowest},
                               {"goalSpeed", 2000},
                               {"table", table}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
