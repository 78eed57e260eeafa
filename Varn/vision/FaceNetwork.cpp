/*
 * Finds faces in a 320x320 BGR image by decoding a network's raw outputs against a fixed grid of
 * reference boxes. The constructor builds those priors once, in the order the network numbers its
 * rows, so prior i and row i of the three outputs belong together. A detection fills the input
 * blob, runs the network, keeps the rows whose score passes the threshold, suppresses overlaps and
 * decodes the survivors in full. The buffers are members reused by the next call, so two calls
 * must not overlap.
 */
#include "Varn/vision/FaceNetwork.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// Anchor sizes (pixels) and strides of the network's four output scales.
const std::vector<std::vector<float>> priorSizes = {{10, 16, 24}, {32, 48}, {64, 96}, {128, 192, 256}};
constexpr int priorSteps[] = {8, 16, 32, 64};
constexpr float centreVariance = 0.1f;
constexpr float sizeVariance = 0.2f;

// Each prior holds its centre, not its corner, in x and y, as fractions of the image. A side of
// 320 gives 80 before the loop, then grids of 40, 20, 10 and 5 cells, so 4800 + 800 + 200 + 75 =
// 5875 priors. The first has its centre at 0.5 * 8 / 320 = 0.0125 and a side of 10 / 320.
std::vector<cv::Rect2f> makePriors(int w, int h)
{
    // Feature map sizes as the network's strided layers round them.
    cv::Size map((w + 1) / 2 / 2, (h + 1) / 2 / 2);
    std::vector<cv::Rect2f> priors;
    for (size_t scale = 0; scale < priorSizes.size(); ++scale) {
        map = {map.width / 2, map.height / 2};
        for (int y = 0; y < map.height; ++y) {
            for (int x = 0; x < map.width; ++x) {
                for (float size : priorSizes[scale]) {
                    priors.emplace_back((x + 0.5f) * float(priorSteps[scale]) / float(w),
                                        (y + 0.5f) * float(priorSteps[scale]) / float(h), size / float(w),
                                        size / float(h));
                }
            }
        }
    }
    return priors;
}

}  // namespace

FaceNetwork::FaceNetwork(const std::filesystem::path& model, Config config)
    : config_(config), priors_(makePriors(inputSide, inputSide)), outputNames_{"loc", "conf", "iou"}
{
    net_ = cv::dnn::readNet(model.string());
    if (net_.empty()) throw cv::Exception(cv::Error::StsError, "empty face network", __func__, __FILE__, __LINE__);
    net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

std::vector<FaceNetwork::Face> FaceNetwork::detect(const cv::Mat& image)
{
    CV_CheckEQ(image.cols, inputSide, "the face network takes 320x320 images");
    CV_CheckEQ(image.rows, inputSide, "the face network takes 320x320 images");
    CV_CheckEQ(image.type(), CV_8UC3, "the face network takes BGR images");
    // What cv::dnn::blobFromImage(image) builds (BGR planes, 0...255), into kept buffers.
    image.convertTo(pixels_, CV_32F);
    const int shape[] = {1, 3, inputSide, inputSide};
    blob_.create(4, shape, CV_32F);
    std::vector<cv::Mat> planes;
    // These are headers over the blob's own memory; since size and type already match, the split
    // writes straight into the blob.
    for (int c = 0; c < 3; ++c) planes.emplace_back(inputSide, inputSide, CV_32F, blob_.ptr<float>(0, c));
    cv::split(pixels_, planes);
    net_.setInput(blob_);
    net_.forward(outputs_, outputNames_);

    const size_t n = priors_.size();
    CV_CheckEQ(outputs_.size(), size_t(3), "unexpected face network outputs");
    // A row of "loc" holds 14 values: four for the box, then x and y of five landmarks.
    CV_CheckEQ(outputs_[0].total(), n * 14, "unexpected face network outputs");
    CV_CheckEQ(outputs_[1].total(), n * 2, "unexpected face network outputs");
    CV_CheckEQ(outputs_[2].total(), n, "unexpected face network outputs");
    const float* loc = outputs_[0].ptr<float>();
    const float* conf = outputs_[1].ptr<float>();
    const float* iou = outputs_[2].ptr<float>();

    // A negative product gives NaN, which the negated comparison in the loop below rejects as
    // well.
    auto scoreOf = [&](size_t i) { return std::sqrt(conf[i * 2 + 1] * std::clamp(iou[i], 0.0f, 1.0f)); };
    auto boxOf = [&](size_t i) {
        const cv::Rect2f& p = priors_[i];
        const float cx = (p.x + loc[i * 14 + 0] * centreVariance * p.width) * inputSide;
        const float cy = (p.y + loc[i * 14 + 1] * centreVariance * p.height) * inputSide;
        const float w = p.width * std::exp(loc[i * 14 + 2] * centreVariance) * inputSide;
        const float h = p.height * std::exp(loc[i * 14 + 3] * sizeVariance) * inputSide;
        return cv::Rect2f(cx - w / 2, cy - h / 2, w, h);
    };

    // Only priors above the threshold can survive the suppression, so only they are decoded;
    // the boxes are truncated to whole pixels for it as the detector class does.
    candidates_.clear();
    boxes_.clear();
    scores_.clear();
    for (size_t i = 0; i < n; ++i) {
        const float score = scoreOf(i);
        if (!(score > config_.scoreThreshold)) continue;
        const cv::Rect2f b = boxOf(i);
        candidates_.push_back(int(i));
        boxes_.emplace_back(int(b.x), int(b.y), int(b.width), int(b.height));
        scores_.push_back(score);
    }
    // Cleared here because the suppression is skipped without candidates, and the last call's
    // indices would otherwise remain.
    kept_.clear();
    if (!candidates_.empty())
        cv::dnn::NMSBoxes(boxes_, scores_, config_.scoreThreshold, config_.nmsThreshold, kept_, 1.0f, config_.topK);

    std::vector<Face> faces;
    faces.reserve(kept_.size());
    for (int k : kept_) {
        // The suppression answers with positions in the candidate list, which lead back to the
        // prior.
        const size_t i = size_t(candidates_[size_t(k)]);
        const cv::Rect2f& p = priors_[i];
        Face face;
        // Decoded again because the list given to the suppression holds whole pixels only.
        face.box = boxOf(i);
        for (size_t j = 0; j < face.landmarks.size(); ++j) {
            face.landmarks[j] = {(p.x + loc[i * 14 + 4 + 2 * j] * centreVariance * p.width) * inputSide,
                                 (p.y + loc[i * 14 + 5 + 2 * j] * centreVariance * p.height) * inputSide};
        }
        face.score = scores_[size_t(k)];
        faces.push_back(face);
    }
    return faces;
}

}  // namespace varn
