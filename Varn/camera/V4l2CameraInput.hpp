// One opened Video4Linux camera: format negotiation (NV12, then YUYV, then Motion-JPEG, at
// the largest size up to 1920 x 1080 that runs at 30 frames per second or more), frame
// intervals through VIDIOC_S_PARM, and memory-mapped streaming on a delivery thread named
// "camera.video". Each frame is converted once, out of the driver's ring, into a pooled
// '420v' pixel buffer and the driver's buffer goes straight back: a slow consumer loses
// frames instead of stalling the camera, and frames stay valid after the camera is gone.
// When several frames are ready at once only the newest is delivered (late frames are
// discarded). ENODEV, EIO and other streaming failures stop the input and are reported
// through the error callback.
#pragma once

#include "Varn/camera/CameraBackend.hpp"
#include "Varn/camera/PixelBuffer.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varn {

class V4l2CameraInput final : public CameraInput {
public:
    // Opens and configures `devnode`; nullptr with a reason when it cannot.
    static std::unique_ptr<V4l2CameraInput> open(const std::string& devnode, CameraDeviceInfo info, std::string* error);
    ~V4l2CameraInput() override;

    const CameraDeviceInfo& device() const override { return info_; }
    FrameSize activeFormatSize() const override;
    std::vector<FrameRateRange> frameRateRanges() const override;
    bool setFrameDuration(FrameDuration duration) override;
    bool startRunning(FrameCallback onFrame, ErrorCallback onError) override;
    void stopRunning() override;
    bool isRunning() const override { return running_.load(); }

private:
    V4l2CameraInput(std::string devnode, CameraDeviceInfo info);
    bool reopen(std::string* error);
    bool configureFormat(std::string* error);
    void releaseBuffers();
    void deliveryLoop(FrameCallback onFrame, ErrorCallback onError);

    struct Mapping {
        void* start = nullptr;
        size_t length = 0;
    };

    std::string devnode_;
    CameraDeviceInfo info_;
    int fd_ = -1;
    bool needsReopen_ = false;
    uint32_t pixelFormat_ = 0;
    int width_ = 0;
    int height_ = 0;
    size_t bytesPerLine_ = 0;
    std::optional<FrameDuration> frameDuration_;
    std::vector<Mapping> buffers_;
    std::shared_ptr<PixelBufferPool> pool_ = PixelBufferPool::create();
    std::atomic<bool> running_{false};
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace varn
