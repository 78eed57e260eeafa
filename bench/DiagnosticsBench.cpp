// Diagnostics costs that matter on a live show: recording one control sample on the main
// thread (goal: at most 200 ns), and encoding and writing a snapshot of full rings
// (4096 samples, 1000 events, 900 serial samples; goal: at most 30 ms) on the writer queue.
#include "VarnDiagnosticsCore/FlightSnapshot.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

// The recorder lives in the application library; VARN_VERSION comes with it.
#ifdef VARN_VERSION
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#endif

namespace {

using namespace varn;

// Builds the i-th control sample from i alone, so every run works on the same data. Timestamps
// step by 1/12 s, so 4096 samples span about 341 s. The sines and the long fractions give the
// encoder varied, many-digit numbers rather than one repeated short value.
FlightControlSample sampleAt(int i)
{
    FlightControlSample s;
    s.t = 1700000000.0 + i / 12.0;
    // Unlocked on every seventh sample: i = 0, 7, 14 and so on.
    s.locked = i % 7 != 0;
    s.tracking = true;
    s.errorX = 0.1234567 * std::sin(i * 0.01);
    s.panVelDegPerSec = 12.345678 * std::cos(i * 0.02);
    s.tiltVelDegPerSec = -1.2345678;
    s.rigPanDeg = 123.456789 + i * 0.001;
    s.rigTiltDeg = -4.56789;
    s.subjectSpeedDegPerSec = 3.3333333;
    s.panLeadOffset = 0.0512345;
    s.confidence = 0.87654321;
    s.vMax = 60;
    s.movingLagDeg = 1.23456;
    s.pixelAgeMedianMs = 48.4;
    s.pixelAgeP95Ms = 71.6;
    s.visionDelayEstMs = 85.2;
    return s;
}

// One link sample a second. Odd i gives "enabled" and even i "estopped", so neighbouring samples
// always differ in state, and the i % 4 argument cycles through 0 to 3.
SerialLinkSample serialAt(int i)
{
    return SerialLinkSample(1700000000.0 + i, 49.987, 100000 + i, i % 2 ? "enabled" : "estopped", i % 4, true,
                            i % 2 == 0, false, true, "Serial /dev/ttyACM0", false, true, false, false);
}

// Fills the three lists to the sizes the encoding goal is stated for. Control samples go through
// compacted() first, so the encoder is measured on that form and not on the raw values of
// sampleAt.
FlightSnapshot fullSnapshot()
{
    FlightSnapshot s;
    s.capturedAt = 1700000500.123;
    s.sessionStart = 1700000000.0;
    s.appVersion = "0.1.0 (42)";
    s.flushReason = "periodic";
    for (int i = 0; i < 4096; ++i) s.samples.push_back(sampleAt(i).compacted());
    for (int i = 0; i < 1000; ++i)
        s.events.push_back({1700000000.0 + i, "serial", "Link Serial /dev/ttyACM0: enabled · STALE (no status stream) · e-stop"});
    for (int i = 0; i < 900; ++i) s.serial.push_back(serialAt(i));
    return s;
}

void BM_EncodeFullSnapshot(benchmark::State& state)
{
    // Built once ahead of the loop, so the timing covers encodeJSON and not the filling.
    const FlightSnapshot snapshot = fullSnapshot();
    size_t bytes = 0;
    for (auto _ : state) {
        auto encoded = snapshot.encodeJSON();
        bytes = encoded->size();
        benchmark::DoNotOptimize(encoded);
    }
    // Size of the last encoding; the snapshot is const, so each pass encodes the same content.
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeFullSnapshot)->Unit(benchmark::kMillisecond);

#ifdef VARN_VERSION

// A recorder writing to its own temporary folder, with time under the bench's control. The clock
// is declared before the queue and the recorder because both are given its address, and so it also
// outlives them.
struct BenchRecorder {
    std::filesystem::path folder;
    ManualClock clock{100.0, 1700000000.0};
    std::shared_ptr<ManualTaskQueue> queue = std::make_shared<ManualTaskQueue>(&clock);
    std::shared_ptr<FlightRecorder> recorder;

    BenchRecorder()
    {
        // mkdtemp overwrites the six X characters in place, which is why the pattern is a mutable
        // string and is read back afterwards as the folder's path.
        std::string pattern = (std::filesystem::temp_directory_path() / "varn-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::temp_directory_path();
        FlightRecorder::Options options;
        options.folder = folder;
        options.writerQueue = queue;
        options.clock = &clock;
        recorder = FlightRecorder::create(options);
    }
    ~BenchRecorder()
    {
        // Lets go of the recorder before its folder is removed; as a member it would otherwise be
        // released only after this body.
        recorder.reset();
        // With an error code a failed removal is reported here instead of thrown, as an exception
        // leaving a destructor ends the program.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

void BM_RecordSample(benchmark::State& state)
{
    BenchRecorder bench;
    // Prepared outside the loop so the sines in sampleAt don't count towards the nanosecond goal.
    const FlightControlSample sample = sampleAt(17);
    for (auto _ : state) bench.recorder->recordSample(sample);
}
BENCHMARK(BM_RecordSample);

// Fills the recorder through its public calls before the timed loop, so only the clock step and
// the flush are measured.
void BM_FlushFullRings(benchmark::State& state)
{
    BenchRecorder bench;
    for (int i = 0; i < 4096; ++i) bench.recorder->recordSample(sampleAt(i));
    for (int i = 0; i < 1000; ++i)
        bench.recorder->recordEvent("serial", "Link Serial /dev/ttyACM0: enabled · STALE (no status stream) · e-stop");
    for (int i = 0; i < 900; ++i) {
        bench.clock.advance(1.0);  // every one a heartbeat, so each is stored
        bench.recorder->recordSerial(serialAt(i));
    }
    for (auto _ : state) {
        bench.clock.advance(0.01);  // a new file name each time; rotation keeps 24
        bench.recorder->flush("periodic");
    }
}
BENCHMARK(BM_FlushFullRings)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
