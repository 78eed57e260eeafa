// A source of appearance embeddings: a person's box in a frame becomes a unit-length vector
// that the re-identification template compares. Boxes are in rectangle space (normalised,
// origin lower left, y up); frames are BGR images. Used on the vision engine's queue only.
#pragma once

#include "Varn/vision/BackgroundModelLoad.hpp"
#include "core/perception/NormalizedRect.hpp"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace varn {

class ReIDEmbeddingProvider {
public:
    virtual ~ReIDEmbeddingProvider() = default;

    virtual std::string name() const = 0;
    // The unit-length embedding of `box`, or nothing (also while the model is still loading).
    virtual std::optional<std::vector<float>> embedding(const cv::Mat& frame, const NormalizedRect& box) = 0;
    // Whether the model is loaded, still loading, or failed to load (then it never answers).
    virtual ModelLoadStatus modelStatus() const = 0;
};

}  // namespace varn
