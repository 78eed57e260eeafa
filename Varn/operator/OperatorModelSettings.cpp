// The operator model's persisted settings: the one-second debounce of the sliders and
// biases, the framing slots and the camera choice.
#include "Varn/operator/OperatorModel.hpp"

#include <algorithm>

namespace varn {

void OperatorModel::schedulePersist(const std::string& key, double value)
{
    // Overwriting the entry restarts its delay, so a dragged slider is written once, after it
    // rests: changes at 10.0 s and 10.4 s leave one write, due at 11.4 s.
    pendingPersistence_[key] = PendingPersist{value, now() + persistDelaySec};
    notify(Property::pendingPersistence);
}

void OperatorModel::flushDuePersistence()
{
    if (pendingPersistence_.empty()) return;
    const double t = now();
    // The iterator advances only in the else branch, because erase already returns the next entry.
    for (auto it = pendingPersistence_.begin(); it != pendingPersistence_.end();) {
        if (it->second.due <= t) {
            defaults_.setDouble(it->first, it->second.value);
            it = pendingPersistence_.erase(it);
            notify(Property::pendingPersistence);
        } else {
            ++it;
        }
    }
}

void OperatorModel::flushAllPersistence()
{
    if (pendingPersistence_.empty()) return;
    // Writes each waiting value whether due or not, so none is lost when there is no later flush.
    for (const auto& [key, entry] : pendingPersistence_) defaults_.setDouble(key, entry.value);
    pendingPersistence_.clear();
    notify(Property::pendingPersistence);
}

FramingSlots OperatorModel::loadFramingSlots() const
{
    // Missing and unreadable stored text both end in the same default of four slots.
    if (const auto stored = defaults_.value(Keys::framingSlots)) {
        if (auto slots = FramingSlots::fromJson(*stored)) return *slots;
    }
    return FramingSlots(4);
}

void OperatorModel::saveFramingSlots() { defaults_.setValue(Keys::framingSlots, framingSlots_.toJson()); }

void OperatorModel::selectCamera(const std::optional<std::string>& uniqueID)
{
    if (!live()) return;
    assign(selectedCameraID_, uniqueID, Property::selectedCameraID);
    camera_->engine().selectDevice(uniqueID);
    // No choice forgets both keys, so preferredCameraID finds nothing to match.
    if (!uniqueID) {
        defaults_.remove(Keys::cameraUniqueID);
        defaults_.remove(Keys::cameraLocalizedName);
        return;
    }
    defaults_.setString(Keys::cameraUniqueID, *uniqueID);
    const auto& devices = camera_->availableDevices();
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const CameraDeviceInfo& d) { return d.uniqueID == *uniqueID; });
    if (it != devices.end()) {
        defaults_.setString(Keys::cameraLocalizedName, it->localizedName);
        log(OperatorLogKind::camera, "Camera selected: " + it->localizedName);
    } else {
        // The device is not in the list, so its name is unknown. Keeping the previous camera's
        // name would let preferredCameraID fall back to the wrong device.
        defaults_.remove(Keys::cameraLocalizedName);
        log(OperatorLogKind::camera, "Camera selected: " + *uniqueID);
    }
}

std::optional<std::string> OperatorModel::preferredCameraID() const
{
    if (!camera_) return std::nullopt;
    const auto& devices = camera_->availableDevices();
    if (const auto id = defaults_.stringValue(Keys::cameraUniqueID)) {
        for (const auto& d : devices)
            if (d.uniqueID == *id) return *id;
    }
    // The name is the fallback when the stored ID matches no device; the first device of that name
    // wins, and its current ID is returned.
    if (const auto name = defaults_.stringValue(Keys::cameraLocalizedName)) {
        for (const auto& d : devices)
            if (d.localizedName == *name) return d.uniqueID;
    }
    return std::nullopt;
}

}  // namespace varn
