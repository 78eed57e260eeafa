/*
 * Finds people in a frame with a Darknet network or, when its files are missing or unreadable,
 * with OpenCV's HOG people detector and an upper-body cascade. The constructor settles on one of
 * the two, and later calls follow whichever pointer is set. Raw findings are gathered as full and
 * upper bodies in rectangle space, clipped to the frame, and then combined into one list of
 * people. The network path reuses its buffers between calls, so one detector must not run two
 * detections at once.
 */
#include "Varn/vision/PersonDetector.hpp"

#include "Varn/vision/FastConvolutionLayers.hpp"
#include "Varn/vision/ImageGeometry.hpp"
#include "core/base/Log.hpp"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

const log::Logger personDetectorLog("vision", "detector");

constexpr const char* upperBodyCascade = "haarcascade_upperbody.xml";
constexpr int classicalWorkingWidth = 1280;

// Clamps the edges rather than origin and size, so a box from x = -0.1 to 0.3 keeps its right edge
// and becomes 0 to 0.3. A box wholly outside collapses to zero width or height, which the callers
// drop.
NormalizedRect clampedToFrame(NormalizedRect r)
{
    const double x0 = std::clamp(r.minX(), 0.0, 1.0), x1 = std::clamp(r.maxX(), 0.0, 1.0);
    const double y0 = std::clamp(r.minY(), 0.0, 1.0), y1 = std::clamp(r.maxY(), 0.0, 1.0);
    return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<std::filesystem::path> opencvDataFolders()
{
    return {"/usr/share/opencv4/haarcascades", "/usr/share/opencv/haarcascades",
            "/usr/local/share/opencv4/haarcascades"};
}

}  // namespace

struct PersonDetector::Network {
    cv::dnn::Net net;
    std::vector<std::string> outputs;
    // The input and its steps, kept from frame to frame: at 720p a fresh set costs several
    // megabytes of page faults per detection.
    cv::Mat resized;
    cv::Mat scaled;
    cv::Mat blob;
    std::vector<cv::Mat> results;
};

// The fallback's two detectors: the first finds whole bodies, the second upper bodies. The cascade
// may stay empty, and is then skipped.
struct PersonDetector::Classical {
    cv::HOGDescriptor hog;
    cv::CascadeClassifier upperBody;
};

PersonDetector::PersonDetector(const ModelSearchPath& models) : PersonDetector(models, Config{}) {}

PersonDetector::PersonDetector(const ModelSearchPath& models, Config config) : config_(config)
{
    const auto cfg = models.find(networkConfigFile);
    const auto weights = models.find(networkWeightsFile);
    if (cfg && weights) {
        try {
            vision::installFastConvolutionLayers();
            auto network = std::make_unique<Network>();
            network->net = cv::dnn::readNetFromDarknet(cfg->string(), weights->string());
            network->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            network->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            network->outputs = network->net.getUnconnectedOutLayersNames();
            // Thrown so that a network without layers or outputs takes the same path as an
            // unreadable file. network_ is set only after this check, so a non-null pointer means
            // a usable network.
            if (network->net.empty() || network->outputs.empty()) throw cv::Exception(0, "empty network", "", "", 0);
            network_ = std::move(network);
        } catch (const cv::Exception& e) {
            modelProblem_ = std::string("person model unreadable: ") + networkWeightsFile;
            loadError_ = modelProblem_ + " (" + e.what() + ")";
        }
    } else {
        // Names the one file that is missing; when both are, the first is the configuration and
        // the next line adds the weights. modelProblem_ stays short, while loadError_ also lists
        // the searched folders.
        modelProblem_ = std::string("person model missing: ") + (cfg ? networkWeightsFile : networkConfigFile);
        if (!cfg && !weights) modelProblem_ += std::string(", ") + networkWeightsFile;
        loadError_ = modelProblem_ + " not found on the model search path (";
        for (const auto& folder : models.folders())
            loadError_ += (&folder == &models.folders().front() ? "" : ", ") + folder.string();
        loadError_ += ")";
    }
    if (network_) {
        personDetectorLog.notice("person network loaded from " + cfg->string() + " and " + weights->string());
        return;
    }

    // From here on the network is absent and the fallback is prepared; with a network the
    // constructor has already returned and classical_ stays null.
    personDetectorLog.error(loadError_ + "; using the classical people detector, about fifty times slower");
    classical_ = std::make_unique<Classical>();
    classical_->hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    for (const auto& folder : opencvDataFolders()) {
        std::error_code ec;
        const auto path = folder / upperBodyCascade;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        try {
            // The first cascade that loads ends the search. One that is present but fails to load,
            // or throws, only moves it on to the next folder.
            if (classical_->upperBody.load(path.string())) break;
        } catch (const cv::Exception&) {
        }
    }
    if (classical_->upperBody.empty()) personDetectorLog.warning("the upper-body cascade was not found; whole bodies only");
}

PersonDetector::~PersonDetector() = default;

PersonDetector::Backend PersonDetector::backend() const
{
    if (network_) return Backend::network;
    if (classical_) return Backend::classical;
    return Backend::none;
}

// Picks a width and height close to the frame's aspect with about inputPixels pixels, each rounded
// to a multiple of 32 and at least 32. For 1280 x 720 and 200000 pixels the exact size is about
// 596 x 335, which rounds to 608 x 320. A frame without height counts as 4:3.
cv::Size PersonDetector::networkInputSize(cv::Size frameSize, int inputPixels)
{
    const double aspect = frameSize.height > 0 ? double(frameSize.width) / frameSize.height : 4.0 / 3.0;
    const double width = std::sqrt(double(std::max(inputPixels, 32 * 32)) * aspect);
    const int w = std::max(32, int(std::lround(width / 32)) * 32);
    const int h = std::max(32, int(std::lround(width / aspect / 32)) * 32);
    return {w, h};
}

const cv::Mat& PersonDetector::networkInput(const cv::Mat& bgr, cv::Size input)
{
    // What cv::dnn::blobFromImage(bgr, 1/255, input, 0, swapRB) builds, into kept buffers.
    Network& n = *network_;
    // Copied even when the size already fits, so the kept buffer never shares the caller's pixels.
    if (bgr.size() == input) bgr.copyTo(n.resized);
    else cv::resize(bgr, n.resized, input, 0, 0, cv::INTER_LINEAR);
    n.resized.convertTo(n.scaled, CV_32F);
    n.scaled *= 1 / 255.0;
    const int shape[] = {1, 3, input.height, input.width};
    n.blob.create(4, shape, CV_32F);
    // The planes are headers over the blob itself, listed from channel 2 down to 0: split writes
    // blue into the blob's last plane and red into its first, giving RGB order. Their size and
    // type must match n.scaled exactly, or split would allocate new planes and leave the blob
    // unfilled.
    std::vector<cv::Mat> planes;
    for (int c = 2; c >= 0; --c) planes.emplace_back(input.height, input.width, CV_32F, n.blob.ptr<float>(0, c));
    cv::split(n.scaled, planes);
    return n.blob;
}

std::vector<DetectedPerson> PersonDetector::detect(const cv::Mat& frame)
{
    const Observations o = observe(frame);
    return combineHumanObservations(o.fullBodies, o.upperBodies);
}

// Returns what the active backend found, before any combining. The network fills only the full
// bodies, the fallback both lists. An empty frame gives empty lists.
PersonDetector::Observations PersonDetector::observe(const cv::Mat& frame)
{
    Observations result;
    if (frame.empty() || frame.cols <= 0 || frame.rows <= 0) return result;
    try {
        if (network_) {
            const cv::Mat bgr = vision::toBgr(frame);
            const cv::Size input = networkInputSize(bgr.size(), config_.inputPixels);
            network_->net.setInput(networkInput(bgr, input));
            std::vector<cv::Mat>& outputs = network_->results;
            network_->net.forward(outputs, network_->outputs);

            std::vector<cv::Rect2d> boxes;
            std::vector<float> scores;
            for (const cv::Mat& out : outputs) {
                for (int row = 0; row < out.rows; ++row) {
                    const float* p = out.ptr<float>(row);
                    // Rows longer than five values carry class scores from index 5 on, and the
                    // first class is the one read; shorter rows have only the score at index 4.
                    const float score = out.cols > 5 ? p[5] : p[4];
                    // The negated comparison also drops a NaN score.
                    if (!(score >= config_.minConfidence)) continue;
                    // The network gives centre and size: centre (0.5, 0.4) with size 0.2 x 0.6 has
                    // its top-left corner at (0.4, 0.1).
                    boxes.emplace_back(p[0] - p[2] / 2, p[1] - p[3] / 2, p[2], p[3]);  // top-left, fractions
                    scores.push_back(std::min(score, 1.0f));
                }
            }
            std::vector<int> keep;
            // Overlapping boxes of one person are reduced to the best scoring one; keep holds
            // indices into boxes and scores, which must therefore stay parallel.
            cv::dnn::NMSBoxes(boxes, scores, config_.minConfidence, config_.nmsThreshold, keep);
            std::sort(keep.begin(), keep.end(), [&](int a, int b) { return scores[size_t(a)] > scores[size_t(b)]; });
            for (int i : keep) {
                const cv::Rect2d& b = boxes[size_t(i)];
                // Turns the y axis over: a top of 0.1 and a height of 0.6 give a lower edge at 1 -
                // 0.7 = 0.3.
                const NormalizedRect r = clampedToFrame({b.x, 1.0 - (b.y + b.height), b.width, b.height});
                if (r.width > 0 && r.height > 0) result.fullBodies.push_back({r, scores[size_t(i)]});
            }
            return result;
        }
        if (classical_) {
            // Small frames are enlarged, at most twice, because the HOG window has a fixed size of
            // 64 x 128 and misses smaller people. A 640-pixel frame is doubled to 1280, a
            // 400-pixel one to 800; one of 1280 or wider is searched at its own size.
            const double scale = std::min(2.0, double(classicalWorkingWidth) / frame.cols);
            cv::Mat grey = vision::toGrey(frame);
            cv::Mat work;
            if (scale > 1.0) cv::resize(grey, work, cv::Size(), scale, scale, cv::INTER_LINEAR);
            else work = grey;
            const cv::Size size = work.size();

            std::vector<cv::Rect> found;
            std::vector<double> weights;
            classical_->hog.detectMultiScale(work, found, weights, 0, cv::Size(8, 8), cv::Size(), 1.05, 2, false);
            for (size_t i = 0; i < found.size(); ++i) {
                // Maps the open-ended SVM weight into 0 to 1: a weight of 1 gives 0.5 and 3 gives
                // 0.75. Negative weights count as 0.
                const double w = std::max(weights[i], 0.0);
                // These rectangles are in pixels of the enlarged image, so they are divided by its
                // size; the cascade's below are in pixels of the unscaled grey image.
                const NormalizedRect r = clampedToFrame(vision::fromPixels(cv::Rect2d(found[i]), size));
                if (r.width > 0 && r.height > 0) result.fullBodies.push_back({r, float(w / (w + 1))});
            }
            if (!classical_->upperBody.empty()) {
                std::vector<cv::Rect> upper;
                std::vector<int> hits;
                cv::Mat equalised;
                // Written to a separate image, since grey may be the caller's own frame when that
                // has a single channel.
                cv::equalizeHist(grey, equalised);
                classical_->upperBody.detectMultiScale(equalised, upper, hits, 1.1, 3, 0, cv::Size(24, 24));
                for (size_t i = 0; i < upper.size(); ++i) {
                    // The number of merged neighbouring hits stands in for a score: 3 hits give
                    // 0.5, 9 give 0.75.
                    const double n = std::max(hits[i], 0);
                    const NormalizedRect r = clampedToFrame(vision::fromPixels(cv::Rect2d(upper[i]), grey.size()));
                    if (r.width > 0 && r.height > 0) result.upperBodies.push_back({r, float(n / (n + 3))});
                }
            }
        }
    } catch (const cv::Exception& e) {
        // Findings gathered before the exception are discarded, so a failed frame looks like one
        // without people.
        personDetectorLog.error(std::string("person detection failed: ") + e.what());
        return {};
    }
    return result;
}

}  // namespace varn
