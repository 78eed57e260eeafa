// The whole operator session on the test camera, no window: the vtest sequence scaled to
// 1280x720 and played at 30 frames a second, real perception, the control engine on the
// virtual rig over the built-in rig emulation, one walking person tapped and tracked for 30 s.
// The process is held to two cores (CPUs 0 and 1, as `taskset -c 0,1` would) once the test
// footage is prepared.
//
// Counters:
//   cpuCores      CPU time of the whole process over the window, divided by the window
//                 (goal: at most 1.5)
//   captured      frames the test camera delivered in the window
//   dropped       of those, frames perception never turned into a result (its one-slot
//                 mailbox keeps only the newest)
//   latencyP50Ms, latencyP95Ms
//                 from a frame's capture to the first velocity line the engine sent after
//                 perception handed the frame's result over (nearest rank)
//   handoverP95Ms from a frame's capture to perception handing its result over: the part of
//                 the latency that is perception's; the rest waits for the control tick that
//                 sends, whose phase against the camera's frames is set by chance at start
//   lockedShare   share of the window's 0.25 s checks that found the subject locked
//   retaps        times the tracked person was lost and another walker was tapped
#include "Varn/camera/MovieWriter.hpp"
#include "Varn/camera/VideoFileReader.hpp"
#include "tests/operator/LiveSession.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace varn;
using namespace varn::testing;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kFps = 30;
constexpr double kWindowSec = 30;

// The vtest sequence at 1280x720, one source frame per 1/30 s, made once and kept in /tmp.
std::filesystem::path preparedFootage()
{
    const auto path = std::filesystem::temp_directory_path() / "varn-bench-vtest-1280x720-30fps.mov";
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > 0 && !ec) return path;
    std::string error;
    auto reader = VideoFileReader::open(test::vtestVideoPath(), &error, std::pair{kWidth, kHeight});
    auto writer = reader ? MovieWriter::create(path.string() + ".part", &error) : nullptr;
    if (!writer || !writer->addVideoInput(kWidth, kHeight, pixfmt::k420v, &error) || !writer->startWriting(&error)) {
        std::cerr << "cannot prepare the footage: " << error << "\n";
        return {};
    }
    auto pool = PixelBufferPool::create();
    MutablePixelBufferPtr frame;
    for (int i = 0; reader->next(*pool, &frame, &error) == VideoFileReader::Result::frame; ++i)
        writer->append(frame, i / kFps);
    if (!writer->finish(&error)) {
        std::cerr << "cannot prepare the footage: " << error << "\n";
        return {};
    }
    std::filesystem::rename(path.string() + ".part", path, ec);
    return ec ? std::filesystem::path() : path;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double nearestRank(std::vector<double> values, double p)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(p * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// Frame handovers (perception to engine) and velocity lines (engine to rig), with host times.
struct Timeline {
    std::mutex mutex;
    std::vector<std::pair<double, double>> handovers;  // (capture time, handover time)
    std::vector<double> velocityLines;                 // send times, loop queue
    int64_t lastSeq = -1;
};

bool tapWalker(LiveSession& s, const VtestTruth& truth)
{
    const VisionInput v = s.model->controlEngine()->visionBox.get();
    const auto frame = s.fileFrameAt(v.result.observation.timestamp, truth.frameCount);
    if (!frame || *frame + 40 > truth.frameCount) return false;
    const auto id = truth.walker(*frame, 30);
    if (!id) return false;
    const auto box = truth.at(*frame + 1, *id);
    if (!box) return false;
    s.onMain([&] { s.model->tracker()->engine().selectSubject(box->cx, box->cy); });
    return true;
}

void BM_OperatorSessionOnTestCamera(benchmark::State& state)
{
    const auto footage = preparedFootage();
    if (footage.empty()) {
        state.SkipWithError("no test footage (scripts/setup installs opencv-doc)");
        return;
    }
    // Two cores from here on: every thread the session starts inherits the mask.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    if (::sched_setaffinity(0, sizeof cores, &cores) != 0) state.SkipWithError("cannot restrict to CPUs 0 and 1");

    const VtestTruth truth = VtestTruth::load();
    for (auto _ : state) {
        LiveSession s({footage, /*physicalRig*/ false});
        Timeline timeline;
        OperatorControlEngine& engine = *s.model->controlEngine();
        // The model's own hand-over, with the time noted.
        s.model->tracker()->setForwardHandler([&timeline, &engine](const VisionResult& r) {
            {
                std::lock_guard lock(timeline.mutex);
                timeline.handovers.emplace_back(r.observation.timestamp, hostTimeSec());
            }
            engine.visionBox.set(VisionInput{r});
        });
        // Runs on the loop queue after every tick's control step: a new sequence number means
        // the tick sent a velocity line.
        auto rigMotion = engine.rigMotionHandlerBox.get();
        engine.rigMotionHandlerBox.set([&timeline, &engine, rigMotion](const CommandedRigMotion& m) {
            const int64_t seq = engine.linkClient()->nextSeq();
            if (seq != timeline.lastSeq) {
                timeline.lastSeq = seq;
                std::lock_guard lock(timeline.mutex);
                timeline.velocityLines.push_back(hostTimeSec());
            }
            if (rigMotion) rigMotion(m);
        });

        s.onMain([&] { s.model->start(); });
        LiveSession::waitFor([&] { return tapWalker(s, truth); }, 60);
        s.onMain([&] { s.model->setTracking(true); });
        LiveSession::waitFor([&] { return engine.outputBox.get().locked; }, 5);

        const double startWall = hostTimeSec();
        const double startCpu = cpuSeconds();
        const int64_t startCaptured = s.capturedFrames();
        size_t startHandovers = 0;
        {
            std::lock_guard lock(timeline.mutex);
            startHandovers = timeline.handovers.size();
        }
        int retaps = 0;
        int checks = 0;
        int lockedChecks = 0;
        while (hostTimeSec() - startWall < kWindowSec) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const bool locked = engine.outputBox.get().locked;
            ++checks;
            lockedChecks += locked;
            if (!locked && tapWalker(s, truth)) ++retaps;
        }
        const double wall = hostTimeSec() - startWall;
        const double cpu = cpuSeconds() - startCpu;
        const int64_t captured = s.capturedFrames() - startCaptured;

        std::vector<double> latencies;
        std::vector<double> handoverDelays;
        size_t processed = 0;
        {
            std::lock_guard lock(timeline.mutex);
            processed = timeline.handovers.size() - startHandovers;
            for (size_t i = startHandovers; i < timeline.handovers.size(); ++i) {
                const auto [capture, handover] = timeline.handovers[i];
                handoverDelays.push_back((handover - capture) * 1000);
                const auto line = std::upper_bound(timeline.velocityLines.begin(), timeline.velocityLines.end(), handover);
                if (line != timeline.velocityLines.end()) latencies.push_back((*line - capture) * 1000);
            }
        }
        state.counters["cpuCores"] = cpu / wall;
        state.counters["captured"] = double(captured);
        state.counters["dropped"] = double(std::max<int64_t>(0, captured - int64_t(processed)));
        state.counters["latencyP50Ms"] = nearestRank(latencies, 0.5);
        state.counters["latencyP95Ms"] = nearestRank(latencies, 0.95);
        state.counters["handoverP95Ms"] = nearestRank(handoverDelays, 0.95);
        state.counters["lockedShare"] = checks ? double(lockedChecks) / checks : 0;
        state.counters["retaps"] = retaps;
        // Hand the handlers back before the model goes.
        engine.rigMotionHandlerBox.set(rigMotion);
    }
}

}  // namespace

BENCHMARK(BM_OperatorSessionOnTestCamera)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
