#include "Varn/vision/VisionSubjectTracker.hpp"

namespace varn {

bool LatestResultBox::offer(VisionResult result)
{
    std::optional<VisionResult> replaced;  // released outside the lock
    std::lock_guard lock(mutex_);
    // A replaced result's events still reach the main thread, before the newer ones.
    if (pending_ && !pending_->events.empty())
        result.events.insert(result.events.begin(), pending_->events.begin(), pending_->events.end());
    replaced = std::exchange(pending_, std::move(result));
    if (dispatchInFlight_) return false;
    dispatchInFlight_ = true;
    return true;
}

std::optional<VisionResult> LatestResultBox::takeOrFinish()
{
    std::lock_guard lock(mutex_);
    if (!pending_) {
        dispatchInFlight_ = false;
        return std::nullopt;
    }
    return std::exchange(pending_, std::nullopt);
}

bool LatestResultBox::inFlight() const
{
    std::lock_guard lock(mutex_);
    return dispatchInFlight_;
}

VisionSubjectTracker::EngineParts VisionSubjectTracker::standardEngineParts(const ModelSearchPath& models)
{
    return [models](HotPathChoice choice) { return VisionEngine::standardParts(models, choice); };
}

std::shared_ptr<VisionSubjectTracker> VisionSubjectTracker::create(TaskQueue& mainQueue, const UserDefaults& defaults,
                                                                   EngineParts engineParts)
{
    auto engine = VisionEngine::create(engineParts(hotPathChoiceFromDefaults(defaults)));
    std::shared_ptr<VisionSubjectTracker> tracker(new VisionSubjectTracker(mainQueue, engine));
    engine->setReIDEnabled(defaults.boolValue(reidGateDefaultsKey, false));
    // Not a strong reference: the tracker must never end on the vision queue, where it could not
    // wait for the engine. Its destructor stops the engine first, so no call outlives it.
    VisionSubjectTracker* raw = tracker.get();
    engine->setResultHandler([raw](const VisionResult& result) { raw->handleResult(result); });
    return tracker;
}

VisionSubjectTracker::VisionSubjectTracker(TaskQueue& mainQueue, std::shared_ptr<VisionEngine> engine)
    : mainQueue_(mainQueue), engine_(std::move(engine))
{
}

VisionSubjectTracker::~VisionSubjectTracker()
{
    // A frame being processed finishes (and its result arrives) while every member still lives.
    engine_->shutdown();
    engine_->setResultHandler(nullptr);
}

void VisionSubjectTracker::handleResult(const VisionResult& result)
{
    resultForwardBox_.call(result);
    if (!resultSlot_.offer(result)) return;
    std::weak_ptr<VisionSubjectTracker> weak = weak_from_this();
    mainQueue_.post([weak] {
        if (auto self = weak.lock()) self->publishPending();
    });
}

void VisionSubjectTracker::publishPending()
{
    while (auto r = resultSlot_.takeOrFinish()) {
        // Lists compare by identifiers: moved boxes alone are no change.
        const bool sameCandidates = r->candidates == candidates_;
        candidates_ = std::move(r->candidates);
        if (!sameCandidates) changed(Property::candidates);

        const bool sameBox = r->lockedBox == lockedBox_;
        lockedBox_ = r->lockedBox;
        if (!sameBox) changed(Property::lockedBox);

        const bool sameConfidence = r->confidence == trackingConfidence_;  // NaN is never the same
        trackingConfidence_ = r->confidence;
        if (!sameConfidence) changed(Property::trackingConfidence);

        const bool sameObservation = r->observation == observation_;
        observation_ = r->observation;
        if (!sameObservation) changed(Property::observation);

        const bool sameState = r->identityState == identityState_;
        identityState_ = std::move(r->identityState);
        if (!sameState) changed(Property::identityState);

        if (!r->events.empty()) {
            events_ = std::move(r->events);
            changed(Property::events);
        }
    }
}

void VisionSubjectTracker::setAutoSelectLargest(bool enabled)
{
    const bool same = enabled == autoSelectLargest_;
    autoSelectLargest_ = enabled;
    if (!same) changed(Property::autoSelectLargest);
    engine_->setAutoSelect(enabled);
}

int VisionSubjectTracker::addObserver(Observer observer)
{
    const int id = nextObserverId_++;
    observers_[id] = std::move(observer);
    return id;
}

void VisionSubjectTracker::removeObserver(int id)
{
    observers_.erase(id);
}

void VisionSubjectTracker::changed(Property property)
{
    ++version_;
    // A copy, so an observer may add or remove observers while being notified.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers)
        if (observer) observer(property);
}

}  // namespace varn
