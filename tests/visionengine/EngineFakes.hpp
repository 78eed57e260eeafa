// Scripted stand-ins for the vision engine's parts: people per detection pass, a hot-path
// tracker that follows (or refuses) as told, and an embedding provider answering from a table.
#pragma once

#include "Varn/vision/FrameImage.hpp"
#include "Varn/vision/VisionEngine.hpp"
#include "core/base/ManualTaskQueue.hpp"

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <vector>

namespace varn::testing {

struct Script {
    std::vector<DetectedPerson> people;
    std::vector<HeadCandidate> heads;
    std::vector<int> detectionFrames;  // frame numbers (1-based, counted by the fake) that ran detection
    std::vector<DetectedPerson> around;  // what a closer look around a point finds
    std::vector<NormalizedPoint> closerLooks;  // the points looked at closer
    int framesSeen = 0;
    int headCalls = 0;
    std::vector<int> headFrames;  // frame numbers, as detectionFrames, that ran the head step
    size_t headPeople = 0;  // people handed to the last pose step

    bool acceptStart = true;
    bool reanchors = true;
    std::vector<NormalizedRect> starts;
    std::optional<TrackedBox> trackAnswer;  // when unset, the tracker reports its box unchanged
    bool loseOnTrack = false;
    int resets = 0;

    std::map<double, std::vector<float>> embeddingByX;  // box midX (rounded to 0.01) -> embedding
    ModelLoadStatus providerStatus = ModelLoadStatus::loaded;
    int providersMade = 0;
    int embeddingCalls = 0;
    std::string modelProblem;  // what the analyzer reports about its models
};

class ScriptedAnalyzer final : public FrameAnalyzer {
public:
    explicit ScriptedAnalyzer(Script& s) : s_(s) {}
    std::vector<DetectedPerson> detectPeople(const cv::Mat&) override
    {
        s_.detectionFrames.push_back(s_.framesSeen);
        return s_.people;
    }
    std::vector<DetectedPerson> detectPeopleAround(const cv::Mat&, double x, double y) override
    {
        s_.closerLooks.push_back({x, y});
        return s_.around;
    }
    std::vector<HeadCandidate> headCandidates(const vision::FrameView&, const std::vector<DetectedPerson>& people) override
    {
        ++s_.headCalls;
        s_.headFrames.push_back(s_.framesSeen);
        s_.headPeople = people.size();
        return s_.heads;
    }
    std::string modelProblem() const override { return s_.modelProblem; }

private:
    Script& s_;
};

class FakeHotPath final : public HotPathTracker {
public:
    explicit FakeHotPath(Script& s, std::string name = "vision-track-object") : s_(s), name_(std::move(name)) {}
    std::string name() const override { return name_; }
    bool start(const vision::FrameView&, const NormalizedRect& box) override
    {
        s_.starts.push_back(box);
        if (!s_.acceptStart) return false;
        tracking_ = true;
        box_ = box;
        return true;
    }
    std::optional<TrackedBox> track(const vision::FrameView&, double) override
    {
        if (s_.loseOnTrack) {
            tracking_ = false;
            return std::nullopt;
        }
        if (s_.trackAnswer) {
            box_ = s_.trackAnswer->box;
            return s_.trackAnswer;
        }
        return TrackedBox{box_, 0.9f};
    }
    bool reanchorsOnDetections() const override { return s_.reanchors; }
    bool isTracking() const override { return tracking_; }
    std::optional<NormalizedRect> currentBox() const override
    {
        return tracking_ ? std::optional<NormalizedRect>(box_) : std::nullopt;
    }
    void reset() override
    {
        ++s_.resets;
        tracking_ = false;
    }

private:
    Script& s_;
    std::string name_;
    bool tracking_ = false;
    NormalizedRect box_;
};

class TableProvider final : public ReIDEmbeddingProvider {
public:
    explicit TableProvider(Script& s) : s_(s) {}
    std::string name() const override { return "table"; }
    std::optional<std::vector<float>> embedding(const cv::Mat&, const NormalizedRect& box) override
    {
        ++s_.embeddingCalls;
        if (s_.providerStatus != ModelLoadStatus::loaded) return std::nullopt;
        const auto it = s_.embeddingByX.find(std::round(box.midX() * 100) / 100);
        if (it == s_.embeddingByX.end()) return std::nullopt;
        return it->second;
    }
    ModelLoadStatus modelStatus() const override { return s_.providerStatus; }

private:
    Script& s_;
};

// An engine on a manual queue with scripted parts and a settable host clock; results collected.
struct EngineRig {
    Script script;
    std::shared_ptr<ManualTaskQueue> queue = std::make_shared<ManualTaskQueue>();
    double hostNow = 100;
    std::shared_ptr<VisionEngine> engine;
    std::vector<VisionResult> results;
    cv::Mat picture;  // the frames' content; black when empty

    explicit EngineRig(std::string modelProblem = {})
    {
        script.modelProblem = std::move(modelProblem);
        VisionEngine::Parts parts;
        parts.hotPath = std::make_unique<FakeHotPath>(script);
        parts.analyzer = std::make_unique<ScriptedAnalyzer>(script);
        parts.makeHotPathTracker = [this](HotPathChoice c) -> std::unique_ptr<HotPathTracker> {
            return std::make_unique<FakeHotPath>(script, rawValue(c));
        };
        parts.makeReIDProvider = [this]() -> std::unique_ptr<ReIDEmbeddingProvider> {
            ++script.providersMade;
            return std::make_unique<TableProvider>(script);
        };
        parts.queue = queue;
        parts.hostTime = [this] { return hostNow; };
        engine = VisionEngine::create(std::move(parts));
        engine->setResultHandler([this](const VisionResult& r) { results.push_back(r); });
    }

    static CameraFrame frameAt(double t)
    {
        static const cv::Mat black = cv::Mat::zeros(48, 64, CV_8UC3);
        return vision::frameFromImage(black, t, t);
    }

    // Offers one frame at time t and runs the queue; the frame count is the fake's own.
    const VisionResult& feed(double t)
    {
        ++script.framesSeen;
        engine->submitFrame(picture.empty() ? frameAt(t) : vision::frameFromImage(picture, t, t));
        queue->runUntilIdle();
        return results.back();
    }
};

inline DetectedPerson person(double x, double y, double w, double h, float confidence = 0.9f)
{
    DetectedPerson p;
    p.boundingBox = {x, y, w, h};
    p.confidence = confidence;
    return p;
}

}  // namespace varn::testing
