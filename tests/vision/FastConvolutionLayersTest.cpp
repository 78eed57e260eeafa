#include "Varn/vision/FastConvolutionLayers.hpp"
#include "VtestFixture.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

namespace varn {
namespace {

// Runs `build()`'s network with OpenCV's own convolution and with ours installed, on `blob`,
// then `other` (a new shape sets the network up again), then `blob` again: the outputs of all
// three runs, one after the other.
struct Outputs {
    std::vector<cv::Mat> stock, fast;
    std::vector<std::string> layerTypes;  // of the network built with ours
};

Outputs runBoth(const std::function<cv::dnn::Net()>& build, const cv::Mat& blob, const cv::Mat& other)
{
    Outputs o;
    auto run = [&](std::vector<cv::Mat>& all, bool keepTypes) {
        cv::dnn::Net net = build();
        for (const cv::Mat* input : {&blob, &other, &blob}) {
            std::vector<cv::Mat> out;
            net.setInput(*input);
            net.forward(out, net.getUnconnectedOutLayersNames());
            for (const auto& m : out) all.push_back(m.clone());
        }
        if (keepTypes) {
            for (const auto& name : net.getLayerNames()) o.layerTypes.push_back(net.getLayer(name)->type);
        }
    };
    vision::uninstallFastConvolutionLayers();
    run(o.stock, false);
    vision::installFastConvolutionLayers();
    run(o.fast, true);
    return o;
}

double largestDifference(const Outputs& o)
{
    EXPECT_EQ(o.stock.size(), o.fast.size());
    double worst = 0;
    for (size_t i = 0; i < o.stock.size() && i < o.fast.size(); ++i) {
        EXPECT_EQ(o.stock[i].size, o.fast[i].size);
        if (o.stock[i].size == o.fast[i].size) worst = std::max(worst, cv::norm(o.stock[i], o.fast[i], cv::NORM_INF));
    }
    return worst;
}

int countOf(const std::vector<std::string>& types, const std::string& type)
{
    return int(std::count(types.begin(), types.end(), type));
}

TEST(FastConvolutionLayersTest, ThePersonNetworkGivesWhatItGaveWithOpenCVsLayer)
{
    cv::setNumThreads(2);
    const auto cfg = test::repositoryModels().find("Person/yolo-fastest-1.1_body.cfg");
    const auto weights = test::repositoryModels().find("Person/yolo-fastest-1.1_body.weights");
    ASSERT_TRUE(cfg && weights);
    const cv::Mat frame = testing::loadFrames(1, 1).at(0);
    const cv::Mat blob = cv::dnn::blobFromImage(frame, 1 / 255.0, {544, 416}, cv::Scalar(), true, false);
    const cv::Mat other = cv::dnn::blobFromImage(frame, 1 / 255.0, {640, 352}, cv::Scalar(), true, false);
    const Outputs o =
        runBoth([&] { return cv::dnn::readNetFromDarknet(cfg->string(), weights->string()); }, blob, other);
    EXPECT_EQ(countOf(o.layerTypes, "VarnDepthwiseConvolution5x5"), 4);
    if (vision::narrowPointwiseAvailable()) EXPECT_GE(countOf(o.layerTypes, "VarnNarrowPointwiseConvolution"), 5);
    else EXPECT_EQ(countOf(o.layerTypes, "VarnNarrowPointwiseConvolution"), 0);
    EXPECT_LT(largestDifference(o), 1e-4);
}

// The ONNX importer writes kernels, strides and padding as per-axis lists and a bias without
// "bias_term"; the tracker's template network (nine 5x5 depthwise convolutions) takes both.
TEST(FastConvolutionLayersTest, TheTrackerTemplateNetworkGivesWhatItGaveWithOpenCVsLayer)
{
    cv::setNumThreads(2);
    const auto model = test::repositoryModels().find("FEAR/FEARTrackerInit.onnx");
    ASSERT_TRUE(model);
    const cv::Mat frame = testing::loadFrames(1, 1).at(0);
    const cv::Mat blob = cv::dnn::blobFromImage(frame(cv::Rect(480, 140, 70, 110)), 1.0, {128, 128}, cv::Scalar(), true);
    const cv::Mat other = cv::dnn::blobFromImage(frame, 1.0, {96, 80}, cv::Scalar(), true);
    const Outputs o = runBoth([&] { return cv::dnn::readNetFromONNX(model->string()); }, blob, other);
    EXPECT_EQ(countOf(o.layerTypes, "VarnDepthwiseConvolution5x5"), 9);
    EXPECT_GT(cv::norm(o.fast.at(0), cv::NORM_INF), 1.0);
    EXPECT_LT(largestDifference(o), 1e-4);
}

// A small Darknet network: a plain convolution, a 1x1 one with a bias and a leaky activation
// (on 391 pixels, not a whole number of vector blocks), then 5x5 depthwise ones with a bias, with
// batch normalisation and a leaky activation, and with stride 2 (left to OpenCV), on random
// weights.
cv::dnn::Net smallNetwork()
{
    const std::string cfg = R"([net]
width=23
height=17
channels=3

[convolutional]
filters=6
size=3
stride=1
pad=1
activation=leaky

[convolutional]
filters=6
size=1
stride=1
pad=0
activation=leaky

[convolutional]
groups=6
filters=6
size=5
stride=1
pad=1
activation=linear

[convolutional]
batch_normalize=1
groups=6
filters=6
size=5
stride=1
pad=1
activation=leaky

[convolutional]
groups=6
filters=6
size=5
stride=2
pad=1
activation=linear
)";
    cv::RNG rng(7);
    std::string weights;
    auto put = [&](const void* p, size_t n) { weights.append(static_cast<const char*>(p), n); };
    const int32_t version[3] = {0, 2, 0};
    const uint64_t seen = 0;
    put(version, sizeof version);
    put(&seen, sizeof seen);
    auto values = [&](int n, float lo, float hi) {
        for (int i = 0; i < n; ++i) {
            const float v = rng.uniform(lo, hi);
            put(&v, sizeof v);
        }
    };
    values(6, -1, 1);          // biases
    values(6 * 3 * 9, -1, 1);  // weights
    values(6, -1, 1);
    values(6 * 6, -1, 1);
    values(6, -1, 1);
    values(6 * 25, -1, 1);
    values(6, -1, 1);  // biases (the normalisation's shift), scales, means, variances
    values(6, 0.5, 2);
    values(6, -1, 1);
    values(6, 0.5, 2);
    values(6 * 25, -1, 1);
    values(6, -1, 1);
    values(6 * 25, -1, 1);
    return cv::dnn::readNetFromDarknet(cfg.data(), cfg.size(), weights.data(), weights.size());
}

TEST(FastConvolutionLayersTest, BiasNormalisationActivationAndBordersMatchOpenCVsLayer)
{
    cv::Mat image(17, 23, CV_8UC3);
    cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0, 255);
    const cv::Mat blob = cv::dnn::blobFromImage(image, 1 / 255.0);
    const cv::Mat other = cv::dnn::blobFromImage(image, 1 / 255.0, {31, 9});
    const Outputs o = runBoth(smallNetwork, blob, other);
    EXPECT_EQ(countOf(o.layerTypes, "VarnDepthwiseConvolution5x5"), 2);  // not the strided one
    EXPECT_EQ(countOf(o.layerTypes, "VarnNarrowPointwiseConvolution"), vision::narrowPointwiseAvailable() ? 1 : 0);
    EXPECT_GT(cv::norm(o.fast.at(0), cv::NORM_INF), 0.1);
    EXPECT_LT(largestDifference(o), 1e-4);
}

}  // namespace
}  // namespace varn
