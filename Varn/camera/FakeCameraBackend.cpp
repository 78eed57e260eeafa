/*
 * Keeps the whole camera setup in one mutex-guarded state that the backend and its opened inputs
 * share, so a control call on the backend can reach an input it handed out earlier. Each opened
 * input enters itself in that state and leaves it on destruction; frames, losses and runtime
 * errors find it there by unique ID. Callbacks are copied or taken out under the lock and run once
 * it is released, because they may call back into the backend or the input and the mutex is not
 * recursive. A frame arrives only after an input was opened and started.
 */
#include "Varn/camera/FakeCameraBackend.hpp"

#include <algorithm>
#include <utility>

namespace varn {

// Held through a shared pointer by the backend and by each input, so an input that outlives the
// backend still has a valid mutex to lock in its destructor.
struct FakeCameraBackend::State {
    std::mutex mutex;
    AuthorizationStatus auth = AuthorizationStatus::authorized;
    // Empty while no request waits for an answer; answerAccess tells the two cases apart by this
    // alone.
    std::function<void(bool)> pendingAccess;
    bool accessRequested = false;
    std::vector<Camera> cameras;
    std::set<std::string> openFails;
    std::set<std::string> startFails;
    std::optional<CameraBackendEvents> events;
    // Opens and starts count attempts, failed ones included.
    std::map<std::string, int> opens;
    std::map<std::string, int> starts;
    std::map<std::string, FrameDuration> durations;
    // Borrowed pointers, kept valid by FakeInput's constructor and destructor. The word class also
    // declares FakeInput in the namespace, as its definition comes later.
    std::vector<class FakeInput*> inputs;
};

// The camera is a copy made at opening, so device() and the format queries need no lock and still
// answer after the camera was detached. The running flag and the callbacks are guarded by the
// shared mutex, not by one of the input's own.
class FakeInput final : public CameraInput {
public:
    FakeInput(std::shared_ptr<FakeCameraBackend::State> state, FakeCameraBackend::Camera camera)
        : state_(std::move(state)), camera_(std::move(camera))
    {
        std::lock_guard lock(state_->mutex);
        state_->inputs.push_back(this);
    }
    ~FakeInput() override
    {
        // After this no loop over the inputs can meet the dying object.
        std::lock_guard lock(state_->mutex);
        std::erase(state_->inputs, this);
    }

    const CameraDeviceInfo& device() const override { return camera_.info; }
    FrameSize activeFormatSize() const override { return camera_.size; }
    std::vector<FrameRateRange> frameRateRanges() const override { return camera_.frameRateRanges; }
    bool setFrameDuration(FrameDuration duration) override
    {
        std::lock_guard lock(state_->mutex);
        // Filed under the camera's ID rather than in the input, so lastFrameDuration still answers
        // once the input is gone. The duration is not checked against the frame rate ranges.
        state_->durations[camera_.info.uniqueID] = duration;
        return true;
    }

    bool startRunning(FrameCallback onFrame, ErrorCallback onError) override
    {
        std::lock_guard lock(state_->mutex);
        const std::string& id = camera_.info.uniqueID;
        // Counted before the checks, so a refused start shows in startCount too.
        state_->starts[id] += 1;
        // An input can outlive its camera's place in the list: after detach a restart fails here
        // until a camera with the same ID is attached again.
        bool attached = std::any_of(state_->cameras.begin(), state_->cameras.end(),
                                    [&](const auto& c) { return c.info.uniqueID == id; });
        if (!attached || state_->startFails.count(id)) return false;
        onFrame_ = std::move(onFrame);
        onError_ = std::move(onError);
        running_ = true;
        return true;
    }
    void stopRunning() override
    {
        std::lock_guard lock(state_->mutex);
        running_ = false;
        onFrame_ = nullptr;
        onError_ = nullptr;
    }
    bool isRunning() const override
    {
        std::lock_guard lock(state_->mutex);
        return running_;
    }

    // Called with the state's mutex held; returns the callbacks to run after releasing it.
    std::pair<FrameCallback, ErrorCallback> takeForFailure()
    {
        // Clearing the flag and both callbacks together means a second failure finds nothing to
        // report, and no frame gets through until startRunning is called again.
        running_ = false;
        return {std::exchange(onFrame_, nullptr), std::exchange(onError_, nullptr)};
    }
    // Reads guarded members without locking, so the caller must hold the state's mutex; locking
    // here would deadlock deliverFrame and isStreaming.
    FrameCallback frameCallbackIfRunning() const { return running_ ? onFrame_ : nullptr; }

private:
    std::shared_ptr<FakeCameraBackend::State> state_;
    FakeCameraBackend::Camera camera_;
    bool running_ = false;
    FrameCallback onFrame_;
    ErrorCallback onError_;
};

FakeCameraBackend::FakeCameraBackend() : state_(std::make_shared<State>()) {}
FakeCameraBackend::~FakeCameraBackend() = default;

CameraBackend::AuthorizationStatus FakeCameraBackend::authorizationStatus()
{
    std::lock_guard lock(state_->mutex);
    return state_->auth;
}

void FakeCameraBackend::requestAccess(std::function<void(bool)> done)
{
    std::lock_guard lock(state_->mutex);
    state_->accessRequested = true;
    // Only stores the callback. The status stays as it was until answerAccess runs, as with a user
    // who has not yet decided.
    state_->pendingAccess = std::move(done);
}

std::vector<CameraDeviceInfo> FakeCameraBackend::discoverDevices()
{
    std::lock_guard lock(state_->mutex);
    std::vector<CameraDeviceInfo> out;
    for (const auto& c : state_->cameras) out.push_back(c.info);
    return out;
}

std::unique_ptr<CameraInput> FakeCameraBackend::openInput(const CameraDeviceInfo& device, std::string* error)
{
    std::optional<Camera> camera;
    {
        // The lock ends with this block because FakeInput's constructor takes the same mutex;
        // building the input inside would deadlock.
        std::lock_guard lock(state_->mutex);
        state_->opens[device.uniqueID] += 1;
        for (const auto& c : state_->cameras)
            if (c.info.uniqueID == device.uniqueID) camera = c;
        // A camera told to fail is treated like one that is not attached: both give the same error
        // text and a null input.
        if (camera && state_->openFails.count(device.uniqueID)) camera.reset();
    }
    if (!camera) {
        if (error) *error = "cannot open " + device.uniqueID;
        return nullptr;
    }
    return std::make_unique<FakeInput>(state_, *camera);
}

void FakeCameraBackend::registerEvents(CameraBackendEvents events)
{
    std::lock_guard lock(state_->mutex);
    state_->events = std::move(events);
}

void FakeCameraBackend::unregisterEvents()
{
    std::lock_guard lock(state_->mutex);
    state_->events.reset();
}

void FakeCameraBackend::setAuthorizationStatus(AuthorizationStatus status)
{
    std::lock_guard lock(state_->mutex);
    state_->auth = status;
}

bool FakeCameraBackend::answerAccess(bool granted)
{
    std::function<void(bool)> done;
    {
        std::lock_guard lock(state_->mutex);
        // Taking the callback out makes each request answerable once; a second call finds it empty
        // and returns false.
        done = std::exchange(state_->pendingAccess, nullptr);
        // Set before the callback runs, so a callback that asks for authorizationStatus sees the
        // answer. Without a pending request the status is left alone.
        if (done) state_->auth = granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
    }
    if (!done) return false;
    done(granted);
    return true;
}

bool FakeCameraBackend::accessRequested() const
{
    std::lock_guard lock(state_->mutex);
    return state_->accessRequested;
}

void FakeCameraBackend::attach(Camera camera)
{
    std::function<void()> notify;
    {
        std::lock_guard lock(state_->mutex);
        state_->cameras.push_back(std::move(camera));
        // The handler is copied, since unregisterEvents may clear the original once the lock is
        // released.
        if (state_->events) notify = state_->events->deviceConnected;
    }
    if (notify) notify();
}

void FakeCameraBackend::detach(const std::string& uniqueID)
{
    std::function<void(const std::string&)> notify;
    std::vector<CameraInput::ErrorCallback> errors;
    {
        std::lock_guard lock(state_->mutex);
        // Removed before any callback runs, so an error handler that lists the devices or tries a
        // restart already finds the camera gone.
        std::erase_if(state_->cameras, [&](const auto& c) { return c.info.uniqueID == uniqueID; });
        for (FakeInput* input : state_->inputs) {
            if (input->device().uniqueID != uniqueID) continue;
            // Inputs that were opened but not running add an empty callback here, which the loop
            // below skips.
            errors.push_back(input->takeForFailure().second);
        }
        if (state_->events) notify = state_->events->deviceDisconnected;
    }
    // The inputs report their errors before the backend reports the disconnection; listeners see
    // the two in that order.
    for (auto& e : errors)
        if (e) e("device removed");
    if (notify) notify(uniqueID);
}

void FakeCameraBackend::setOpenFails(const std::string& uniqueID, bool fails)
{
    std::lock_guard lock(state_->mutex);
    if (fails) state_->openFails.insert(uniqueID);
    else state_->openFails.erase(uniqueID);
}

void FakeCameraBackend::setStartFails(const std::string& uniqueID, bool fails)
{
    std::lock_guard lock(state_->mutex);
    if (fails) state_->startFails.insert(uniqueID);
    else state_->startFails.erase(uniqueID);
}

// Unlike detach this leaves the camera in the list and sends no backend event, so the same input
// can be started again at once.
void FakeCameraBackend::failRunning(const std::string& uniqueID, const std::string& error)
{
    std::vector<CameraInput::ErrorCallback> errors;
    {
        std::lock_guard lock(state_->mutex);
        for (FakeInput* input : state_->inputs) {
            if (input->device().uniqueID != uniqueID) continue;
            auto callbacks = input->takeForFailure();
            if (callbacks.second) errors.push_back(callbacks.second);
        }
    }
    for (auto& e : errors) e(error);
}

void FakeCameraBackend::raiseWake()
{
    std::function<void()> notify;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->events) notify = state_->events->systemDidWake;
    }
    if (notify) notify();
}

bool FakeCameraBackend::deliverFrame(const std::string& uniqueID, PixelBufferPtr pixels,
                                     std::optional<double> presentationTime)
{
    CameraInput::FrameCallback callback;
    {
        std::lock_guard lock(state_->mutex);
        // With several inputs open on one camera, the frame goes to the first running one in order
        // of opening.
        for (FakeInput* input : state_->inputs)
            if (input->device().uniqueID == uniqueID && !callback) callback = input->frameCallbackIfRunning();
    }
    if (!callback) return false;
    // This is a copy of the callback, so a handler may call stopRunning, which clears the input's
    // own, without destroying the function being executed.
    callback(std::move(pixels), presentationTime);
    return true;
}

bool FakeCameraBackend::eventsRegistered() const
{
    std::lock_guard lock(state_->mutex);
    return state_->events.has_value();
}

int FakeCameraBackend::openCount(const std::string& uniqueID) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->opens.find(uniqueID);
    return it == state_->opens.end() ? 0 : it->second;
}

int FakeCameraBackend::startCount(const std::string& uniqueID) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->starts.find(uniqueID);
    return it == state_->starts.end() ? 0 : it->second;
}

std::optional<FrameDuration> FakeCameraBackend::lastFrameDuration(const std::string& uniqueID) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->durations.find(uniqueID);
    if (it == state_->durations.end()) return std::nullopt;
    return it->second;
}

bool FakeCameraBackend::isStreaming(const std::string& uniqueID) const
{
    std::lock_guard lock(state_->mutex);
    for (FakeInput* input : state_->inputs)
        if (input->device().uniqueID == uniqueID && input->frameCallbackIfRunning()) return true;
    return false;
}

}  // namespace varn
