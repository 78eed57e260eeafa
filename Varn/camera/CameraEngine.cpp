/*
 * Runs one camera session on a serial queue: selecting, starting and stopping are posted there,
 * and configureSession brings the open input in line with the wanted state and publishes the
 * result. Frames do not pass through that queue; the delivery thread hands them straight to the
 * handler cells. Stream errors, device notifications and retries come back to the queue through
 * weak references, so they do not keep the engine alive. wantRunning_, generation_ and
 * inputSerial_ are checked there to drop work that a stop or a camera change has overtaken.
 */
#include "Varn/camera/CameraEngine.hpp"

#include "Varn/camera/TestVideoCamera.hpp"
#include "Varn/camera/V4l2CameraBackend.hpp"
#include "core/base/Log.hpp"
#include "core/base/SerialQueue.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

const log::Logger& cameraEngineLog()
{
    static const log::Logger instance("camera", "capture");
    return instance;
}

// Orders two durations the way a rational time comparison does.
int compareDurations(const FrameDuration& a, const FrameDuration& b)
{
    // Exact for the small integers frame durations are made of.
    double left = double(a.value) * double(b.timescale);
    // Cross-multiplying avoids a division: {1, 60} against {1001, 60000} compares 60000 with
    // 60060, so the first is shorter. Both timescales must be positive for the order to hold.
    double right = double(b.value) * double(a.timescale);
    return left < right ? -1 : (left > right ? 1 : 0);
}

}  // namespace

const char* toString(CameraAuthState state)
{
    switch (state) {
    case CameraAuthState::notDetermined: return "notDetermined";
    case CameraAuthState::denied: return "denied";
    case CameraAuthState::restricted: return "restricted";
    case CameraAuthState::authorized: return "authorized";
    case CameraAuthState::noDevice: return "noDevice";
    }
    return "denied";
}

CameraAuthState mapAuthorizationStatus(CameraBackend::AuthorizationStatus status)
{
    switch (status) {
    case CameraBackend::AuthorizationStatus::notDetermined: return CameraAuthState::notDetermined;
    case CameraBackend::AuthorizationStatus::restricted: return CameraAuthState::restricted;
    case CameraBackend::AuthorizationStatus::authorized: return CameraAuthState::authorized;
    // An unknown status counts as denied, so start() publishes that and opens nothing.
    case CameraBackend::AuthorizationStatus::denied:
    case CameraBackend::AuthorizationStatus::unknown: return CameraAuthState::denied;
    }
    return CameraAuthState::denied;
}

std::shared_ptr<CameraEngine> CameraEngine::create(std::shared_ptr<CameraBackend> backend,
                                                   std::shared_ptr<TaskQueue> sessionQueue, const Clock& clock)
{
    // An engine must live in a shared_ptr: weak_from_this(), on which its queued work rests, is
    // empty otherwise.
    return std::shared_ptr<CameraEngine>(new CameraEngine(std::move(backend), std::move(sessionQueue), clock));
}

std::shared_ptr<CameraEngine> CameraEngine::createDefault()
{
    return create(TestVideoCamera::wrapIfConfigured(std::make_shared<V4l2CameraBackend>()),
                  std::make_shared<SerialQueue>("camera.session"));
}

CameraEngine::CameraEngine(std::shared_ptr<CameraBackend> backend, std::shared_ptr<TaskQueue> sessionQueue,
                           const Clock& clock)
    : backend_(std::move(backend)), sessionQueue_(std::move(sessionQueue)), clock_(clock)
{
}

CameraEngine::~CameraEngine()
{
    // Nothing else refers to the engine any more, so touching the session here is safe.
    backend_->unregisterEvents();
    // stopRunning waits for the delivery thread, so no callback is under way when the input is
    // destroyed.
    if (session_.input_) session_.input_->stopRunning();
    session_.input_.reset();
}

void CameraEngine::selectDevice(std::optional<std::string> uniqueID)
{
    sessionQueue_->postWeak<CameraEngine>(weak_from_this(), [uniqueID = std::move(uniqueID)](CameraEngine& e) {
        // The comparison is with the wanted camera, not the open one, which may be a fallback. The
        // choice is kept while stopped and used at the next start; nullopt returns to the
        // automatic choice.
        if (uniqueID == e.desiredDeviceID_) return;
        e.desiredDeviceID_ = uniqueID;
        if (e.wantRunning_) e.configureSession();
    });
}

void CameraEngine::start()
{
    switch (backend_->authorizationStatus()) {
    case CameraBackend::AuthorizationStatus::notDetermined: {
        publishEmpty(CameraAuthState::notDetermined);
        sessionQueue_->postWeak<CameraEngine>(weak_from_this(), [](CameraEngine& e) {
            // Read on the queue, where stop() raises it. If the user answers the prompt after a
            // stop, the number has moved on, say from 3 to 4, and startConfigured(3) then does
            // nothing.
            int generation = e.generation_;
            std::weak_ptr<CameraEngine> weak = e.weak_from_this();
            e.backend_->requestAccess([weak, generation](bool granted) {
                auto engine = weak.lock();
                if (!engine) return;
                if (granted) {
                    engine->publishEmpty(CameraAuthState::authorized);
                    engine->startConfigured(generation);
                } else {
                    engine->publishEmpty(CameraAuthState::denied);
                }
            });
        });
        return;
    }
    case CameraBackend::AuthorizationStatus::restricted: publishEmpty(CameraAuthState::restricted); return;
    case CameraBackend::AuthorizationStatus::denied:
    case CameraBackend::AuthorizationStatus::unknown: publishEmpty(CameraAuthState::denied); return;
    case CameraBackend::AuthorizationStatus::authorized:
        publishEmpty(CameraAuthState::authorized);
        // No generation is needed: there is no wait for an answer here, and the queue's order
        // alone decides between this start and a stop.
        startConfigured(std::nullopt);
        return;
    }
}

void CameraEngine::stop()
{
    sessionQueue_->postWeak<CameraEngine>(weak_from_this(), [](CameraEngine& e) {
        e.wantRunning_ = false;
        // Invalidates a pending access answer and any scheduled retry, even if another start sets
        // wantRunning_ again before they arrive.
        e.generation_ += 1;
        e.runtimeErrorRetryDelay_ = 1.0;
        if (e.session_.isRunning()) e.stopSessionRunning();
        if (e.notificationsRegistered_) {
            e.unregisterNotifications();
            e.notificationsRegistered_ = false;
        }
        // The input stays attached, so starting the same camera again is no discontinuity.
        e.publishEmpty(mapAuthorizationStatus(e.backend_->authorizationStatus()));
    });
}

// An empty task run synchronously returns once the work queued before it is done. Retries still
// waiting for their delay are not covered.
void CameraEngine::waitUntilIdle() { sessionQueue_->sync([] {}); }

void CameraEngine::publish(const CameraEngineState& state) const { stateBox_->call(state); }

void CameraEngine::publishEmpty(CameraAuthState auth) const
{
    CameraEngineState state;
    state.authState = auth;
    publish(state);
}

void CameraEngine::startConfigured(std::optional<int> generation)
{
    sessionQueue_->postWeak<CameraEngine>(weak_from_this(), [generation](CameraEngine& e) {
        // A stop between the request and now invalidates it.
        if (generation && *generation != e.generation_) return;
        e.wantRunning_ = true;
        // The flag keeps a repeated start() from registering the handlers twice.
        if (!e.notificationsRegistered_) {
            e.registerNotifications();
            e.notificationsRegistered_ = true;
        }
        e.configureSession();
    });
}

// A wanted camera that is not attached falls back to the first built-in one, then to the first
// found. The wish itself is kept, so when that camera is plugged in, deviceConnected() leads back
// here and switches to it.
std::optional<CameraDeviceInfo> CameraEngine::chooseDevice(const std::vector<CameraDeviceInfo>& devices) const
{
    if (desiredDeviceID_) {
        for (const auto& d : devices)
            if (d.uniqueID == *desiredDeviceID_) return d;
    }
    for (const auto& d : devices)
        if (d.isBuiltIn) return d;
    if (!devices.empty()) return devices.front();
    return std::nullopt;
}

FrameSize CameraEngine::openFrameSize() const
{
    // Without an input, or when its format has no usable dimensions, the default size is
    // published, so the frame size does not become zero through an unknown format.
    if (!session_.input_) return kDefaultFrameSize;
    FrameSize size = session_.input_->activeFormatSize();
    if (size.width > 0 && size.height > 0) return size;
    return kDefaultFrameSize;
}

CameraEngineState CameraEngine::openDeviceState(CameraAuthState auth, std::vector<CameraDeviceInfo> devices) const
{
    CameraEngineState state;
    state.authState = auth;
    if (session_.input_) {
        state.activeDeviceName = session_.input_->device().localizedName;
        state.activeDeviceID = session_.input_->device().uniqueID;
    }
    state.isRunning = session_.isRunning();
    state.frameSize = openFrameSize();
    state.availableDevices = std::move(devices);
    return state;
}

// Safe to repeat, and used for starts, selections, hot-plugs and retries alike. It ends in one of
// three ways: no camera to choose, the chosen camera already attached, or a different one to open;
// each publishes a state with the current device list.
void CameraEngine::configureSession()
{
    if (!wantRunning_) return;
    std::vector<CameraDeviceInfo> devices = backend_->discoverDevices();
    std::optional<CameraDeviceInfo> chosen = chooseDevice(devices);

    if (!chosen) {
        if (session_.input_) removeInput();
        CameraEngineState state;
        state.authState = CameraAuthState::noDevice;
        state.availableDevices = std::move(devices);
        publish(state);
        return;
    }

    // The attached input is reused, with no new serial and no discontinuity; it is only started if
    // it stands still. The state is published even then, since the device list may have changed.
    if (session_.input_ && session_.input_->device().uniqueID == chosen->uniqueID) {
        if (!session_.isRunning()) startSessionRunning();
        publish(openDeviceState(CameraAuthState::authorized, std::move(devices)));
        return;
    }

    // Compared with the last camera chosen for opening rather than the attached input, which may
    // already have been removed. Unplugging A and going on with B is therefore a discontinuity,
    // while A coming back after A is not, nor is the very first camera.
    if (lastOpenedDeviceID_ && *lastOpenedDeviceID_ != chosen->uniqueID) discontinuityBox_->call();
    lastOpenedDeviceID_ = chosen->uniqueID;
    // The old input is stopped and released before the next is opened, so the engine holds one
    // camera at a time.
    if (session_.input_) removeInput();

    std::string error;
    std::unique_ptr<CameraInput> input = backend_->openInput(*chosen, &error);
    if (!input) {
        cameraEngineLog().warning("Could not open camera " + chosen->localizedName + " — " + error);
        CameraEngineState state;
        state.authState = CameraAuthState::noDevice;
        state.availableDevices = std::move(devices);
        publish(state);
        return;
    }
    session_.input_ = std::move(input);
    // Gives each opened input its own number, by which late error reports of an earlier one are
    // recognised.
    inputSerial_ += 1;
    pinFrameRate(*session_.input_, kTargetFrameRate);
    if (wantRunning_ && !session_.isRunning()) startSessionRunning();
    publish(openDeviceState(CameraAuthState::authorized, std::move(devices)));
}

void CameraEngine::pinFrameRate(CameraInput& input, double targetRate)
{
    // External cameras keep their format's own rate.
    if (!input.device().isBuiltIn) return;
    std::vector<FrameRateRange> ranges = input.frameRateRanges();
    if (ranges.empty()) return;
    // The range with the highest top rate wins; among equals the first stays.
    const FrameRateRange* best = &ranges.front();
    for (const auto& r : ranges)
        if (r.maxFrameRate > best->maxFrameRate) best = &r;
    // Brings the target into the range: a target of 60 in a range of 15 to 30 gives 30.
    double rate = std::min(best->maxFrameRate, std::max(targetRate, best->minFrameRate));
    if (!(rate > 0)) return;
    long long rounded = std::llround(rate);
    // Keeps the rate within what the int32_t timescale below can hold and rejects one that rounds
    // to 0.
    if (rounded <= 0 || rounded > 1000000) return;
    FrameDuration duration{1, int32_t(rounded)};
    // Rounding can leave the supported range. A top rate of 29.97 rounds to 30, and 1/30 s is
    // shorter than the range's 1001/30000 s, so the range's own limit is used instead.
    if (compareDurations(duration, best->minFrameDuration) < 0) duration = best->minFrameDuration;
    if (compareDurations(duration, best->maxFrameDuration) > 0) duration = best->maxFrameDuration;
    if (!input.setFrameDuration(duration))
        cameraEngineLog().info("Camera " + input.device().localizedName + " keeps its own frame rate");
}

bool CameraEngine::startSessionRunning()
{
    CameraInput* input = session_.input_.get();
    if (!input) return false;
    if (input->isRunning()) return true;
    // Local copies for the closures below, which run on the delivery thread and must not reach
    // into the engine's members.
    auto frameBox = frameHandlerBox_;
    auto previewBox = session_.previewBox_;
    const Clock* clock = &clock_;
    auto queue = sessionQueue_;
    std::weak_ptr<CameraEngine> weak = weak_from_this();
    uint64_t serial = inputSerial_;
    // The delivery thread holds the handler cells, never the engine itself.
    bool started = input->startRunning(
        [frameBox, previewBox, clock](PixelBufferPtr pixels, std::optional<double> presentationTime) {
            if (!pixels) return;
            double arrival = clock->monotonicSec();
            // A frame without a valid capture stamp is given its arrival time instead, so both
            // handlers get a time in either case.
            CameraFrame frame{std::move(pixels), presentationTime.value_or(arrival), arrival};
            frameBox->call(frame);
            previewBox->call(frame);
        },
        [queue, weak, serial](const std::string& error) {
            queue->postWeak<CameraEngine>(weak, [error, serial](CameraEngine& e) {
                // A stale report of an input that was replaced meanwhile changes nothing.
                if (serial != e.inputSerial_ || !e.session_.input_ || e.session_.isRunning()) return;
                e.sessionRuntimeError(error);
            });
        });
    // Asked again because the input can stop by itself right after a successful start.
    return started && input->isRunning();
}

void CameraEngine::stopSessionRunning()
{
    if (session_.input_) session_.input_->stopRunning();
}

void CameraEngine::removeInput()
{
    if (!session_.input_) return;
    session_.input_->stopRunning();
    session_.input_.reset();
}

// First tries the attached input, then a full configuration that looks for cameras anew, and if
// neither runs, schedules itself again after a growing delay.
void CameraEngine::restartSession()
{
    if (!wantRunning_) return;
    bool justStarted = false;
    if (!session_.isRunning()) justStarted = startSessionRunning();
    if (!session_.isRunning()) configureSession();
    if (session_.isRunning()) {
        runtimeErrorRetryDelay_ = 1.0;
        // Only the direct start needs this; configureSession() has already published its own
        // result.
        if (justStarted) publish(openDeviceState(CameraAuthState::authorized, backend_->discoverDevices()));
        return;
    }
    double delay = runtimeErrorRetryDelay_;
    // The delay doubles with each failure, 1 s, 2 s, 4 s and so on up to kMaxRetryDelaySec, and
    // returns to 1 s once the session runs or is stopped.
    runtimeErrorRetryDelay_ = std::min(kMaxRetryDelaySec, 2 * delay);
    int generation = generation_;
    sessionQueue_->postWeakAfter<CameraEngine>(delay, weak_from_this(), [generation](CameraEngine& e) {
        // wantRunning_ alone would not do: after a stop and a new start it is true again, and the
        // old retry would run alongside the new session's own.
        if (!e.wantRunning_ || e.generation_ != generation) return;
        if (e.session_.isRunning()) {
            // Something else (a hot-plug, a wake) got it running meanwhile.
            e.runtimeErrorRetryDelay_ = 1.0;
            return;
        }
        e.restartSession();
    });
}

void CameraEngine::registerNotifications()
{
    // The handlers may be called on any thread, so they capture only the queue and a weak
    // reference and leave the work to the queue.
    auto queue = sessionQueue_;
    std::weak_ptr<CameraEngine> weak = weak_from_this();
    CameraBackendEvents events;
    events.deviceConnected = [queue, weak] {
        queue->postWeak<CameraEngine>(weak, [](CameraEngine& e) { e.deviceConnected(); });
    };
    events.deviceDisconnected = [queue, weak](const std::string& uniqueID) {
        queue->postWeak<CameraEngine>(weak, [uniqueID](CameraEngine& e) { e.deviceDisconnected(uniqueID); });
    };
    events.systemDidWake = [queue, weak] {
        queue->postWeak<CameraEngine>(weak, [](CameraEngine& e) { e.systemDidWake(); });
    };
    backend_->registerEvents(std::move(events));
}

void CameraEngine::unregisterNotifications() { backend_->unregisterEvents(); }

void CameraEngine::deviceConnected()
{
    if (wantRunning_) configureSession();
}

void CameraEngine::deviceDisconnected(const std::string& uniqueID)
{
    if (!wantRunning_) return;
    // Removed before configuring, because discovery might still list the camera and
    // configureSession() would then reuse the dead input. When some other camera has gone, the
    // call below merely refreshes the published list.
    if (session_.input_ && session_.input_->device().uniqueID == uniqueID) removeInput();
    configureSession();
}

void CameraEngine::sessionRuntimeError(const std::string& error)
{
    cameraEngineLog().warning("Camera stopped — " + error);
    if (!wantRunning_) return;
    // The interruption is published before the restart, so listeners see the camera stopped even
    // if it comes back at once.
    CameraEngineState state = openDeviceState(CameraAuthState::authorized, backend_->discoverDevices());
    state.isRunning = false;
    publish(state);
    restartSession();
}

void CameraEngine::systemDidWake()
{
    // A retry may still be pending from before; if this restart succeeds, that retry finds the
    // session running and only resets the delay.
    if (wantRunning_ && !session_.isRunning()) restartSession();
}

}  // namespace varn
