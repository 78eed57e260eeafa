// Replays an annotated video through the whole vision engine (person detection, face-based
// head pose, the chosen hot-path tracker, re-identification, the identity tracker) and grades
// identity locks. For every ground-truth identity whose box overlaps another identity's box on
// some annotated frame, the replay starts at that identity's first annotated frame of the
// stretch, taps its box centre, feeds every frame until its last annotated frame and scores the
// locked observations with the identity scorer against its boxes (the overlapping person as the
// distractor). Frames are scaled to 1280x720 and handed over as NV12 camera frames, each one
// processed before the next is offered, on a vision queue with OpenCV limited to 2 threads.
// A locked observation overlapping another annotated person best (IoU >= 0.3) counts in
// "lockedOnOtherPerson", whoever that person is; a run with such a lock before any "lost"
// report is a silent swap. Where two people's boxes overlap, a lock on the subject can overlap
// the other one a little better; "clearSilentSwaps" counts only the runs whose lock overlapped
// another person at least 0.1 better than the subject before any "lost" report.
// While the subject is hidden the engine says so: its state reads "coasting" and the locked box
// is its extrapolation, which sits on whoever hides the subject. "claimedSilentSwaps" counts the
// runs where, before any "lost" report, the engine claimed to see the subject (its state reads
// "tracking") with a box on another person by the rule of "silentSwaps".
//
// Usage: varn_bench_VisionEngineAppBench [--trace] [--run id] [--hot-path vision-track-object|fear] [video [ground-truth]]
// Defaults: vtest.avi from opencv-doc and every annotated frame (tests/data/vtest_gt.txt).
// --run replays only the runs of that ground-truth identity.
// --hot-path picks the hot-path tracker by its setting's value (default: the point tracker).
// --trace prints one line per processed frame to stderr: run, frame, identity state, the emitted
// box, on annotated frames the identity whose box it overlaps most, whether detection ran, the
// frame's vision time and the candidates (centre, size, confidence).
// Ground truth: one box per line "frame,id,left,top,width,height", 1-based pixels, frame n the
// n-th decoded frame. The last output line is one JSON object with the figures.
#include "Varn/vision/FEARHotPathTracker.hpp"
#include "Varn/vision/FrameImage.hpp"
#include "Varn/vision/OSNetReIDProvider.hpp"
#include "Varn/vision/VisionEngine.hpp"
#include "core/base/Clock.hpp"
#include "core/base/Format.hpp"
#include "core/perception/IdentityScorer.hpp"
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
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

using namespace varn;
namespace fs = std::filesystem;

namespace {

struct GtBox {
    int id = 0;
    cv::Rect2d px;  // 0-based, top-left origin
};

std::map<int, std::vector<GtBox>> readGroundTruth(const std::string& path)
{
    std::map<int, std::vector<GtBox>> out;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return out;
    int frame = 0, id = 0;
    double l = 0, t = 0, w = 0, h = 0;
    while (std::fscanf(f, "%d,%d,%lf,%lf,%lf,%lf", &frame, &id, &l, &t, &w, &h) == 6)
        out[frame].push_back({id, cv::Rect2d(l - 1, t - 1, w, h)});
    std::fclose(f);
    return out;
}

double overlap(const cv::Rect2d& a, const cv::Rect2d& b)
{
    const double inter = (a & b).area();
    const double u = a.area() + b.area() - inter;
    return u > 0 ? inter / u : 0;
}

NormalizedBox boxOf(const cv::Rect2d& px, cv::Size size)
{
    return {(px.x + px.width / 2) / size.width, (px.y + px.height / 2) / size.height, px.width / size.width,
            px.height / size.height};
}

struct Run {
    int id = 0;
    int firstFrame = 0, lastFrame = 0;
    std::map<int, int> distractorAt;  // frame -> overlapping identity
};

// Annotated frames within this many frames of each other belong to one stretch.
constexpr int stretchGap = 10;

std::vector<Run> crossingRuns(const std::map<int, std::vector<GtBox>>& gt)
{
    std::vector<Run> runs;
    std::set<int> ids;
    for (const auto& [frame, boxes] : gt)
        for (const auto& b : boxes) ids.insert(b.id);
    for (int id : ids) {
        // Stretches of consecutive annotated frames holding this identity.
        Run run{id, 0, 0, {}};
        int previous = -1000;
        auto finish = [&] {
            if (run.firstFrame && !run.distractorAt.empty()) runs.push_back(run);
            run = Run{id, 0, 0, {}};
        };
        for (const auto& [frame, boxes] : gt) {
            const auto me = std::find_if(boxes.begin(), boxes.end(), [&](const GtBox& b) { return b.id == id; });
            if (me == boxes.end()) continue;
            if (frame - previous > stretchGap) finish();
            previous = frame;
            if (!run.firstFrame) run.firstFrame = frame;
            run.lastFrame = frame;
            double best = 0;
            for (const auto& other : boxes) {
                if (other.id == id) continue;
                const double o = overlap(me->px, other.px);
                if (o > best) {
                    best = o;
                    run.distractorAt[frame] = other.id;
                }
            }
        }
        finish();
    }
    return runs;
}

// Hands each frame to the engine and waits for its result.
class Replay {
public:
    explicit Replay(std::shared_ptr<VisionEngine> engine) : engine_(std::move(engine))
    {
        engine_->setResultHandler([this](const VisionResult& r) {
            std::lock_guard lock(mutex_);
            if (!r.timing) return;  // the reset result
            last_ = r;
            done_.notify_all();
        });
    }
    ~Replay() { engine_->setResultHandler(nullptr); }

    VisionResult process(const CameraFrame& frame)
    {
        std::unique_lock lock(mutex_);
        last_.reset();
        lock.unlock();
        engine_->submitFrame(frame);
        lock.lock();
        done_.wait(lock, [&] { return last_ && last_->timing->framePTS == frame.timestamp; });
        return *last_;
    }

private:
    std::shared_ptr<VisionEngine> engine_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<VisionResult> last_;
};

nlohmann::ordered_json statsJson(const ObservationStreamMetrics::PercentileStats& s, double mean)
{
    return {{"mean", mean * 1000}, {"p50", s.p50 * 1000}, {"p95", s.p95 * 1000}, {"p99", s.p99 * 1000},
            {"max", s.max * 1000}, {"count", s.count}};
}

}  // namespace

int main(int argc, char** argv)
{
    bool trace = false;
    std::optional<int> onlyId;
    HotPathChoice hotPath = HotPathChoice::vision;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--trace") trace = true;
        else if (std::string(argv[i]) == "--run" && i + 1 < argc) onlyId = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--hot-path" && i + 1 < argc) {
            const std::string name = argv[++i];
            hotPath = hotPathChoiceFromRawValue(name);
            if (name != rawValue(hotPath)) {
                std::printf("{\"error\":\"unknown hot-path tracker %s\"}\n", name.c_str());
                return 2;
            }
        } else args.emplace_back(argv[i]);
    }
    const std::string videoPath = args.size() > 0 ? args[0] : test::vtestVideoPath();
    const std::string gtPath = args.size() > 1 ? args[1] : test::testDataPath("vtest_gt.txt");
    constexpr int threads = 2;
    cv::setNumThreads(threads);
    const cv::Size input(1280, 720);

    const auto gt = readGroundTruth(gtPath);
    if (gt.empty()) {
        std::printf("{\"error\":\"no ground truth in %s\"}\n", gtPath.c_str());
        return 1;
    }
    cv::VideoCapture probe(videoPath);
    if (!probe.isOpened()) {
        std::printf("{\"error\":\"cannot open %s\"}\n", videoPath.c_str());
        return 1;
    }
    double fps = probe.get(cv::CAP_PROP_FPS);
    if (!(fps > 1 && fps < 240)) fps = 25;
    probe.release();

    const ModelSearchPath models = test::repositoryModels();
    auto parts = VisionEngine::standardParts(models, hotPath);
    if (hotPath == HotPathChoice::fear) {
        // Its networks loaded before the clock runs.
        auto fear = std::make_unique<FEARHotPathTracker>(models);
        if (fear->waitUntilLoaded() != ModelLoadStatus::loaded) {
            std::printf("{\"error\":\"the fear tracker's networks did not load\"}\n");
            return 1;
        }
        parts.hotPath = std::move(fear);
    }
    // The engine's re-identification model is loaded before the first frame (the engine asks
    // for it on its own queue), so every run sees the same appearance evidence.
    parts.makeReIDProvider = [models]() -> std::unique_ptr<ReIDEmbeddingProvider> {
        auto provider = std::make_unique<OSNetReIDProvider>(models);
        provider->waitUntilLoaded();
        return provider;
    };
    auto engine = VisionEngine::create(std::move(parts));
    engine->setReIDEnabled(true);
    Replay replay(engine);

    std::vector<double> visionSec, detectionSec, hotPathSec;
    nlohmann::ordered_json runs = nlohmann::json::array();
    int checkpoints = 0, correct = 0, thefts = 0, offTarget = 0, unlocked = 0, silentSwaps = 0, lostReported = 0;
    int wrongPerson = 0, clearSwaps = 0, claimedSwaps = 0;
    const auto runList = crossingRuns(gt);
    for (const auto& run : runList) {
        if (onlyId && run.id != *onlyId) continue;
        engine->reset();
        cv::VideoCapture video(videoPath);
        cv::Mat frame, scaled;
        IdentityScorer scorer(0.3, 0.5 / fps);
        IdentityScorer::GroundTruth truth;
        bool sawLost = false;
        // Annotated frames where the lock sits on another annotated person (whoever it is, not
        // only the one crossing), and whether the engine had said "lost" before the first one.
        int onOtherPerson = 0;
        bool lostBeforeSwap = false, clearSwap = false, claimedSwap = false;
        for (int n = 1; n <= run.lastFrame && video.read(frame); ++n) {
            if (n < run.firstFrame) continue;
            cv::resize(frame, scaled, input, 0, 0, cv::INTER_LINEAR);
            const double t = (n - 1) / fps;
            const cv::Size source = frame.size();
            if (n == run.firstFrame) {
                for (const auto& b : gt.at(n))
                    if (b.id == run.id) {
                        const auto box = boxOf(b.px, source);
                        engine->selectSubject(box.cx, box.cy);
                    }
            }
            const VisionResult r = replay.process(vision::frameFromImage(scaled, t, hostTimeSec(), true));
            const auto& tm = *r.timing;
            visionSec.push_back(tm.emitHostTime - tm.framePTS - tm.captureDeliverySec - tm.queueWaitSec);
            detectionSec.push_back(tm.detectionSec);
            hotPathSec.push_back(tm.hotPathSec);
            scorer.record(r.observation, t);
            if (r.identityState && r.identityState->rfind("lost", 0) == 0) sawLost = true;
            if (const auto it = gt.find(n); it != gt.end() && r.observation.locked) {
                const auto& o = r.observation;
                const NormalizedBox mine{o.centerX, o.centerY, o.width, o.height};
                int on = 0;
                double best = 0.3, onSubject = 0;
                for (const auto& b : it->second) {
                    const double iou = mine.iou(boxOf(b.px, source));
                    if (b.id == run.id) onSubject = iou;
                    if (iou >= best) {
                        best = iou;
                        on = b.id;
                    }
                }
                if (on != 0 && on != run.id) {
                    if (onOtherPerson == 0) lostBeforeSwap = sawLost;
                    ++onOtherPerson;
                    if (!sawLost && best >= onSubject + 0.1) clearSwap = true;
                    if (!sawLost && r.identityState && r.identityState->rfind("tracking", 0) == 0) claimedSwap = true;
                }
            }
            if (trace) {
                const auto& o = r.observation;
                std::string on = "-";
                if (const auto it = gt.find(n); it != gt.end() && o.locked) {
                    const NormalizedBox mine{o.centerX, o.centerY, o.width, o.height};
                    double best = 0;
                    on = "nobody";
                    for (const auto& b : it->second) {
                        const double iou = mine.iou(boxOf(b.px, source));
                        if (iou >= 0.3 && iou > best) {
                            best = iou;
                            on = std::to_string(b.id);
                        }
                    }
                }
                std::string people;
                for (const auto& c : r.candidates) {
                    const auto b = NormalizedBox::fromRect(c.boundingBox);
                    people += format(" %.3f,%.3f,%.3f,%.3f,%.2f", b.cx, b.cy, b.w, b.h, double(c.confidence));
                }
                std::fprintf(stderr, "run %d frame %d %s locked=%d box=(%.3f %.3f %.3f %.3f) conf=%.2f on=%s detected=%d ms=%.1f people=%zu%s\n",
                             run.id, n, r.identityState.value_or("?").c_str(), int(o.locked), o.centerX, o.centerY,
                             o.width, o.height, o.confidence, on.c_str(), int(tm.lastDetectionFramePTS == tm.framePTS),
                             visionSec.back() * 1000, r.candidates.size(), people.c_str());
            }
            if (const auto it = gt.find(n); it != gt.end()) {
                for (const auto& b : it->second) {
                    if (b.id != run.id) continue;
                    IdentityScorer::Checkpoint cp{t, boxOf(b.px, source), std::nullopt};
                    if (const auto d = run.distractorAt.find(n); d != run.distractorAt.end())
                        for (const auto& o : it->second)
                            if (o.id == d->second) cp.distractorBox = boxOf(o.px, source);
                    truth.checkpoints.push_back(cp);
                }
            }
        }
        const auto report = scorer.score(truth);
        std::map<std::string, int> verdicts;
        double iouSum = 0;
        int iouCount = 0;
        for (const auto& c : report.checkpointResults) {
            ++verdicts[rawValue(c.verdict)];
            if (c.subjectIoU) {
                iouSum += *c.subjectIoU;
                ++iouCount;
            }
        }
        const int theft = verdicts["lockTheft"], off = verdicts["lockedOffTarget"];
        // A swap is silent when the engine held a lock on someone else without having said "lost".
        const bool silent = onOtherPerson > 0 && !lostBeforeSwap;
        wrongPerson += onOtherPerson;
        checkpoints += int(report.checkpointResults.size());
        correct += verdicts["correctLock"];
        thefts += theft;
        offTarget += off;
        unlocked += verdicts["unlocked"];
        silentSwaps += silent ? 1 : 0;
        clearSwaps += clearSwap ? 1 : 0;
        claimedSwaps += claimedSwap ? 1 : 0;
        lostReported += sawLost ? 1 : 0;
        runs.push_back({{"id", run.id},
                        {"frames", {run.firstFrame, run.lastFrame}},
                        {"checkpoints", report.checkpointResults.size()},
                        {"correctLock", verdicts["correctLock"]},
                        {"lockTheft", theft},
                        {"lockedOffTarget", off},
                        {"unlocked", verdicts["unlocked"]},
                        {"meanSubjectIoU", iouCount ? iouSum / iouCount : 0.0},
                        {"lockedOnOtherPerson", onOtherPerson},
                        {"reportedLost", sawLost},
                        {"silentSwap", silent},
                        {"clearSilentSwap", clearSwap},
                        {"claimedSilentSwap", claimedSwap}});
    }

    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return v.empty() ? 0.0 : s / double(v.size());
    };
    nlohmann::ordered_json out;
    out["benchmark"] = "VisionEngineAppBench";
    out["video"] = videoPath;
    out["groundTruth"] = gtPath;
    out["input"] = "1280x720 NV12";
    out["threads"] = threads;
    out["hotPath"] = rawValue(hotPath);
    out["runs"] = runs;
    out["checkpoints"] = checkpoints;
    out["correctLock"] = correct;
    out["lockTheft"] = thefts;
    out["lockedOffTarget"] = offTarget;
    out["unlocked"] = unlocked;
    out["lockedOnOtherPerson"] = wrongPerson;
    out["silentSwaps"] = silentSwaps;
    out["clearSilentSwaps"] = clearSwaps;
    out["claimedSilentSwaps"] = claimedSwaps;
    out["runsReportingLost"] = lostReported;
    out["visionMs"] = statsJson(ObservationStreamMetrics::percentiles(visionSec), mean(visionSec));
    out["detectionMs"] = statsJson(ObservationStreamMetrics::percentiles(detectionSec), mean(detectionSec));
    out["hotPathMs"] = statsJson(ObservationStreamMetrics::percentiles(hotPathSec), mean(hotPathSec));
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
