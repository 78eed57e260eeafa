/*
 * Moves each state the engine publishes from the engine's thread to the main queue, where it is
 * compared with the mirrored properties and observers hear of the differences.
 */
#include "Varn/camera/CameraVideoSource.hpp"

namespace varn {

std::shared_ptr<CameraVideoSource> CameraVideoSource::create(TaskQueue& mainQueue, std::shared_ptr<CameraEngine> engine)
{
    std::shared_ptr<CameraVideoSource> source(new CameraVideoSource(mainQueue, std::move(engine)));
    // The source owns the engine and the engine keeps this handler, so a strong pointer here would
    // form a cycle that frees neither.
    std::weak_ptr<CameraVideoSource> weak = source;
    TaskQueue* queue = &mainQueue;
    source->engine_->stateBox().set([queue, weak](const CameraEngineState& state) {
        // Runs on the engine's thread: only schedule the main-thread update.
        queue->postWeak<CameraVideoSource>(weak, [state](CameraVideoSource& s) { s.apply(state); });
    });
    return source;
}

std::shared_ptr<CameraVideoSource> CameraVideoSource::createDefault(TaskQueue& mainQueue)
{
    return create(mainQueue, CameraEngine::createDefault());
}

CameraVideoSource::CameraVideoSource(TaskQueue& mainQueue, std::shared_ptr<CameraEngine> engine)
    : mainQueue_(mainQueue), engine_(std::move(engine))
{
}

CameraVideoSource::ObserverId CameraVideoSource::addObserver(Observer observer)
{
    return observers_.add(std::move(observer));
}

void CameraVideoSource::removeObserver(ObserverId id) { observers_.remove(id); }

void CameraVideoSource::notify(Property property) { observers_.notify(property); }

void CameraVideoSource::apply(const CameraEngineState& state)
{
    // Fields change and notify one at a time: the notification for authState goes out while
    // isRunning may still hold its old value.
    assign(authState_, state.authState, Property::authState);
    assign(activeDeviceName_, state.activeDeviceName, Property::activeDeviceName);
    assign(activeDeviceID_, state.activeDeviceID, Property::activeDeviceID);
    // The start and stop states carry an empty list; only "no device" really means none.
    if (state.authState == CameraAuthState::noDevice || !state.availableDevices.empty())
        assign(availableDevices_, state.availableDevices, Property::availableDevices);
    assign(isRunning_, state.isRunning, Property::isRunning);
    // A size with a zero or negative side is skipped, so frameSize_ keeps its last usable value,
    // at first 1280 x 720.
    if (state.frameSize.width > 0 && state.frameSize.height > 0)
        assign(frameSize_, state.frameSize, Property::frameSize);
}

}  // namespace varn
