// The observable face of the camera for the operator window and the operator model. It
// owns one capture engine, takes the engine's published states on whatever thread they
// come from, and mirrors them on the main thread into the properties below. Commands go to
// the engine directly through `engine()`.
//
// Confined to the main thread: every property is read and written there, and observers are
// called there, once per property that actually changed.
#pragma once

#include "Varn/camera/CameraEngine.hpp"
#include "Varn/camera/CameraFrame.hpp"
#include "core/base/ObserverList.hpp"
#include "core/base/TaskQueue.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn {

class CameraVideoSource : public std::enable_shared_from_this<CameraVideoSource> {
public:
    enum class Property { authState, activeDeviceName, activeDeviceID, availableDevices, isRunning, frameSize };
    using Observer = std::function<void(Property)>;
    using ObserverId = uint64_t;

    // `mainQueue` is the main thread's queue; it must outlive the source.
    static std::shared_ptr<CameraVideoSource> create(TaskQueue& mainQueue, std::shared_ptr<CameraEngine> engine);
    // The source over the Video4Linux engine.
    static std::shared_ptr<CameraVideoSource> createDefault(TaskQueue& mainQueue);

    CameraAuthState authState() const { return authState_; }
    const std::optional<std::string>& activeDeviceName() const { return activeDeviceName_; }
    const std::optional<std::string>& activeDeviceID() const { return activeDeviceID_; }
    const std::vector<CameraDeviceInfo>& availableDevices() const { return availableDevices_; }
    bool isRunning() const { return isRunning_; }
    FrameSize frameSize() const { return frameSize_; }

    CameraEngine& engine() { return *engine_; }
    const std::shared_ptr<CameraEngine>& enginePtr() const { return engine_; }

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // Applies one published engine state (main thread). Public for the state handler.
    void apply(const CameraEngineState& state);

private:
    CameraVideoSource(TaskQueue& mainQueue, std::shared_ptr<CameraEngine> engine);
    void notify(Property property);

    template <class T>
    void assign(T& field, const T& value, Property property)
    {
        if (field == value) return;
        field = value;
        notify(property);
    }

    TaskQueue& mainQueue_;
    CameraAuthState authState_ = CameraAuthState::notDetermined;
    std::optional<std::string> activeDeviceName_;
    std::optional<std::string> activeDeviceID_;
    std::vector<CameraDeviceInfo> availableDevices_;
    bool isRunning_ = false;
    FrameSize frameSize_ = kDefaultFrameSize;
    std::shared_ptr<CameraEngine> engine_;

    ObserverList<Property> observers_;
};

}  // namespace varn
