// The face of perception towards the rest of the application. Owns the vision engine, takes
// the camera frames, and hands every VisionResult on twice: at once, on the vision queue, to a
// forward handler (the operator model feeds the control engine from it), and at most one hop at
// a time to the main thread, where it publishes the candidates, locked box, observation,
// confidence, status text and events as observable properties. Observers hear only of changes; a
// change counter (`version`) tells views that an accepted change must be pushed onward.
//
// Threads: construction, the published properties, observers and `setAutoSelectLargest` on the
// main thread (the queue given at construction); `submitFrame` on the camera's delivery thread;
// result handling on "vision.tracker". Only the lock cells cross threads. Release it on the main
// thread: the release waits for the engine's work to end.
#pragma once

#include "Varn/vision/VisionEngine.hpp"
#include "core/base/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace varn {

// The result waiting for the main thread, and whether a publication task is under way.
class LatestResultBox {
public:
    // Replaces an unpublished result, keeping its events ahead of the new result's; true when no
    // task was in flight and one must be started.
    bool offer(VisionResult result);
    // The pending result, or nothing; then the task is over (`inFlight` false).
    std::optional<VisionResult> takeOrFinish();
    bool inFlight() const;

private:
    mutable std::mutex mutex_;
    std::optional<VisionResult> pending_;
    bool dispatchInFlight_ = false;
};

class VisionSubjectTracker : public std::enable_shared_from_this<VisionSubjectTracker> {
public:
    static constexpr const char* reidGateDefaultsKey = "perception.reidGateEnabled";

    enum class Property { candidates, lockedBox, observation, trackingConfidence, identityState, autoSelectLargest, events };
    using Observer = std::function<void(Property)>;
    // Builds the engine's parts around the hot-path tracker for the saved choice.
    using EngineParts = std::function<VisionEngine::Parts(HotPathChoice)>;

    static std::shared_ptr<VisionSubjectTracker> create(TaskQueue& mainQueue, const UserDefaults& defaults,
                                                        EngineParts engineParts);
    // The standard engine parts with models from `models`.
    static EngineParts standardEngineParts(const ModelSearchPath& models);
    // Stops the engine and waits for the frame it is processing; its queue thread is joined.
    ~VisionSubjectTracker();

    // Camera delivery thread.
    void submitFrame(const CameraFrame& frame) { engine_->submitFrame(frame); }
    // Installed once by the operator model; a later install replaces it. Runs on "vision.tracker".
    void setForwardHandler(VisionEngine::ResultHandler handler) { resultForwardBox_.set(std::move(handler)); }

    VisionEngine& engine() { return *engine_; }
    // The engine's model problem ("person model missing: ..."), empty when none; fixed once
    // created, for the operator's event log. Any thread.
    const std::string& modelProblem() const { return engine_->modelProblem(); }

    // Main thread.
    const std::vector<DetectedPerson>& candidates() const { return candidates_; }
    const std::optional<NormalizedRect>& lockedBox() const { return lockedBox_; }
    const SubjectObservation& observation() const { return observation_; }
    float trackingConfidence() const { return trackingConfidence_; }
    const std::optional<std::string>& identityState() const { return identityState_; }
    // The events of the latest publication that carried any (none lost to coalescing);
    // observers hear `events` once per such publication.
    const std::vector<VisionEvent>& events() const { return events_; }
    bool autoSelectLargest() const { return autoSelectLargest_; }
    void setAutoSelectLargest(bool enabled);
    uint64_t version() const { return version_; }
    int addObserver(Observer observer);
    void removeObserver(int id);

    LatestResultBox& resultSlot() { return resultSlot_; }

    // The engine's result handler ("vision.tracker"): forwards the result and offers it to the
    // main thread, posting the publication when none is under way.
    void handleResult(const VisionResult& result);

private:
    VisionSubjectTracker(TaskQueue& mainQueue, std::shared_ptr<VisionEngine> engine);
    void publishPending();
    void changed(Property property);

    TaskQueue& mainQueue_;
    std::vector<DetectedPerson> candidates_;
    std::optional<NormalizedRect> lockedBox_;
    SubjectObservation observation_ = SubjectObservation::centered();
    float trackingConfidence_ = 0;
    std::optional<std::string> identityState_;
    std::vector<VisionEvent> events_;
    bool autoSelectLargest_ = false;
    std::shared_ptr<VisionEngine> engine_;
    LatestResultBox resultSlot_;
    HandlerCell<const VisionResult&> resultForwardBox_;

    uint64_t version_ = 0;
    int nextObserverId_ = 1;
    std::map<int, Observer> observers_;
};

}  // namespace varn
