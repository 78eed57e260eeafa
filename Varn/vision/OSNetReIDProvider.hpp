// Appearance embeddings from the OSNet x0.25 person re-identification network
// ("ReID/OSNet_x0_25.onnx" on the model search path), run through cv::dnn. The model loads in
// the background as soon as the provider exists; until it has loaded, `embedding` answers
// nothing rather than waiting, so the vision queue never stalls on it.
//
// Model contract (what this code feeds the network and reads back):
// - crop: the box in frame pixels, grown by 5% of its size on every side, clipped to the frame;
//   nothing when the clipped crop is narrower or lower than 2 pixels;
// - input: one crop at a time (a batch above 1 breaks OpenCV 4.6's importer on this model),
//   stretched without keeping the aspect to 128 x 256 (width x height), RGB, scaled to 0...1 and
//   normalised by the ImageNet mean (0.485, 0.456, 0.406) and deviation (0.229, 0.224, 0.225),
//   as a 1 x 3 x 256 x 128 float tensor (NCHW);
// - output: the network's single output, any length; scaled to unit length, or nothing when its
//   sum of squares is not finite and positive.
// Runs on the vision engine's queue; one provider must not be used from two threads at once.
#pragma once

#include "Varn/vision/ModelSearchPath.hpp"
#include "Varn/vision/ReIDEmbeddingProvider.hpp"

#include <opencv2/dnn.hpp>

#include <memory>

namespace varn {

class OSNetReIDProvider final : public ReIDEmbeddingProvider {
public:
    static constexpr const char* providerName = "osnet-x0.25";
    static constexpr const char* modelRelativePath = "ReID/OSNet_x0_25.onnx";
    static constexpr int inputWidth = 128;
    static constexpr int inputHeight = 256;

    explicit OSNetReIDProvider(const ModelSearchPath& models);

    std::string name() const override { return providerName; }
    std::optional<std::vector<float>> embedding(const cv::Mat& frame, const NormalizedRect& box) override;
    ModelLoadStatus modelStatus() const override { return load_->status(); }

    // Blocks until the load has ended (tools and tests).
    ModelLoadStatus waitUntilLoaded() { return load_->wait(); }
    std::string loadError() const { return load_->error(); }

    // The crop in pixels for `box` on a frame of `frameSize`: grown 5% per side and clipped;
    // nothing below 2 x 2 pixels or for a box without positive size.
    static std::optional<cv::Rect> cropRect(const NormalizedRect& box, cv::Size frameSize);
    // The network input for a BGR crop.
    static cv::Mat inputBlob(const cv::Mat& bgrCrop);
    // Unit length, or nothing.
    static std::optional<std::vector<float>> unitVector(const cv::Mat& output);

private:
    std::unique_ptr<BackgroundModelLoad<cv::dnn::Net>> load_;
};

}  // namespace varn
