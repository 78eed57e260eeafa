// The camera backend for Linux: Video4Linux capture devices found through udev, hot-plug
// from udev's video4linux monitor, and wake-from-sleep noticed as a jump between the boot
// clock and the monotonic clock. A capture node the user may not open (EACCES) is the
// denied permission state; no camera at all is "authorised, no device".
#pragma once

#include "Varn/camera/CameraBackend.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace varn {

class V4l2CameraBackend final : public CameraBackend {
public:
    V4l2CameraBackend();
    ~V4l2CameraBackend() override;

    AuthorizationStatus authorizationStatus() override;
    void requestAccess(std::function<void(bool)> done) override;
    std::vector<CameraDeviceInfo> discoverDevices() override;
    std::unique_ptr<CameraInput> openInput(const CameraDeviceInfo& device, std::string* error) override;
    void registerEvents(CameraBackendEvents events) override;
    void unregisterEvents() override;

    // One capture node as discovery saw it.
    struct Node {
        std::string devnode;  // "/dev/video0"
        CameraDeviceInfo info;
    };
    std::vector<Node> discoverNodes(int* deniedCount = nullptr, int* nodeCount = nullptr);

private:
    void monitorLoop(int stopFd);

    std::mutex mutex_;
    std::map<std::string, std::string> idByDevnode_;  // from the last discovery
    CameraBackendEvents events_;
    std::thread monitor_;
    int stopFd_ = -1;
};

}  // namespace varn
