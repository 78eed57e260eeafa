// The experimental model-based hot-path tracker ("fear"): when tracking starts, the template
// network ("FEAR/FEARTrackerInit.onnx" on the model search path) turns a 128 x 128 crop around
// the subject into a feature tensor; on every later frame the search network
// ("FEAR/FEARTracker.onnx") compares a 256 x 256 crop around the last accepted box with it and
// answers with a score map "cls" and box-distance maps "bbox". The best-scoring cell becomes the
// box, accepted when its confidence reaches `lostConfidenceThreshold`.
//
// Model contract: inputs "image" (1 x 3 x S x S float, RGB pixel values 0...255; S = 128 for the
// template network, 256 for the search network; the networks normalise them themselves) and,
// for the search network, "template_features" (the template network's output "features", passed
// on unchanged). Outputs "cls" (at least four dimensions; its last two, R rows by C columns, span
// the grid of cells, one logit per cell) and "bbox" (four planes of R x C distances from the
// cell's position to the box's left, top, right and bottom edges, in search-crop pixels). Cells
// lie 16 pixels apart, row-major (cell i is column i mod C, row i div C). The shipped networks
// are the FEAR-XS tracker converted by tools/fear_models.
//
// It stays experimental: on the annotated test video it holds a person over 20 frames more often
// than the default point tracker (0.81 against 0.72), but in the crossing runs the crossing
// person takes its lock more often (36 lock thefts against 28; 11 runs swap silently and clearly
// against 8), its confidence stays near 1 when it has drifted, and it costs about 30 ms a frame
// at 720p on two cores against about 1 ms.
//
// Both networks load in the background as soon as the tracker exists. `start` waits for that
// load to end (it takes a few tens of milliseconds, once per tracker), so a tap right after the
// choice is made still locks; `track` never waits, since only a started tracker tracks. Runs on
// the vision engine's queue.
#pragma once

#include "Varn/vision/BackgroundModelLoad.hpp"
#include "Varn/vision/HotPathTracker.hpp"
#include "Varn/vision/ModelSearchPath.hpp"

#include <opencv2/dnn.hpp>

#include <memory>
#include <vector>

namespace varn {

class FEARHotPathTracker final : public HotPathTracker {
public:
    static constexpr const char* trackerName = "fear";
    static constexpr const char* initModelPath = "FEAR/FEARTrackerInit.onnx";
    static constexpr const char* trackModelPath = "FEAR/FEARTracker.onnx";
    static constexpr int templateSide = 128;
    static constexpr int searchSide = 256;
    static constexpr double cellStride = 16;

    struct Models {
        cv::dnn::Net initModel;
        cv::dnn::Net trackModel;
    };

    // A decoded box in search-crop pixels (top-left origin) and its confidence.
    struct Peak {
        cv::Rect2d box;
        float confidence = 0;
    };

    FEARHotPathTracker(const ModelSearchPath& models, float lostConfidenceThreshold = 0.7f);

    std::string name() const override { return trackerName; }
    bool start(const vision::FrameView& frame, const NormalizedRect& box) override;
    std::optional<TrackedBox> track(const vision::FrameView& frame, double frameTime) override;
    bool reanchorsOnDetections() const override { return false; }
    bool isTracking() const override { return !templateFeatures_.empty(); }
    std::optional<NormalizedRect> currentBox() const override;
    void reset() override;

    ModelLoadStatus modelStatus() const { return load_->status(); }
    ModelLoadStatus waitUntilLoaded() { return load_->wait(); }
    float lostConfidenceThreshold() const { return lostConfidenceThreshold_; }

    // Decodes the best cell of "cls" with its "bbox" distances; nothing when a shape has three
    // dimensions or fewer, the grid is empty or an array is too short.
    static std::optional<Peak> decodeOutputs(const std::vector<int>& clsShape, const float* cls, size_t clsCount,
                                             const std::vector<int>& bboxShape, const float* bbox, size_t bboxCount);

    // Crops the window around `boxPx` (frame pixels, top-left origin), enlarged by `context`
    // times its size on each side, stretched onto `side` x `side` BGR; outside the frame
    // `padding`. Only the part of the frame inside the window is converted to colour. The
    // window in frame pixels, or nothing when the box or its visible part is empty.
    static std::optional<cv::Rect2d> cropSquare(const vision::FrameView& frame, int side, const cv::Rect2d& boxPx,
                                                double context, const cv::Scalar& padding, cv::Mat& out);

private:
    bool startOn(const vision::FrameView& frame, const NormalizedRect& box);
    std::optional<std::pair<NormalizedRect, float>> predictBox(const vision::FrameView& frame);
    static cv::Mat blobOf(const cv::Mat& bgrSquare);

    float lostConfidenceThreshold_;
    std::unique_ptr<BackgroundModelLoad<Models>> load_;
    cv::Mat templateCrop_;
    cv::Mat searchCrop_;
    cv::Mat templateFeatures_;
    std::optional<NormalizedRect> lastBox_;
    cv::Scalar paddingColor_{0, 0, 0};
};

}  // namespace varn
