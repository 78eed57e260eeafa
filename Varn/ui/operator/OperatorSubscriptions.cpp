/*
 * Pairs each registration with a closure in removers_ that undoes it; the destructor runs the
 * closures in registration order.
 */
#include "Varn/ui/operator/OperatorSubscriptions.hpp"

#include "Varn/calibration/CalibrationStore.hpp"

namespace varn::ui {

OperatorSubscriptions::~OperatorSubscriptions()
{
    for (auto& remove : removers_) remove();
}

void OperatorSubscriptions::onModel(std::function<void(OperatorModel::Property)> observer)
{
    const auto id = model_.addObserver(std::move(observer));
    // Capturing this relies on the class being non-copyable: the closure reaches model_ through
    // this very object.
    removers_.push_back([this, id] { model_.removeObserver(id); });
}

void OperatorSubscriptions::onCamera(std::function<void(CameraVideoSource::Property)> observer)
{
    CameraVideoSource* camera = model_.camera();
    // Without a camera the observer is dropped; a source that appears later is not picked up.
    if (!camera) return;
    const auto id = camera->addObserver(std::move(observer));
    // shared_from_this needs an object already owned by a shared_ptr; otherwise it throws.
    removers_.push_back([weak = std::weak_ptr<CameraVideoSource>(camera->shared_from_this()), id] {
        if (const auto camera = weak.lock()) camera->removeObserver(id);
    });
}

void OperatorSubscriptions::onTracker(std::function<void(VisionSubjectTracker::Property)> observer)
{
    VisionSubjectTracker* tracker = model_.tracker();
    if (!tracker) return;
    const int id = tracker->addObserver(std::move(observer));
    removers_.push_back([weak = std::weak_ptr<VisionSubjectTracker>(tracker->shared_from_this()), id] {
        if (const auto tracker = weak.lock()) tracker->removeObserver(id);
    });
}

void OperatorSubscriptions::onCalibration(std::function<void()> observer)
{
    CalibrationStore& store = model_.calibrationStore();
    const auto id = store.addObserver([observer = std::move(observer)](CalibrationStore::Property p) {
        // Other store properties are filtered out here, since the observer gets no argument to
        // tell them apart.
        if (p == CalibrationStore::Property::calibration) observer();
    });
    removers_.push_back([&store, id] { store.removeObserver(id); });
}

}  // namespace varn::ui
