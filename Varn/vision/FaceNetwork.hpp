// The YuNet face network ("Face/yunet_320.onnx") run directly through cv::dnn for the body-pose
// step: one 320x320 BGR image in, the faces found in it out, each with its box, five landmarks
// and score. Decodes the network's outputs the way cv::FaceDetectorYN does (same priors, same
// score, same non-maximum suppression), but keeps its input blob and outputs from call to call
// and decodes only the priors above the score threshold, so a call allocates almost nothing
// (the detector class decodes every one of its 4385 priors into a growing matrix each time).
// The model's input size is fixed: it refuses any other. Not thread-safe; used on the vision
// engine's queue.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

namespace varn {

class FaceNetwork {
public:
    static constexpr int inputSide = 320;

    struct Face {
        cv::Rect2f box;                       // pixels of the input image
        std::array<cv::Point2f, 5> landmarks;  // right eye, left eye, nose tip, right and left mouth corner
        float score = 0;                       // not normalised: a clear face can score above 1
    };

    struct Config {
        float scoreThreshold = 0.6f;
        float nmsThreshold = 0.3f;
        int topK = 50;
    };

    // Throws cv::Exception when the model cannot be read.
    FaceNetwork(const std::filesystem::path& model, Config config);

    // The faces of a 320x320 BGR image, strongest first; another size throws cv::Exception.
    std::vector<Face> detect(const cv::Mat& image);

private:
    Config config_;
    cv::dnn::Net net_;
    std::vector<cv::Rect2f> priors_;
    std::vector<cv::String> outputNames_;
    cv::Mat pixels_;
    cv::Mat blob_;
    std::vector<cv::Mat> outputs_;
    std::vector<int> candidates_;
    std::vector<cv::Rect2i> boxes_;
    std::vector<float> scores_;
    std::vector<int> kept_;
};

}  // namespace varn
