// Perception on a real annotated sequence: person detection recall and precision at IoU >= 0.5
// (also at smaller network inputs),
// the success rate of both hot-path trackers (the point tracker and the model-based one), the
// frame-motion registration's accuracy on synthetic pans, and per-frame times of detection,
// face-based head joints, both hot paths and registration at the sequence's native size and as a
// 1280x720 letterbox (the hot paths also on NV12 camera frames of it, as the engine receives
// them), all with 2 threads.
//
//   varn_bench_PerceptionAppBench [video [ground-truth]]   (default: vtest.avi from opencv-doc, tests/data/vtest_gt_subset.txt)
//
// Ground truth: one box a line, "frame,id,left,top,width,height", 1-based pixels, frame n the
// n-th decoded frame. Google Benchmark's table goes to stderr; the figures are printed as one
// JSON object on the last line of stdout.
#include "Varn/vision/BodyPoseEstimator.hpp"
#include "Varn/vision/FEARHotPathTracker.hpp"
#include "Varn/vision/FrameImage.hpp"
#include "Varn/vision/FrameMotionEstimator.hpp"
#include "Varn/vision/ImageGeometry.hpp"
#include "Varn/vision/PersonDetector.hpp"
#include "Varn/vision/VisionHotPathTracker.hpp"
#include "core/perception/HotPathChoice.hpp"
#include "tests/support/TestMaterial.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>

namespace {

using namespace varn;

struct TruthBox {
    int id;
    cv::Rect2d pixels;
};

struct Sequence {
    std::vector<cv::Mat> frames;             // native
    std::vector<cv::Mat> letterboxed;        // 1280x720, same content
    std::map<int, std::vector<TruthBox>> truth;  // 1-based frame -> boxes (native pixels)
    double letterScale = 1;
    cv::Point2d letterOffset;
};

Sequence sequence;

cv::Mat letterbox(const cv::Mat& frame, double& scale, cv::Point2d& offset)
{
    const cv::Size target(1280, 720);
    scale = std::min(double(target.width) / frame.cols, double(target.height) / frame.rows);
    const cv::Size size(cvRound(frame.cols * scale), cvRound(frame.rows * scale));
    offset = {(target.width - size.width) / 2.0, (target.height - size.height) / 2.0};
    cv::Mat out(target, frame.type(), cv::Scalar::all(0));
    cv::resize(frame, out(cv::Rect(cv::Point(int(offset.x), int(offset.y)), size)), size, 0, 0, cv::INTER_LINEAR);
    return out;
}

cv::Rect2d toLetterbox(const cv::Rect2d& r)
{
    return {r.x * sequence.letterScale + sequence.letterOffset.x, r.y * sequence.letterScale + sequence.letterOffset.y,
            r.width * sequence.letterScale, r.height * sequence.letterScale};
}

cv::Rect2d fromLetterbox(const cv::Rect2d& r)
{
    return {(r.x - sequence.letterOffset.x) / sequence.letterScale, (r.y - sequence.letterOffset.y) / sequence.letterScale,
            r.width / sequence.letterScale, r.height / sequence.letterScale};
}

double iou(const cv::Rect2d& a, const cv::Rect2d& b)
{
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

bool load(const std::string& videoPath, const std::string& truthPath)
{
    FILE* f = std::fopen(truthPath.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "cannot read the ground truth %s\n", truthPath.c_str());
        return false;
    }
    int frame = 0, id = 0;
    double left = 0, top = 0, width = 0, height = 0;
    while (std::fscanf(f, "%d,%d,%lf,%lf,%lf,%lf", &frame, &id, &left, &top, &width, &height) == 6) {
        sequence.truth[frame].push_back({id, cv::Rect2d(left - 1, top - 1, width, height)});
    }
    std::fclose(f);
    cv::VideoCapture capture(videoPath);
    if (!capture.isOpened()) {
        std::fprintf(stderr, "cannot open the video %s\n", videoPath.c_str());
        return false;
    }
    const int last = sequence.truth.empty() ? 0 : sequence.truth.rbegin()->first;
    cv::Mat m;
    while (int(sequence.frames.size()) < last + 1 && capture.read(m)) {
        sequence.frames.push_back(m.clone());
        sequence.letterboxed.push_back(letterbox(m, sequence.letterScale, sequence.letterOffset));
    }
    if (sequence.truth.empty() || sequence.frames.empty()) {
        std::fprintf(stderr, "no annotated frames\n");
        return false;
    }
    return true;
}

ModelSearchPath models()
{
    return test::repositoryModels();
}

// Recall and precision of the detector over every annotated frame.
nlohmann::json detectionAccuracy(PersonDetector& detector, bool letterboxed)
{
    int truePositives = 0, detections = 0, groundTruth = 0;
    for (const auto& [n, boxes] : sequence.truth) {
        if (n > int(sequence.frames.size())) continue;
        const cv::Mat& frame = letterboxed ? sequence.letterboxed[size_t(n - 1)] : sequence.frames[size_t(n - 1)];
        std::vector<bool> used(boxes.size(), false);
        groundTruth += int(boxes.size());
        for (const DetectedPerson& p : detector.detect(frame)) {
            ++detections;
            cv::Rect2d box = vision::toPixels(p.boundingBox, frame.size());
            if (letterboxed) box = fromLetterbox(box);
            int best = -1;
            double bestIoU = 0.5;
            for (size_t j = 0; j < boxes.size(); ++j) {
                const double v = iou(box, boxes[j].pixels);
                if (!used[j] && v >= bestIoU) {
                    bestIoU = v;
                    best = int(j);
                }
            }
            if (best >= 0) {
                used[size_t(best)] = true;
                ++truePositives;
            }
        }
    }
    return {{"recall", groundTruth ? double(truePositives) / groundTruth : 0.0},
            {"precision", detections ? double(truePositives) / detections : 0.0},
            {"groundTruthBoxes", groundTruth},
            {"detections", detections}};
}

// A tracker of `choice`, ready to start (the model-based one with its networks loaded).
std::unique_ptr<HotPathTracker> makeTracker(HotPathChoice choice)
{
    if (choice == HotPathChoice::fear) {
        auto tracker = std::make_unique<FEARHotPathTracker>(models());
        tracker->waitUntilLoaded();
        return tracker;
    }
    return std::make_unique<VisionHotPathTracker>();
}

// Started on a ground-truth box, followed for `horizon` frames without restarts, and its answer
// on the last frame compared with the same identity's box there (IoU >= 0.5). A tracker that
// ends tracking, or answers nothing on the last frame (the model-based one keeps searching after
// a frame below its confidence threshold), has not held the person.
nlohmann::json trackerSuccess(HotPathChoice choice, int horizon, bool letterboxed)
{
    int success = 0, attempts = 0;
    double confidenceHeld = 0, confidenceLost = 0;
    int held = 0, lost = 0;
    for (const auto& [n, boxes] : sequence.truth) {
        const auto later = sequence.truth.find(n + horizon);
        if (later == sequence.truth.end() || n + horizon > int(sequence.frames.size())) continue;
        const auto& frames = letterboxed ? sequence.letterboxed : sequence.frames;
        const cv::Size size = frames[0].size();
        for (const TruthBox& b : boxes) {
            const TruthBox* target = nullptr;
            for (const TruthBox& t : later->second) {
                if (t.id == b.id) target = &t;
            }
            if (!target) continue;
            ++attempts;
            const auto tracker = makeTracker(choice);
            const NormalizedRect start =
                vision::fromPixels(letterboxed ? toLetterbox(b.pixels) : b.pixels, size);
            if (!tracker->start(frames[size_t(n - 1)], start)) continue;
            std::optional<TrackedBox> tracked;
            for (int k = n + 1; k <= n + horizon && tracker->isTracking(); ++k)
                tracked = tracker->track(frames[size_t(k - 1)], k / 25.0);
            if (!tracked) continue;
            cv::Rect2d box = vision::toPixels(tracked->box, size);
            if (letterboxed) box = fromLetterbox(box);
            if (iou(box, target->pixels) >= 0.5) {
                ++success;
                confidenceHeld += tracked->confidence;
                ++held;
            } else {
                confidenceLost += tracked->confidence;
                ++lost;
            }
        }
    }
    return {{"horizonFrames", horizon},
            {"successRate", attempts ? double(success) / attempts : 0.0},
            {"attempts", attempts},
            {"meanConfidenceWhenHeld", held ? confidenceHeld / held : 0.0},
            {"meanConfidenceWhenDrifted", lost ? confidenceLost / lost : 0.0}};
}

// Synthetic pans across the plaza: a window slides by a known amount per frame over consecutive
// frames (people keep walking). Mean and worst absolute error in frame pixels, and the share of
// frames with a result.
nlohmann::json registrationAccuracy(PhaseCorrelationRegistration::Method method, int workingWidth, bool letterboxed)
{
    auto registration = std::make_unique<PhaseCorrelationRegistration>(
        PhaseCorrelationRegistration::Config{method, workingWidth});
    FrameMotionEstimator estimator(std::move(registration));
    const auto& frames = letterboxed ? sequence.letterboxed : sequence.frames;
    const int width = letterboxed ? 1280 : frames[0].cols - 128;
    const double speeds[] = {0, 3.5, -7.25, 15, -40};
    double sumError = 0, worst = 0;
    int measured = 0, total = 0;
    const int count = std::min<int>(int(frames.size()), 60);
    for (double speed : speeds) {
        estimator.reset();
        double offset = speed < 0 ? 120 : 8;
        double previousOffset = offset;
        for (int k = 0; k < count; ++k) {
            cv::Mat view;
            const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, -offset, 0, 1, 0);
            cv::warpAffine(frames[size_t(k)], view, shift, cv::Size(width, frames[0].rows), cv::INTER_LINEAR,
                           cv::BORDER_REFLECT);
            const auto sample = estimator.estimate(view, std::nullopt, k / 25.0);
            if (k > 0) {
                ++total;
                if (sample) {
                    const double error = std::abs(sample->shift * width - (previousOffset - offset));
                    sumError += error;
                    worst = std::max(worst, error);
                    ++measured;
                }
            }
            previousOffset = offset;
            offset += speed;
            if (offset > 200 || offset < 0) offset = speed < 0 ? 120 : 8;  // a jump back, still within reach
        }
    }
    return {{"method", method == PhaseCorrelationRegistration::Method::grid ? "grid" : "columnProfile"},
            {"workingWidth", workingWidth},
            {"meanAbsErrorPx", measured ? sumError / measured : 0.0},
            {"worstAbsErrorPx", worst},
            {"answeredShare", total ? double(measured) / total : 0.0}};
}

// How many annotated people the face-based head joints find a head for.
nlohmann::json headJointCoverage()
{
    BodyPoseEstimator poses(models());
    int people = 0, heads = 0;
    for (const auto& [n, boxes] : sequence.truth) {
        if (n > int(sequence.frames.size())) continue;
        const cv::Mat& frame = sequence.frames[size_t(n - 1)];
        std::vector<NormalizedRect> rects;
        for (const TruthBox& b : boxes) rects.push_back(vision::fromPixels(b.pixels, frame.size()));
        people += int(rects.size());
        heads += int(poses.headCandidates(frame, rects).size());
    }
    return {{"backend", poses.backend() == BodyPoseEstimator::Backend::faceNetwork ? "faceNetwork" : "faceCascades"},
            {"people", people},
            {"headsFound", heads}};
}

// ---- Per-frame times (Google Benchmark) ----

const cv::Mat& frameAt(bool letterboxed, size_t i)
{
    const auto& frames = letterboxed ? sequence.letterboxed : sequence.frames;
    return frames[i % frames.size()];
}

void BM_Detection(benchmark::State& state)
{
    PersonDetector detector(models());
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(detector.detect(frameAt(state.range(0), i++)));
}

void BM_HeadJoints(benchmark::State& state)
{
    BodyPoseEstimator poses(models());
    const bool letterboxed = state.range(0);
    // Every person of the first annotated frame, as a pose step over everyone would see them, or
    // only the first (the engine looks for faces only around the locked subject).
    const auto& first = sequence.truth.begin();
    const cv::Mat& frame = frameAt(letterboxed, size_t(first->first - 1));
    std::vector<NormalizedRect> people;
    for (const TruthBox& b : first->second) {
        people.push_back(vision::fromPixels(letterboxed ? toLetterbox(b.pixels) : b.pixels, frame.size()));
        if (state.range(1)) break;
    }
    for (auto _ : state) benchmark::DoNotOptimize(poses.headCandidates(frame, people));
    state.counters["people"] = double(people.size());
}

// The first annotated person's box and the frames up to `lastFrame`, as NV12 camera frames (as
// the engine hands them over) or as the BGR images themselves: what a hot path is timed on.
struct HotPathClip {
    static constexpr size_t lastFrame = 40;

    HotPathClip(bool letterboxed, bool nv12) : letterboxed(letterboxed)
    {
        const auto& first = *sequence.truth.begin();
        startFrame = size_t(first.first - 1);
        const cv::Rect2d pixels = first.second[0].pixels;
        box = vision::fromPixels(letterboxed ? toLetterbox(pixels) : pixels, frameAt(letterboxed, 0).size());
        if (nv12) {
            for (size_t k = 0; k < lastFrame; ++k)
                cameraFrames.push_back(vision::frameFromImage(frameAt(letterboxed, k), 0, 0, true));
        }
    }

    vision::FrameView view(size_t k) const
    {
        return cameraFrames.empty() ? vision::FrameView(frameAt(letterboxed, k))
                                    : vision::FrameView(cameraFrames[k].pixelBuffer);
    }

    bool letterboxed;
    size_t startFrame = 0;
    NormalizedRect box;
    std::vector<CameraFrame> cameraFrames;
};

void BM_HotPath(benchmark::State& state)
{
    const HotPathClip clip(state.range(0), state.range(2));
    const size_t startFrame = clip.startFrame, lastFrame = HotPathClip::lastFrame;
    const NormalizedRect box = clip.box;
    auto view = [&](size_t k) { return clip.view(k); };
    VisionHotPathTracker tracker(int(state.range(1)));
    tracker.start(view(startFrame), box);
    size_t k = startFrame + 1;
    int sinceStart = 0;
    for (auto _ : state) {
        // Restarted every 3rd frame as on detection frames; only the track step is timed.
        if (++sinceStart == 3 || !tracker.isTracking()) {
            state.PauseTiming();
            tracker.start(view(k - 1), tracker.currentBox().value_or(box));
            sinceStart = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(tracker.track(view(k++), 0));
        if (k >= lastFrame) k = startFrame + 1;
    }
}

// The model-based tracker follows the first annotated person frame by frame; it is never
// restarted from detections, only when it ends tracking (untimed).
void BM_FEARHotPath(benchmark::State& state)
{
    const HotPathClip clip(state.range(0), state.range(1));
    const size_t startFrame = clip.startFrame;
    const NormalizedRect box = clip.box;
    auto view = [&](size_t k) { return clip.view(k); };
    FEARHotPathTracker tracker(models());
    if (tracker.waitUntilLoaded() != ModelLoadStatus::loaded) {
        state.SkipWithError("the tracker's networks did not load");
        return;
    }
    tracker.start(view(startFrame), box);
    size_t k = startFrame + 1;
    for (auto _ : state) {
        if (!tracker.isTracking() || k >= HotPathClip::lastFrame) {
            state.PauseTiming();
            k = startFrame + 1;
            tracker.start(view(startFrame), box);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(tracker.track(view(k++), 0));
    }
}

void BM_Registration(benchmark::State& state)
{
    const bool letterboxed = state.range(0);
    const auto method = state.range(2) ? PhaseCorrelationRegistration::Method::grid
                                       : PhaseCorrelationRegistration::Method::columnProfile;
    FrameMotionEstimator estimator(std::make_unique<PhaseCorrelationRegistration>(
        PhaseCorrelationRegistration::Config{method, int(state.range(1))}));
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(estimator.estimate(frameAt(letterboxed, i++), std::nullopt, 0));
}

BENCHMARK(BM_Detection)->ArgName("letterbox720p")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_HeadJoints)
    ->ArgNames({"letterbox720p", "subjectOnly"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HotPath)
    ->ArgNames({"letterbox720p", "workingWidth", "nv12"})
    ->Args({0, VisionHotPathTracker::defaultWorkingWidth, 0})
    ->Args({1, VisionHotPathTracker::defaultWorkingWidth, 0})
    ->Args({1, VisionHotPathTracker::defaultWorkingWidth, 1})
    ->Args({1, 480, 1})
    ->Args({1, 400, 1})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FEARHotPath)
    ->ArgNames({"letterbox720p", "nv12"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Registration)
    ->ArgNames({"letterbox720p", "workingWidth", "grid"})
    ->Args({0, 640, 0})
    ->Args({1, 640, 0})
    ->Args({1, 320, 0})
    ->Args({1, 320, 1})
    ->Args({1, 640, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Console table on stderr; keeps the mean time of every run for the JSON line.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            timesMs[run.benchmark_name()] = run.GetAdjustedRealTime();  // per iteration, in ms
        }
    }
    std::map<std::string, double> timesMs;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string video = argc > 1 && argv[1][0] != '-' ? argv[1] : test::vtestVideoPath();
    const std::string truth = argc > 2 && argv[2][0] != '-' ? argv[2] : test::testDataPath("vtest_gt_subset.txt");
    cv::setNumThreads(2);
    if (!load(video, truth)) return 1;

    nlohmann::ordered_json figures;
    figures["video"] = video;
    figures["groundTruth"] = truth;
    figures["threads"] = cv::getNumThreads();
    figures["frameSize"] = {sequence.frames[0].cols, sequence.frames[0].rows};
    {
        PersonDetector detector(models());
        figures["detector"] = detector.backend() == PersonDetector::Backend::network ? "network" : "classical";
        figures["detection"] = {{"native", detectionAccuracy(detector, false)},
                                {"letterbox720p", detectionAccuracy(detector, true)}};
    }
    // What smaller network inputs would cost in accuracy at 720p (the time scales with the pixels).
    for (const cv::Size input : {cv::Size(576, 320), cv::Size(512, 288), cv::Size(448, 256)}) {
        PersonDetector::Config config;
        config.inputPixels = input.area();
        PersonDetector detector(models(), config);
        const nlohmann::ordered_json figure = {{"input", {input.width, input.height}},
                                               {"accuracy", detectionAccuracy(detector, true)}};
        figures["detectionLetterbox720pByInput"].push_back(figure);
    }
    for (const HotPathChoice choice : allHotPathChoices) {
        figures["tracker"][rawValue(choice)] = {{"native", trackerSuccess(choice, 5, false)},
                                                {"letterbox720p", trackerSuccess(choice, 5, true)},
                                                {"native20Frames", trackerSuccess(choice, 20, false)}};
    }
    figures["headJoints"] = headJointCoverage();
    using Method = PhaseCorrelationRegistration::Method;
    const int width = PhaseCorrelationRegistration::Config{}.workingWidth;
    figures["registration"] = {{"native", registrationAccuracy(Method::columnProfile, width, false)},
                               {"letterbox720p", registrationAccuracy(Method::columnProfile, width, true)},
                               {"letterbox720pProfile320", registrationAccuracy(Method::columnProfile, 320, true)},
                               {"letterbox720pGrid320", registrationAccuracy(Method::grid, 320, true)},
                               {"letterbox720pGrid640", registrationAccuracy(Method::grid, 640, true)}};

    int benchArgc = 1;
    std::vector<char*> benchArgv{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') benchArgv.push_back(argv[i]);
    }
    benchArgc = int(benchArgv.size());
    benchmark::Initialize(&benchArgc, benchArgv.data());
    Collector collector;
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    nlohmann::ordered_json times;
    for (const auto& [name, ms] : collector.timesMs) times[name] = ms;
    figures["timesMs"] = times;

    std::cout << figures.dump() << std::endl;
    return 0;
}
