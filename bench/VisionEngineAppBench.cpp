// Replays an annotated video through the whole vision engine (person detection, face-based
// head pose, the chosen hot-path tracker, re-identification, the identity tracker) and grades
// whether the lock stays on the person the operator tapped.
//
// Runs. For every ground-truth identity whose box overlaps another identity's box on some
// annotated frame, one run per stretch of frames holding that identity: it taps the identity's
// box centre on the stretch's first frame and feeds every frame to its last. Ground truth with a
// single identity (one person annotated, as in single-object tracking sets) gives one run from
// its first to its last annotated frame. Frames are scaled to 1280x720 and handed over as NV12
// camera frames, each one processed before the next is offered, on a vision queue with OpenCV
// limited to 2 threads.
//
// Grading. Every annotated frame of the subject is a checkpoint, graded on that frame's result:
//   right         locked, the box overlaps the subject's (IoU >= 0.3);
//   somebodyElse  locked, not on the subject, on another annotated person (IoU >= 0.3); with a
//                 single identity annotated every lock off the subject counts here, as nobody
//                 can tell whether somebody stands there;
//   offPerson     locked on nobody annotated;
//   unlocked      no lock (lost or idle).
// A run is a swap when it has a checkpoint on somebody else. Per run: the first checkpoint
// locked off the subject, what the engine said then (its status text) and why.
//
// Causes. Each checkpoint that is not right is given the cause of the wrong or missing lock,
// judged from the frame, the last detection frame and the engine's own decisions (read on its
// queue): the detector missed the subject (no detection overlaps it); one box held two people
// (the subject's detection overlaps another annotated person as well); the hot-path tracker
// drifted (the lock followed the hot-path box off the subject); association gave the subject's
// detection to someone else (another person's track took it, or the subject took another
// person's detection); appearance vetoed the subject's detection, or accepted somebody else's;
// the subject's detection was left unused while motion was unsure; a lost subject was not taken
// up again; or the box's size lagged the subject's (the detection taken was the subject's).
//
// The operator's protocol (--protocol): besides the first tap, whenever the engine has shown no
// lock for 0.5 s the subject's box centre is tapped again; re-taps are reported per minute.
//
// Usage: varn_bench_VisionEngineAppBench [--trace] [--protocol] [--no-reid] [--run id] [--native] [--mirror]
//            [--detections-cache file] [--lead-in frames] [--tap-after frames] [--hot-path vision-track-object|fear] [video [ground-truth]]
// Defaults: vtest.avi from opencv-doc and every annotated frame (tests/data/vtest_gt.txt).
// --run replays only the runs of that ground-truth identity.
// --native hands the frames over at the video's own size, as the application's test camera does
// (the test video is 768x576: the detector then sees it at another input size than at 720p).
// --mirror replays the scene mirrored left to right (frames and ground truth): a scene nobody tuned
// for, with the same people, detector and crossings; a rule that fits one side of a scene shows here.
// --lead-in N feeds the N frames before each run's first tap with nobody chosen: the engine detects
// people on every third frame (every second one where people cross) counted from its start, so in a
// live session the tap lands anywhere in that cycle; a decision that flips with N hangs on which
// frames happened to be looked at.
// --tap-after N taps N frames after the run's person appears (grading from the tap on), as an
// operator taps somebody walking in; with --lead-in the frames before the tap are the lead-in.
// --no-reid leaves the re-identification network off, as the application does by default.
// --detections-cache FILE keeps the people and head candidates found on each frame in FILE and
// takes them from there when it already holds them (one file per video, size and mirroring; the
// lead-in views of one size share it): replays of a change to the decisions then cost little
// more than the decisions. Vision times of a cached replay are not the budget's figures.
// --trace prints one line per processed frame to stderr: run, frame, identity state, the emitted
// box, the checkpoint's grade and cause, whether detection ran, the candidate the identity
// tracker took for the subject and the one motion gave it (indices, -1 for none) with what
// appearance said of it, the frame's vision time, per candidate the id of the other person's
// association track that took it (-1: none), the subject's annotated box, and the candidates
// (centre, size, confidence, and the score against the subject's colours where one was taken),
// then the subject's usual score once known.
// Ground truth: one box per line "frame,id,left,top,width,height", 1-based pixels, frame n the
// n-th decoded frame. A short table goes to stdout; the last output line is one JSON object
// with the figures.
#include "bench/DetectionCache.hpp"
#include "bench/LockGrading.hpp"
#include "Varn/vision/FEARHotPathTracker.hpp"
#include "Varn/vision/FrameImage.hpp"
#include "Varn/vision/OSNetReIDProvider.hpp"
#include "Varn/vision/VisionEngine.hpp"
#include "core/base/Clock.hpp"
#include "core/base/Format.hpp"
#include "core/perception/ObservationStreamMetrics.hpp"
#include "tests/support/TestMaterial.hpp"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

using namespace varn;

namespace {

using bench::boxOf;
using bench::CachingAnalyzer;
using bench::DetectionCache;
using bench::Grade;
using bench::grade;
using bench::gradeName;
using bench::GtBox;
using bench::onPersonIoU;
using bench::Truth;
using Run = bench::Stretch;
using bench::runsOf;

constexpr double retapAfterSec = 0.5;

// The engine's hot-path tracker, with the box it answered on the last frame kept for the causes.
class RecordingHotPath final : public HotPathTracker {
public:
    explicit RecordingHotPath(std::unique_ptr<HotPathTracker> inner) : inner_(std::move(inner)) {}
    std::string name() const override { return inner_->name(); }
    bool start(const vision::FrameView& f, const NormalizedRect& box) override { return inner_->start(f, box); }
    std::optional<TrackedBox> track(const vision::FrameView& f, double t) override
    {
        last_ = inner_->track(f, t);
        return last_;
    }
    bool reanchorsOnDetections() const override { return inner_->reanchorsOnDetections(); }
    bool isTracking() const override { return inner_->isTracking(); }
    std::optional<NormalizedRect> currentBox() const override { return inner_->currentBox(); }
    void reset() override { inner_->reset(); }
    // The last answer, forgotten once read.
    std::optional<TrackedBox> takeLast() { return std::exchange(last_, std::nullopt); }

private:
    std::unique_ptr<HotPathTracker> inner_;
    std::optional<TrackedBox> last_;
};

// What the engine decided on one frame, read on its queue as the result is handed over.
struct EngineView {
    VisionResult result;
    bool detected = false;
    std::optional<NormalizedBox> hotPathBox;
    std::optional<int> subjectDetection;
    SubjectAssociation::Decision decision;
    std::vector<int> trackOf;  // per candidate: the other person's track that took it, or -1
    std::vector<int> trackIds;  // per candidate: that track's id, or -1
    std::optional<double> usualScore;  // the subject's usual score against its colours
};

// Hands each frame to the engine and waits for its result.
class Replay {
public:
    Replay(std::shared_ptr<VisionEngine> engine, RecordingHotPath* hotPath)
        : engine_(std::move(engine)), hotPath_(hotPath)
    {
        engine_->setResultHandler([this](const VisionResult& r) {
            if (!r.timing) return;  // the reset result
            EngineView view{r, r.timing->lastDetectionFramePTS == r.timing->framePTS, std::nullopt, std::nullopt, {}, {}, {}, std::nullopt};
            if (const auto hot = hotPath_->takeLast()) view.hotPathBox = NormalizedBox::fromRect(hot->box);
            const auto& identity = engine_->identityTracker();
            view.subjectDetection = identity.subjectDetection();
            view.decision = identity.association().lastDecision();
            view.usualScore = identity.association().appearanceLevel();
            const auto& association = identity.association();
            for (size_t i = 0; i < r.candidates.size(); ++i) {
                const int k = association.trackOf(int(i));
                view.trackOf.push_back(k);
                view.trackIds.push_back(k >= 0 ? association.tracks()[size_t(k)].id : -1);
            }
            std::lock_guard lock(mutex_);
            last_ = std::move(view);
            done_.notify_all();
        });
    }
    ~Replay() { engine_->setResultHandler(nullptr); }

    EngineView process(const CameraFrame& frame)
    {
        std::unique_lock lock(mutex_);
        last_.reset();
        lock.unlock();
        engine_->submitFrame(frame);
        lock.lock();
        done_.wait(lock, [&] { return last_ && last_->result.timing->framePTS == frame.timestamp; });
        return *last_;
    }

private:
    std::shared_ptr<VisionEngine> engine_;
    RecordingHotPath* hotPath_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<EngineView> last_;
};

// The last detection frame's view, kept for the causes of the frames after it.
struct DetectionFrame {
    std::vector<NormalizedBox> boxes;
    EngineView view;
};

bool stateIs(const EngineView& v, const char* prefix)
{
    return v.result.identityState && v.result.identityState->rfind(prefix, 0) == 0;
}

// The cause of a checkpoint that is not right (see the header).
std::string causeOf(const EngineView& now, const DetectionFrame& last, const std::vector<GtBox>& truth, int subject)
{
    NormalizedBox s;
    for (const auto& b : truth)
        if (b.id == subject) s = b.box;
    const auto& dets = last.boxes;
    const auto& view = last.view;
    std::optional<int> own;
    double best = onPersonIoU;
    for (size_t i = 0; i < dets.size(); ++i)
        if (const double iou = dets[i].iou(s); iou >= best) {
            best = iou;
            own = int(i);
        }
    const auto& took = view.subjectDetection;
    const bool tracking = stateIs(now, "tracking");
    // A lock that stands where the engine measured it: the measurement was somebody else's.
    if (tracking && took && took != own)
        return view.decision.appearanceVouched || !view.result.events.empty() ? "appearance accepted somebody else"
                                                                             : "association gave the subject's detection to someone else";
    if (tracking && took) return now.detected ? "box size lagged" : "hot-path tracker drifted";
    if (tracking) return "hot-path tracker drifted";
    if (!own) return "detector missed the subject";
    for (const auto& b : truth)
        if (b.id != subject && dets[size_t(*own)].iou(b.box) >= onPersonIoU) return "one box held two people";
    if (view.decision.assigned == own && view.decision.appearanceAgainst) return "appearance vetoed the subject";
    if (view.decision.assigned == own && view.decision.sharedBox) return "one box held two people";
    // Lost, every detection nearby starts a track of its own, the subject's too.
    if (!now.result.observation.locked) return "lost subject not taken up again";
    if (size_t(*own) < view.trackOf.size() && view.trackOf[size_t(*own)] >= 0)
        return "association gave the subject's detection to someone else";
    return "association left the subject's detection unused";
}

struct Tally {
    std::map<Grade, int> grades;
    std::map<std::string, int> causes;
    int checkpoints = 0;
    int retaps = 0;
    int elseAfterWrongTap = 0;
    double seconds = 0;

    void add(const Tally& o)
    {
        for (const auto& [g, n] : o.grades) grades[g] += n;
        for (const auto& [c, n] : o.causes) causes[c] += n;
        checkpoints += o.checkpoints;
        retaps += o.retaps;
        elseAfterWrongTap += o.elseAfterWrongTap;
        seconds += o.seconds;
    }
    double share(Grade g) const { return checkpoints ? double(grades.count(g) ? grades.at(g) : 0) / checkpoints : 0.0; }
    nlohmann::ordered_json json() const
    {
        nlohmann::ordered_json j;
        j["checkpoints"] = checkpoints;
        for (Grade g : {Grade::right, Grade::somebodyElse, Grade::offPerson, Grade::unlocked}) j[gradeName(g)] = share(g);
        j["retaps"] = retaps;
        j["somebodyElseAfterWrongTap"] = checkpoints ? double(elseAfterWrongTap) / checkpoints : 0.0;
        j["retapsPerMinute"] = seconds > 0 ? retaps / (seconds / 60) : 0.0;
        j["causes"] = causes;
        return j;
    }
};

struct Options {
    bool trace = false;
    bool protocol = false;
    bool reid = true;
    std::optional<int> onlyId;
    HotPathChoice hotPath = HotPathChoice::vision;
    bool native = false;
    bool mirror = false;
    int leadIn = 0;
    int tapAfter = 0;
    std::string video, truth;
    std::string detectionsCache;
};

// The first frame of the run's person from `after` frames after they appear; with a lead-in the
// frames before it are played with nobody chosen, as a live operator taps somebody walking in.
int tapFrameOf(const Run& run, const Truth& truth, int after)
{
    return bench::firstAnnotatedFrame(truth, run.id, run.firstFrame + after, run.lastFrame, run.firstFrame);
}

struct Timings {
    std::vector<double> vision, detection, hotPath;
};

// One run: taps, replays and grades it.
nlohmann::ordered_json replayRun(const Run& run, const Truth& truth, bool singleIdentity, double fps,
                                 VisionEngine& engine, Replay& replay, const Options& options, Tally& tally,
                                 Timings& timings, DetectionCache* cache)
{
    const cv::Size input(1280, 720);
    engine.reset();
    cv::VideoCapture video(options.video);
    cv::Mat frame, scaled;
    DetectionFrame lastDetection;
    std::optional<double> lastLockOrTap;
    bool tapWentWrong = false;
    nlohmann::ordered_json first;  // the first checkpoint locked off the subject
    Tally mine;
    mine.seconds = (run.lastFrame - run.firstFrame + 1) / fps;
    for (int n = 1; n <= run.lastFrame && video.read(frame); ++n) {
        if (n < run.firstFrame - options.leadIn) continue;
        if (options.native) frame.copyTo(scaled);
        else cv::resize(frame, scaled, input, 0, 0, cv::INTER_LINEAR);
        if (options.mirror) cv::flip(scaled, scaled, 1);
        const double t = (n - 1) / fps;
        if (cache) cache->setFrame(n);
        if (n < run.firstFrame) {
            replay.process(vision::frameFromImage(scaled, t, hostTimeSec(), true));
            continue;
        }
        const auto subject = boxOf(truth, n, run.id);
        const bool retap = options.protocol && n > run.firstFrame && subject && lastLockOrTap &&
                           t - *lastLockOrTap >= retapAfterSec - 1e-9;
        const bool tapped = subject && (n == run.firstFrame || retap);
        if (tapped) {
            engine.selectSubject(subject->cx, subject->cy);
            lastLockOrTap = t;
            if (retap) ++mine.retaps;
            if (options.trace)
                std::fprintf(stderr, "run %d frame %d %s at %.3f,%.3f\n", run.id, n, retap ? "re-tap" : "tap", subject->cx,
                             subject->cy);
        }
        if (!lastLockOrTap) lastLockOrTap = t;
        const EngineView v = replay.process(vision::frameFromImage(scaled, t, hostTimeSec(), true));
        const auto& tm = *v.result.timing;
        timings.vision.push_back(tm.emitHostTime - tm.framePTS - tm.captureDeliverySec - tm.queueWaitSec);
        timings.detection.push_back(tm.detectionSec);
        timings.hotPath.push_back(tm.hotPathSec);
        if (v.result.observation.locked) lastLockOrTap = t;
        if (v.detected) {
            lastDetection = {{}, v};
            for (const auto& c : v.result.candidates) lastDetection.boxes.push_back(NormalizedBox::fromRect(c.boundingBox));
        }
        std::string graded = "-";
        std::optional<NormalizedBox> truthBox;
        if (subject) {
            const auto& boxes = truth.at(n);
            for (const auto& b : boxes)
                if (b.id == run.id) truthBox = b.box;
            const Grade g = grade(v.result.observation, boxes, run.id, singleIdentity);
            ++mine.checkpoints;
            ++mine.grades[g];
            // Whether the last tap locked onto somebody else: a wrong lock the operator's protocol
            // never taps again.
            if (tapped) tapWentWrong = g == Grade::somebodyElse;
            if (g == Grade::somebodyElse && tapWentWrong) ++mine.elseAfterWrongTap;
            graded = gradeName(g);
            if (g != Grade::right) {
                const std::string cause = causeOf(v, lastDetection, boxes, run.id);
                ++mine.causes[cause];
                graded += " cause=\"" + cause + "\"";
                if (first.is_null() && g != Grade::unlocked)
                    first = {{"frame", n}, {"grade", gradeName(g)}, {"state", v.result.identityState.value_or("")},
                             {"cause", cause}};
            }
        }
        if (options.trace) {
            const auto& o = v.result.observation;
            std::string people, tracks;
            for (size_t i = 0; i < v.result.candidates.size(); ++i) {
                const auto& c = v.result.candidates[i];
                const auto b = NormalizedBox::fromRect(c.boundingBox);
                const auto sc = v.decision.scores.find(int(i));
                people += format(" %.3f,%.3f,%.3f,%.3f,%.2f", b.cx, b.cy, b.w, b.h, double(c.confidence));
                if (sc != v.decision.scores.end()) people += format(",%.3f", sc->second);
            }
            if (v.usualScore) people += format(" usual=%.3f", *v.usualScore);
            for (int r : v.trackIds) tracks += format("%s%d", tracks.empty() ? "" : ",", r);
            const auto& d = v.decision;
            std::fprintf(stderr, "run %d frame %d %s locked=%d box=(%.3f %.3f %.3f %.3f) conf=%.2f grade=%s detected=%d took=%d motion=%d%s ms=%.1f tracks=%s%s people=%zu%s\n",
                         run.id, n, v.result.identityState.value_or("?").c_str(), int(o.locked), o.centerX,
                         o.centerY, o.width, o.height, o.confidence, graded.c_str(), int(v.detected),
                         v.subjectDetection.value_or(-1), d.assigned.value_or(-1),
                         d.appearanceAgainst ? " against" : d.appearanceVouched ? " vouched" : d.sharedBox ? " shared" : "",
                         timings.vision.back() * 1000, tracks.empty() ? "-" : tracks.c_str(),
                         truthBox ? format(" truth=(%.3f %.3f %.3f %.3f)", truthBox->cx, truthBox->cy, truthBox->w,
                                           truthBox->h).c_str()
                                  : "",
                         v.result.candidates.size(),
                         people.c_str());
        }
    }
    tally.add(mine);
    nlohmann::ordered_json j;
    j["id"] = run.id;
    j["frames"] = {run.firstFrame, run.lastFrame};
    j.update(mine.json());
    j["swap"] = mine.grades[Grade::somebodyElse] > 0;
    j["firstWrongLock"] = first;
    return j;
}

nlohmann::ordered_json statsJson(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v) sum += x;
    const auto s = ObservationStreamMetrics::percentiles(v);
    return {{"mean", v.empty() ? 0.0 : sum / double(v.size()) * 1000}, {"p50", s.p50 * 1000}, {"p95", s.p95 * 1000},
            {"p99", s.p99 * 1000}, {"max", s.max * 1000}, {"count", s.count}};
}

std::optional<Options> parse(int argc, char** argv)
{
    Options o;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trace") o.trace = true;
        else if (a == "--protocol") o.protocol = true;
        else if (a == "--no-reid") o.reid = false;
        else if (a == "--native") o.native = true;
        else if (a == "--mirror") o.mirror = true;
        else if (a == "--detections-cache" && i + 1 < argc) o.detectionsCache = argv[++i];
        else if (a == "--run" && i + 1 < argc) o.onlyId = std::atoi(argv[++i]);
        else if (a == "--lead-in" && i + 1 < argc) o.leadIn = std::max(0, std::atoi(argv[++i]));
        else if (a == "--tap-after" && i + 1 < argc) o.tapAfter = std::max(0, std::atoi(argv[++i]));
        else if (a == "--hot-path" && i + 1 < argc) {
            const std::string name = argv[++i];
            o.hotPath = hotPathChoiceFromRawValue(name);
            if (name != rawValue(o.hotPath)) {
                std::printf("{\"error\":\"unknown hot-path tracker %s\"}\n", name.c_str());
                return std::nullopt;
            }
        } else args.push_back(a);
    }
    o.video = args.size() > 0 ? args[0] : test::vtestVideoPath();
    o.truth = args.size() > 1 ? args[1] : test::testDataPath("vtest_gt.txt");
    return o;
}

std::shared_ptr<VisionEngine> makeEngine(const Options& o, RecordingHotPath*& recorder, DetectionCache* cache)
{
    const ModelSearchPath models = test::repositoryModels();
    auto parts = VisionEngine::standardParts(models, o.hotPath);
    if (cache) parts.analyzer = std::make_unique<CachingAnalyzer>(std::move(parts.analyzer), *cache);
    if (o.hotPath == HotPathChoice::fear) {
        // Its networks loaded before the clock runs.
        auto fear = std::make_unique<FEARHotPathTracker>(models);
        if (fear->waitUntilLoaded() != ModelLoadStatus::loaded) return nullptr;
        parts.hotPath = std::move(fear);
    }
    auto recording = std::make_unique<RecordingHotPath>(std::move(parts.hotPath));
    recorder = recording.get();
    parts.hotPath = std::move(recording);
    parts.makeHotPathTracker = nullptr;  // the recorder stays in place
    // The engine's re-identification model is loaded before the first frame (the engine asks
    // for it on its own queue), so every run sees the same appearance evidence.
    parts.makeReIDProvider = [models]() -> std::unique_ptr<ReIDEmbeddingProvider> {
        auto provider = std::make_unique<OSNetReIDProvider>(models);
        provider->waitUntilLoaded();
        return provider;
    };
    auto engine = VisionEngine::create(std::move(parts));
    engine->setReIDEnabled(o.reid);
    return engine;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) return 2;
    constexpr int threads = 2;
    cv::setNumThreads(threads);

    const auto opened = bench::openReplayScene(options->video, options->truth, options->mirror);
    if (!opened) return 1;
    const Truth& truth = opened->truth;
    const double fps = opened->fps;
    const bool singleIdentity = bench::identities(truth).size() == 1;
    std::unique_ptr<DetectionCache> cache;
    if (!options->detectionsCache.empty()) cache = std::make_unique<DetectionCache>(options->detectionsCache);

    Timings timings;
    Tally scene;
    nlohmann::ordered_json runs = nlohmann::json::array();
    int swaps = 0;
    for (auto run : runsOf(truth)) {
        if (options->onlyId && run.id != *options->onlyId) continue;
        run.firstFrame = tapFrameOf(run, truth, options->tapAfter);
        // A fresh engine for every run, as an operator's new session would start: the engine
        // keeps its frame count across a reset, so one shared engine made each run's detection
        // frames, and so its figures, depend on the runs replayed before it.
        RecordingHotPath* recorder = nullptr;
        auto engine = makeEngine(*options, recorder, cache.get());
        if (!engine) {
            std::printf("{\"error\":\"the fear tracker's networks did not load\"}\n");
            return 1;
        }
        Replay replay(engine, recorder);
        runs.push_back(replayRun(run, truth, singleIdentity, fps, *engine, replay, *options, scene, timings, cache.get()));
        swaps += runs.back()["swap"].get<bool>() ? 1 : 0;
        const auto& r = runs.back();
        std::printf("run %3d frames %4d-%4d  right %.2f  somebody else %.2f  off %.2f  unlocked %.2f  re-taps %d  first wrong %s\n",
                    run.id, run.firstFrame, run.lastFrame, r["right"].get<double>(), r["somebodyElse"].get<double>(),
                    r["offPerson"].get<double>(), r["unlocked"].get<double>(), r["retaps"].get<int>(),
                    r["firstWrongLock"].is_null() ? "-" : r["firstWrongLock"].dump().c_str());
    }

    nlohmann::ordered_json out;
    out["benchmark"] = "VisionEngineAppBench";
    out["video"] = options->video;
    out["groundTruth"] = options->truth;
    out["singleIdentity"] = singleIdentity;
    out["protocol"] = options->protocol;
    out["input"] = options->native ? "the video's own size, NV12" : "1280x720 NV12";
    out["mirrored"] = options->mirror;
    out["leadIn"] = options->leadIn;
    out["tapAfter"] = options->tapAfter;
    out["threads"] = threads;
    out["hotPath"] = rawValue(options->hotPath);
    out["reid"] = options->reid;
    out["runs"] = runs;
    out["runCount"] = runs.size();
    out["swaps"] = swaps;
    out.update(scene.json());
    out["visionMs"] = statsJson(timings.vision);
    out["detectionMs"] = statsJson(timings.detection);
    out["hotPathMs"] = statsJson(timings.hotPath);
    std::printf("runs %zu  right %.3f  somebody else %.3f  off any person %.3f  unlocked %.3f  swaps %d  re-taps/min %.2f  vision mean %.1f p95 %.1f ms\n",
                runs.size(), scene.share(Grade::right), scene.share(Grade::somebodyElse), scene.share(Grade::offPerson),
                scene.share(Grade::unlocked), swaps, out["retapsPerMinute"].get<double>(),
                out["visionMs"]["mean"].get<double>(), out["visionMs"]["p95"].get<double>());
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
