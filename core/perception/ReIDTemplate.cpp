/*
 * Turns embedding vectors into unit length, remembers a few of them and scores new ones against
 * that memory. Learning and comparing both go through the same normalisation, so a plain dot
 * product is the cosine. The first embedding learnt fixes the length that later ones must have.
 * Scoring and deciding are separate: the matching functions take a map of scores by candidate
 * index and read no stored embedding.
 */
#include "core/perception/ReIDTemplate.hpp"

#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

ReIDTemplateConfig ReIDTemplateConfig::visionEngine()
{
    // Positional: the values follow the declaration order of the fields, so reordering the doubles
    // there would silently reassign them.
    return {5, 0.1, 0.5, 0.1, 0.6, 0.1};
}

nlohmann::ordered_json ReIDTemplateConfig::toJson() const
{
    // The keys must stay the ones `fromJson` requires, or a written configuration could not be
    // read back.
    nlohmann::ordered_json j;
    j["galleryCapacity"] = galleryCapacity;
    j["anchorAlpha"] = anchorAlpha;
    j["acceptThreshold"] = acceptThreshold;
    j["acceptMargin"] = acceptMargin;
    j["updateMinConfidence"] = updateMinConfidence;
    j["updateMaxOverlap"] = updateMaxOverlap;
    return j;
}

std::optional<ReIDTemplateConfig> ReIDTemplateConfig::fromJson(const nlohmann::json& j, std::string* error)
{
    if (!j.is_object()) {
        if (error) *error = "a re-identification configuration must be a JSON object";
        return std::nullopt;
    }
    ReIDTemplateConfig c;
    json::ObjectReader r(j);
    r.required("galleryCapacity", c.galleryCapacity)
        .required("anchorAlpha", c.anchorAlpha)
        .required("acceptThreshold", c.acceptThreshold)
        .required("acceptMargin", c.acceptMargin)
        .required("updateMinConfidence", c.updateMinConfidence)
        .required("updateMaxOverlap", c.updateMaxOverlap);
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return c;
}

std::optional<std::vector<float>> ReIDTemplate::normalized(const std::vector<float>& v)
{
    if (v.empty()) return std::nullopt;
    double sum = 0;
    for (float x : v) {
        if (!std::isfinite(x)) return std::nullopt;
        // Summed in double, where the square of even the largest float does not overflow. {3, 4}
        // gives 25, a scale of 0.2 and the result {0.6, 0.8}.
        sum += double(x) * double(x);
    }
    if (!(sum > 0) || !std::isfinite(sum)) return std::nullopt;
    const double scale = 1.0 / std::sqrt(sum);
    std::vector<float> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = float(double(v[i]) * scale);
    return out;
}

namespace {

double dot(const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min(a.size(), b.size());
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(a[i]) * double(b[i]);
    return s;
}

}  // namespace

double ReIDTemplate::similarity(const std::vector<float>& embedding) const
{
    if (isEmpty() || !dimension_ || int(embedding.size()) != *dimension_) return 0;
    const auto probe = normalized(embedding);
    if (!probe) return 0;
    // Starting below any cosine keeps a negative best, such as -0.3, from being raised to 0.
    double best = -std::numeric_limits<double>::infinity();
    for (const auto& g : gallery_) best = std::max(best, dot(g, *probe));
    if (anchor_) best = std::max(best, dot(*anchor_, *probe));
    return std::isfinite(best) ? best : 0;
}

bool ReIDTemplate::update(const std::vector<float>& embedding, const UpdateContext& context)
{
    // Written as negated comparisons so that a NaN confidence or overlap refuses the update too.
    if (!context.isTracking || !(context.blendedConfidence >= config_.updateMinConfidence) ||
        !(context.maxOverlapWithOtherDetections < config_.updateMaxOverlap))
        return false;
    const auto unit = normalized(embedding);
    if (!unit) return false;
    // The last check before the first write: a refused embedding leaves the template untouched.
    if (dimension_ && *dimension_ != int(unit->size())) return false;
    dimension_ = int(unit->size());

    gallery_.push_back(*unit);
    // At least 1, so the embedding just added survives the trimming, which drops the oldest from
    // the front.
    const size_t capacity = size_t(std::max(1, config_.galleryCapacity));
    while (gallery_.size() > capacity) gallery_.erase(gallery_.begin());

    if (!anchor_) {
        anchor_ = *unit;
    } else {
        const double alpha = std::clamp(config_.anchorAlpha, 0.0, 1.0);
        std::vector<float> mixed(anchor_->size());
        for (size_t i = 0; i < mixed.size(); ++i) {
            const double u = i < unit->size() ? double((*unit)[i]) : 0.0;
            mixed[i] = float(alpha * u + (1 - alpha) * double((*anchor_)[i]));
        }
        // A mix of two unit vectors is usually shorter than 1, so it is scaled back. Opposite
        // vectors at an alpha of 0.5 cancel to zero; the new embedding then becomes the anchor.
        auto n = normalized(mixed);
        anchor_ = n ? *n : *unit;
    }
    return true;
}

bool ReIDTemplate::accepts(const std::map<int, double>& similarities, int index, double threshold, double margin)
{
    const auto it = similarities.find(index);
    if (it == similarities.end()) return false;
    const double s = it->second;
    if (s < threshold) return false;
    std::optional<double> bestOther;
    // The runner-up counts even below the threshold: with threshold 0.5 and margin 0.1, 0.55
    // against 0.48 is refused.
    for (const auto& [k, v] : similarities)
        if (k != index && (!bestOther || v > *bestOther)) bestOther = v;
    if (!bestOther) return true;
    return s - *bestOther >= margin;
}

std::map<int, double> ReIDTemplate::confidentMatches(const std::map<int, double>& similarities, double threshold,
                                                     double margin)
{
    std::map<int, double> out;
    // Every candidate keeps its key. With a positive margin at most one score stays non-zero,
    // since two cannot lead each other.
    for (const auto& [k, s] : similarities)
        out[k] = similarities.size() > 1 && accepts(similarities, k, threshold, margin) ? s : 0.0;
    return out;
}

}  // namespace varn
