// What a live tuning file appearing in the data folder costs the main thread, the thread the
// window and the emergency stop click run on. An operator model on a serial queue standing in
// for the main thread checks the file every 0.1 s, as the housekeeping tick does, while a
// 10 ms timer on the same queue notes how late it fires. After 0.5 s the file appears: none
// (the baseline), a 100 MB file, or a link to a 1 GiB sparse file; the run lasts 2.5 s.
//
// Counters:
//   maxGapMs      the largest interval between two firings of the 10 ms timer (goal: no
//                 more than the baseline's)
//   maxCheckMs    the longest single check of the file on the main queue
//   logged        the model's event-log lines about the file (1 for the refusals)
#include "tests/operator/ModelHarness.hpp"
#include "tests/support/HostileFiles.hpp"

#include "core/base/SerialQueue.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace varn;
using namespace varn::testing;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

enum class Appearing { nothing, file100MB, link1GiB };

void BM_TuningFileAppearsDuringASession(benchmark::State& state)
{
    const auto appearing = Appearing(state.range(0));
    for (auto _ : state) {
        ModelHarness h;
        auto main = std::make_shared<SerialQueue>("main");
        h.parts.fileQueue = std::make_shared<SerialQueue>("operator.files.reader");
        h.calibration = std::make_unique<CalibrationStore>(h.defaults);
        SerialPortDirs dirs;
        dirs.devDir = (h.temp.path() / "dev").string();
        dirs.sysClassTtyDir = (h.temp.path() / "sys").string();
        h.connection = std::make_unique<RigConnectionService>(h.defaults, dirs);
        std::shared_ptr<OperatorModel> model;
        main->sync([&] {
            model = OperatorModel::create(
                OperatorModel::Services{*h.midi, *h.calibration, *h.connection, *h.flight, h.defaults, *main, h.clock},
                h.parts);
        });

        double maxGapMs = 0;
        double maxCheckMs = 0;
        auto last = Clock::now();
        auto gaps = main->scheduleRepeating(0.01, 0.01, 0, [&] {
            maxGapMs = std::max(maxGapMs, msSince(last));
            last = Clock::now();
        });
        auto checks = main->scheduleRepeating(0.1, 0.1, 0, [&] {
            const auto start = Clock::now();
            model->pollTuningInput();
            maxCheckMs = std::max(maxCheckMs, msSince(start));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto file = h.parts.tuningInputPath;
        if (appearing == Appearing::file100MB) {
            test::makeSparseFile(file, off_t(100) << 20);
        } else if (appearing == Appearing::link1GiB) {
            test::makeSparseFile(h.temp.path() / "big", off_t(1) << 30);
            std::filesystem::create_symlink(h.temp.path() / "big", file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        double logged = 0;
        main->sync([&] {
            gaps.reset();
            checks.reset();
            for (const auto& line : model->eventLog())
                if (line.message.find("Live tuning") != std::string::npos) ++logged;
            model.reset();
        });
        main->shutdown();
        state.counters["maxGapMs"] = maxGapMs;
        state.counters["maxCheckMs"] = maxCheckMs;
        state.counters["logged"] = logged;
    }
}

}  // namespace

BENCHMARK(BM_TuningFileAppearsDuringASession)
    ->ArgName("appearing")
    ->Arg(int(Appearing::nothing))
    ->Arg(int(Appearing::file100MB))
    ->Arg(int(Appearing::link1GiB))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
