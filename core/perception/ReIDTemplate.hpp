// The locked subject's appearance memory: a small gallery of the most recent unit-length
// embeddings (robust to pose changes) and an anchor, a slow moving average of all accepted
// ones (robust to single bad crops). A probe's similarity is its best cosine to any stored
// view. The vision engine builds a fresh template on every lock and reset, teaches it while the
// identity is certain and compares detected people with it. A plain value; used on the vision
// engine's queue only.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varn {

struct ReIDTemplateConfig {
    int galleryCapacity = 0;
    double anchorAlpha = 0;
    double acceptThreshold = 0;
    double acceptMargin = 0;
    double updateMinConfidence = 0;
    double updateMaxOverlap = 0;

    // The vision engine's values: 5, 0.1, 0.5, 0.1, 0.6, 0.1.
    static ReIDTemplateConfig visionEngine();

    nlohmann::ordered_json toJson() const;
    // Every key required; a missing or mistyped key fails the read.
    static std::optional<ReIDTemplateConfig> fromJson(const nlohmann::json& json, std::string* error = nullptr);

    friend bool operator==(const ReIDTemplateConfig&, const ReIDTemplateConfig&) = default;
};

class ReIDTemplate {
public:
    struct UpdateContext {
        bool isTracking = false;
        double blendedConfidence = 0;
        double maxOverlapWithOtherDetections = 0;

        friend bool operator==(const UpdateContext&, const UpdateContext&) = default;
    };

    explicit ReIDTemplate(ReIDTemplateConfig config) : config_(config) {}

    bool isEmpty() const { return gallery_.empty() && !anchor_; }
    int galleryCount() const { return int(gallery_.size()); }
    // Best cosine similarity of the probe to the gallery and the anchor; 0 when no comparison is possible.
    double similarity(const std::vector<float>& embedding) const;
    // Learns one embedding of the subject; true when the template changed.
    bool update(const std::vector<float>& embedding, const UpdateContext& context);

    // Whether candidate `index` is a confident match: at least the threshold and leading every
    // other candidate by at least the margin.
    bool accepts(const std::map<int, double>& similarities, int index) const
    {
        return accepts(similarities, index, config_.acceptThreshold, config_.acceptMargin);
    }
    static bool accepts(const std::map<int, double>& similarities, int index, double threshold, double margin);
    // The similarities of the candidates that are confident matches, 0 for the others. A candidate
    // compared alone is no confident match: the lead over somebody else is what tells the subject
    // apart, and a lone stranger can score above the threshold.
    static std::map<int, double> confidentMatches(const std::map<int, double>& similarities, double threshold,
                                                  double margin);

    // Unit length, or nothing for an empty, non-finite or all-zero vector.
    static std::optional<std::vector<float>> normalized(const std::vector<float>& v);

    const ReIDTemplateConfig& config() const { return config_; }
    const std::vector<std::vector<float>>& gallery() const { return gallery_; }
    const std::optional<std::vector<float>>& anchor() const { return anchor_; }
    std::optional<int> dimension() const { return dimension_; }

    friend bool operator==(const ReIDTemplate&, const ReIDTemplate&) = default;

private:
    ReIDTemplateConfig config_;
    std::vector<std::vector<float>> gallery_;
    std::optional<std::vector<float>> anchor_;
    std::optional<int> dimension_;
};

}  // namespace varn
