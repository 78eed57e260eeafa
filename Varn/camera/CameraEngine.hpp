// The capture engine: owns the capture session of one camera. It discovers the cameras,
// opens the chosen one, hands every frame to one frame handler, publishes its state to one
// state handler, calls the discontinuity handler when the open camera is replaced by
// another, follows hot-plug, and restarts after runtime errors (1, 2, 4, 8, 16, 30 s apart)
// and after the computer wakes.
//
// Threads: configuration runs on the session queue ("camera.session"), frame delivery on
// the input's delivery thread ("camera.video"). Handlers must accept calls from any
// thread: the state handler runs on the caller of `start`, on the permission answer's
// thread or on the session queue; the discontinuity handler on the session queue; the
// frame handler on the delivery thread. The camera video source creates the engine; the
// operator model installs the frame and discontinuity handlers.
#pragma once

#include "Varn/camera/CameraBackend.hpp"
#include "Varn/camera/CameraFrame.hpp"
#include "core/base/Clock.hpp"
#include "core/base/LockedCell.hpp"
#include "core/base/TaskQueue.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn {

using FrameHandlerBox = HandlerCell<const CameraFrame&>;
using StateCallbackBox = HandlerCell<const CameraEngineState&>;
using VoidCallbackBox = HandlerCell<>;

// The session: at most one open input and its running state. The live preview attaches to
// it through `previewBox`, whose handler sees every frame after the frame handler, on the
// delivery thread. Everything but `previewBox` belongs to the session queue.
class CaptureSession {
public:
    FrameHandlerBox& previewBox() { return *previewBox_; }

    bool isRunning() const { return input_ && input_->isRunning(); }
    CameraInput* input() const { return input_.get(); }

private:
    friend class CameraEngine;
    std::shared_ptr<FrameHandlerBox> previewBox_ = std::make_shared<FrameHandlerBox>();
    std::unique_ptr<CameraInput> input_;
};

class CameraEngine : public std::enable_shared_from_this<CameraEngine> {
public:
    // `sessionQueue` runs all configuration; `clock` stamps frame arrival.
    static std::shared_ptr<CameraEngine> create(std::shared_ptr<CameraBackend> backend,
                                                std::shared_ptr<TaskQueue> sessionQueue,
                                                const Clock& clock = SystemClock::shared());
    // Video4Linux cameras with udev hot-plug, on a "camera.session" queue of its own.
    static std::shared_ptr<CameraEngine> createDefault();

    ~CameraEngine();
    CameraEngine(const CameraEngine&) = delete;
    CameraEngine& operator=(const CameraEngine&) = delete;

    // Asks for a camera by unique identifier; nullopt asks for the default choice.
    void selectDevice(std::optional<std::string> uniqueID);
    void start();
    void stop();
    // Waits until the session queue has run everything posted before (a stop, for one), so
    // that the engine can be released on the calling thread and no session step is left to
    // reach its callbacks afterwards. Never call it from the session queue.
    void waitUntilIdle();

    CaptureSession& session() { return session_; }
    FrameHandlerBox& frameHandlerBox() { return *frameHandlerBox_; }
    StateCallbackBox& stateBox() { return *stateBox_; }
    VoidCallbackBox& discontinuityBox() { return *discontinuityBox_; }

    static constexpr double kTargetFrameRate = 60;
    static constexpr double kMaxRetryDelaySec = 30;

private:
    CameraEngine(std::shared_ptr<CameraBackend> backend, std::shared_ptr<TaskQueue> sessionQueue, const Clock& clock);

    // Session-queue steps.
    void publish(const CameraEngineState& state) const;
    void publishEmpty(CameraAuthState auth) const;
    void startConfigured(std::optional<int> generation);
    void configureSession();
    std::optional<CameraDeviceInfo> chooseDevice(const std::vector<CameraDeviceInfo>& devices) const;
    void pinFrameRate(CameraInput& input, double targetRate);
    void restartSession();
    bool startSessionRunning();
    void stopSessionRunning();
    void removeInput();
    FrameSize openFrameSize() const;
    CameraEngineState openDeviceState(CameraAuthState auth, std::vector<CameraDeviceInfo> devices) const;
    void registerNotifications();
    void unregisterNotifications();

    void deviceConnected();
    void deviceDisconnected(const std::string& uniqueID);
    void sessionRuntimeError(const std::string& error);
    void systemDidWake();

    std::shared_ptr<CameraBackend> backend_;
    std::shared_ptr<TaskQueue> sessionQueue_;
    const Clock& clock_;
    CaptureSession session_;

    // Session queue only.
    std::optional<std::string> lastOpenedDeviceID_;
    bool wantRunning_ = false;
    std::optional<std::string> desiredDeviceID_;
    bool notificationsRegistered_ = false;
    double runtimeErrorRetryDelay_ = 1.0;
    int generation_ = 0;
    uint64_t inputSerial_ = 0;  // counts opened inputs; ties runtime errors to their input

    std::shared_ptr<FrameHandlerBox> frameHandlerBox_ = std::make_shared<FrameHandlerBox>();
    std::shared_ptr<StateCallbackBox> stateBox_ = std::make_shared<StateCallbackBox>();
    std::shared_ptr<VoidCallbackBox> discontinuityBox_ = std::make_shared<VoidCallbackBox>();
};

CameraAuthState mapAuthorizationStatus(CameraBackend::AuthorizationStatus status);

}  // namespace varn
