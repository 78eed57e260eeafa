// A camera backend without hardware: tests attach and detach cameras, answer the
// permission request, make opening or streaming fail, push frames through the open
// camera and raise runtime errors, all on the calling thread. It is driven through the
// same engine code as the Video4Linux backend.
#pragma once

#include "Varn/camera/CameraBackend.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varn {

class FakeCameraBackend final : public CameraBackend {
public:
    struct Camera {
        CameraDeviceInfo info;
        FrameSize size{1920, 1080};
        std::vector<FrameRateRange> frameRateRanges;
    };

    FakeCameraBackend();
    ~FakeCameraBackend() override;

    // CameraBackend
    AuthorizationStatus authorizationStatus() override;
    void requestAccess(std::function<void(bool)> done) override;
    std::vector<CameraDeviceInfo> discoverDevices() override;
    std::unique_ptr<CameraInput> openInput(const CameraDeviceInfo& device, std::string* error) override;
    void registerEvents(CameraBackendEvents events) override;
    void unregisterEvents() override;

    // Test controls.
    void setAuthorizationStatus(AuthorizationStatus status);
    // Answers the pending access request; false when none is pending.
    bool answerAccess(bool granted);
    bool accessRequested() const;

    // Adds a camera (at the end of the list) and reports the connection.
    void attach(Camera camera);
    // Removes a camera, stops its open input as a device loss would, and reports it.
    void detach(const std::string& uniqueID);
    void setOpenFails(const std::string& uniqueID, bool fails);
    void setStartFails(const std::string& uniqueID, bool fails);
    // The running input of the camera stops by itself and reports `error`.
    void failRunning(const std::string& uniqueID, const std::string& error = "I/O error");
    void raiseWake();

    // Hands a frame to the camera's running input; false when it does not run.
    bool deliverFrame(const std::string& uniqueID, PixelBufferPtr pixels,
                      std::optional<double> presentationTime = std::nullopt);

    bool eventsRegistered() const;
    int openCount(const std::string& uniqueID) const;
    int startCount(const std::string& uniqueID) const;
    std::optional<FrameDuration> lastFrameDuration(const std::string& uniqueID) const;
    bool isStreaming(const std::string& uniqueID) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace varn
