// The platform side of the capture engine: permission, camera discovery, opening a camera
// and the device notifications. `V4l2CameraBackend` talks to Video4Linux and udev;
// `FakeCameraBackend` stands in for it in tests. The engine drives either one the same way.
#pragma once

#include "Varn/camera/CameraFrame.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn {

// A frame duration as value/timescale seconds (1/60 s = {1, 60}).
struct FrameDuration {
    int64_t value = 0;
    int32_t timescale = 1;
    double seconds() const { return timescale > 0 ? double(value) / double(timescale) : 0; }
};

// One range of frame rates the open format supports.
struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    FrameDuration minFrameDuration;  // the shortest duration (1 / maxFrameRate)
    FrameDuration maxFrameDuration;  // the longest duration (1 / minFrameRate)
};

// An opened camera, configured for capture. Owned by the engine's session; every call
// except the frame and error callbacks happens on the engine's session queue.
class CameraInput {
public:
    // Called on the delivery thread ("camera.video") for every frame: the pixels and the
    // capture stamp in host seconds, when the frame has a valid one.
    using FrameCallback = std::function<void(PixelBufferPtr, std::optional<double> presentationTime)>;
    // Called on the delivery thread once the input stopped by itself (device gone, I/O
    // error); `isRunning()` is already false then.
    using ErrorCallback = std::function<void(const std::string& error)>;

    virtual ~CameraInput() = default;

    virtual const CameraDeviceInfo& device() const = 0;
    // The active format's dimensions; zeros when unknown.
    virtual FrameSize activeFormatSize() const = 0;
    virtual std::vector<FrameRateRange> frameRateRanges() const = 0;
    // Sets the active minimum and maximum frame duration; false when the device refuses.
    virtual bool setFrameDuration(FrameDuration duration) = 0;

    // Starts delivering frames; false when streaming cannot start.
    virtual bool startRunning(FrameCallback onFrame, ErrorCallback onError) = 0;
    // Stops delivery and waits for the delivery thread; no callback runs after it returns.
    virtual void stopRunning() = 0;
    virtual bool isRunning() const = 0;
};

// What the backend reports about devices and the system. Handlers may run on any thread.
struct CameraBackendEvents {
    std::function<void()> deviceConnected;
    std::function<void(const std::string& uniqueID)> deviceDisconnected;
    std::function<void()> systemDidWake;
};

class CameraBackend {
public:
    enum class AuthorizationStatus { notDetermined, restricted, denied, authorized, unknown };

    virtual ~CameraBackend() = default;

    virtual AuthorizationStatus authorizationStatus() = 0;
    // Asks for camera access once; `done` may run on any thread.
    virtual void requestAccess(std::function<void(bool granted)> done) = 0;
    // The attached cameras in discovery order.
    virtual std::vector<CameraDeviceInfo> discoverDevices() = 0;
    // Opens the camera for capture; nullptr with a reason in `error` when it cannot.
    virtual std::unique_ptr<CameraInput> openInput(const CameraDeviceInfo& device, std::string* error) = 0;

    // Starts and stops the device notifications. `events` replaces earlier ones.
    virtual void registerEvents(CameraBackendEvents events) = 0;
    virtual void unregisterEvents() = 0;
};

}  // namespace varn
