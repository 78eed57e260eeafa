// The person detector alone on an annotated video, on the frames exactly as the replay benchmark
// (VisionEngineAppBench) hands them to the engine: scaled to 1280x720 (a 4:3 video stretched to
// 16:9) or at the video's own size, optionally mirrored, through the NV12 camera-frame path.
// Every annotated frame is detected with 2 threads; boxes are matched greedily by score to the
// ground truth. Per least score: recall and precision at IoU >= 0.5 and >= 0.3 (the replay grades
// a lock on a person at 0.3), recall per person height, and the share of ground-truth boxes whose
// best detection holds another annotated person too (one box over two). Precision is a lower
// bound where the ground truth leaves people unannotated.
//
//   varn_bench_PersonDetectorAppBench [--native] [--mirror] [--input-pixels N] [--nms x] [--every n]
//                                     [video [ground-truth]]
// Defaults: vtest.avi from opencv-doc, tests/data/vtest_gt.txt; the detector's own settings.
// --input-pixels sets the network's input area (aspect kept, multiples of 32); --nms its overlap
// limit; --every n detects every n-th annotated frame only. The last output line is one JSON object.
#include "bench/GroundTruthFile.hpp"
#include "Varn/vision/FrameImage.hpp"
#include "Varn/vision/ImageGeometry.hpp"
#include "Varn/vision/PersonDetector.hpp"
#include "core/base/Clock.hpp"
#include "tests/support/TestMaterial.hpp"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace varn;

namespace {

struct Options {
    bool native = false;
    bool mirror = false;
    int every = 1;
    PersonDetector::Config config;
    std::string video, truth;
};

constexpr float lowestScore = 0.2f;
constexpr std::array<float, 5> leastScores = {0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
constexpr std::array<double, 4> heightBands = {0.15, 0.25, 0.4, 2.0};  // of the frame height, upper bounds

using Truth = std::map<int, std::vector<cv::Rect2d>>;  // frame -> boxes, fractions of the frame, top-left

Truth readGroundTruth(const std::string& path, cv::Size frame, bool mirrored)
{
    Truth out;
    for (const auto& r : bench::readGroundTruthRows(path, frame, mirrored))
        out[r.frame].push_back({r.left, r.top, r.width, r.height});
    return out;
}

double iou(const cv::Rect2d& a, const cv::Rect2d& b)
{
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

struct Scored {
    cv::Rect2d box;
    float score;
};

struct Counts {
    int truth = 0, detections = 0, matched50 = 0, matched30 = 0, overTwo = 0;
    double logWidthRatio = 0, logHeightRatio = 0;  // summed over the matches at IoU 0.5
    std::array<int, heightBands.size()> bandTruth{}, bandMatched{};
};

int bandOf(double height)
{
    int b = 0;
    while (b + 1 < int(heightBands.size()) && height > heightBands[size_t(b)]) ++b;
    return b;
}

// Greedy by score: each detection takes the unmatched ground-truth box it overlaps most, at least `least`.
std::vector<int> match(const std::vector<Scored>& dets, const std::vector<cv::Rect2d>& truth, double least)
{
    std::vector<int> of(truth.size(), -1);
    for (size_t d = 0; d < dets.size(); ++d) {
        int best = -1;
        double bestIoU = least;
        for (size_t g = 0; g < truth.size(); ++g)
            if (const double v = iou(dets[d].box, truth[g]); of[g] < 0 && v >= bestIoU) {
                bestIoU = v;
                best = int(g);
            }
        if (best >= 0) of[size_t(best)] = int(d);
    }
    return of;
}

void count(const std::vector<Scored>& all, const std::vector<cv::Rect2d>& truth, float least, Counts& c)
{
    std::vector<Scored> dets;
    for (const auto& d : all)
        if (d.score >= least) dets.push_back(d);
    c.truth += int(truth.size());
    c.detections += int(dets.size());
    const auto at50 = match(dets, truth, 0.5);
    const auto at30 = match(dets, truth, 0.3);
    for (size_t g = 0; g < truth.size(); ++g) {
        const int band = bandOf(truth[g].height);
        ++c.bandTruth[size_t(band)];
        if (at50[g] >= 0) {
            const cv::Rect2d& box = dets[size_t(at50[g])].box;
            c.logWidthRatio += std::log(box.width / truth[g].width);
            c.logHeightRatio += std::log(box.height / truth[g].height);
            ++c.matched50;
            ++c.bandMatched[size_t(band)];
        }
        if (at30[g] < 0) continue;
        ++c.matched30;
        const cv::Rect2d& box = dets[size_t(at30[g])].box;
        for (size_t o = 0; o < truth.size(); ++o)
            if (o != g && iou(box, truth[o]) >= 0.3) {
                ++c.overTwo;
                break;
            }
    }
}

nlohmann::ordered_json json(const Counts& c)
{
    nlohmann::ordered_json j;
    j["recall50"] = c.truth ? double(c.matched50) / c.truth : 0.0;
    j["precision50"] = c.detections ? double(c.matched50) / c.detections : 0.0;
    j["recall30"] = c.truth ? double(c.matched30) / c.truth : 0.0;
    j["precision30"] = c.detections ? double(c.matched30) / c.detections : 0.0;
    j["oneBoxOverTwo"] = c.matched30 ? double(c.overTwo) / c.matched30 : 0.0;
    // Geometric mean of detected over annotated width and height, over the matches at IoU 0.5.
    j["widthRatio"] = c.matched50 ? std::exp(c.logWidthRatio / c.matched50) : 0.0;
    j["heightRatio"] = c.matched50 ? std::exp(c.logHeightRatio / c.matched50) : 0.0;
    nlohmann::ordered_json bands = nlohmann::json::array();
    for (size_t b = 0; b < heightBands.size(); ++b)
        bands.push_back({{"heightUpTo", heightBands[b]}, {"boxes", c.bandTruth[b]},
                         {"recall50", c.bandTruth[b] ? double(c.bandMatched[b]) / c.bandTruth[b] : 0.0}});
    j["byHeight"] = bands;
    j["truthBoxes"] = c.truth;
    j["detections"] = c.detections;
    return j;
}

std::optional<Options> parse(int argc, char** argv)
{
    Options o;
    o.config.minConfidence = lowestScore;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--native") o.native = true;
        else if (a == "--mirror") o.mirror = true;
        else if (a == "--input-pixels" && i + 1 < argc) o.config.inputPixels = std::atoi(argv[++i]);
        else if (a == "--nms" && i + 1 < argc) o.config.nmsThreshold = float(std::atof(argv[++i]));
        else if (a == "--every" && i + 1 < argc) o.every = std::max(1, std::atoi(argv[++i]));
        else if (a.rfind("--", 0) == 0) {
            std::printf("{\"error\":\"unknown option %s\"}\n", a.c_str());
            return std::nullopt;
        } else args.push_back(a);
    }
    o.video = args.size() > 0 ? args[0] : test::vtestVideoPath();
    o.truth = args.size() > 1 ? args[1] : test::testDataPath("vtest_gt.txt");
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) return 2;
    cv::setNumThreads(2);
    cv::VideoCapture video(options->video);
    if (!video.isOpened()) {
        std::printf("{\"error\":\"cannot open %s\"}\n", options->video.c_str());
        return 1;
    }
    const cv::Size source(int(video.get(cv::CAP_PROP_FRAME_WIDTH)), int(video.get(cv::CAP_PROP_FRAME_HEIGHT)));
    const Truth truth = readGroundTruth(options->truth, source, options->mirror);
    if (truth.empty()) {
        std::printf("{\"error\":\"no ground truth in %s\"}\n", options->truth.c_str());
        return 1;
    }
    PersonDetector detector(test::repositoryModels(), options->config);
    std::array<Counts, leastScores.size()> counts{};
    std::vector<double> seconds;
    cv::Mat frame, scaled;
    cv::Size input;
    int annotated = 0;
    for (int n = 1; n <= truth.rbegin()->first && video.read(frame); ++n) {
        const auto it = truth.find(n);
        if (it == truth.end() || annotated++ % options->every != 0) continue;
        if (options->native) frame.copyTo(scaled);
        else cv::resize(frame, scaled, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
        if (options->mirror) cv::flip(scaled, scaled, 1);
        const cv::Mat bgr = vision::bgrImage(*vision::frameFromImage(scaled, 0, 0, true).pixelBuffer);
        input = PersonDetector::networkInputSize(bgr.size(), options->config.inputPixels);
        const double t0 = hostTimeSec();
        const auto people = detector.detect(bgr);
        seconds.push_back(hostTimeSec() - t0);
        std::vector<Scored> dets;
        for (const auto& p : people) {
            const NormalizedRect& r = p.boundingBox;  // rectangle space: origin lower left
            dets.push_back({{r.x, 1 - r.y - r.height, r.width, r.height}, p.confidence});
        }
        for (size_t k = 0; k < leastScores.size(); ++k) count(dets, it->second, leastScores[k], counts[k]);
    }
    double sum = 0;
    for (double s : seconds) sum += s;
    nlohmann::ordered_json out;
    out["benchmark"] = "PersonDetectorAppBench";
    out["video"] = options->video;
    out["input"] = options->native ? "the video's own size" : "1280x720";
    out["mirrored"] = options->mirror;
    out["networkInput"] = {input.width, input.height};
    out["nms"] = options->config.nmsThreshold;
    out["frames"] = seconds.size();
    out["detectionMsMean"] = seconds.empty() ? 0.0 : sum / double(seconds.size()) * 1000;
    nlohmann::ordered_json byScore = nlohmann::json::array();
    for (size_t k = 0; k < leastScores.size(); ++k) {
        auto j = json(counts[k]);
        j["leastScore"] = leastScores[k];
        byScore.push_back(j);
        std::printf("least score %.1f  recall %.3f precision %.3f (IoU 0.5)  recall %.3f precision %.3f (IoU 0.3)  one box over two %.3f  size %.2fx%.2f\n",
                    double(leastScores[k]), j["recall50"].get<double>(), j["precision50"].get<double>(),
                    j["recall30"].get<double>(), j["precision30"].get<double>(), j["oneBoxOverTwo"].get<double>(), j["widthRatio"].get<double>(), j["heightRatio"].get<double>());
    }
    out["byLeastScore"] = byScore;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
