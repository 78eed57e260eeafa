// Turns what a Video4Linux camera delivers (NV12, YUYV or Motion-JPEG) into the one frame
// format the rest of the system takes: a pooled '420v' (NV12, video range) pixel buffer.
// Used on the delivery thread of `V4l2CameraInput`; not thread-safe.
#pragma once

#include "Varn/camera/PixelBuffer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace varn {

class V4l2FrameConverter {
public:
    // `v4l2Format` is the driver's fourcc (V4L2_PIX_FMT_NV12, _YUYV or _MJPEG);
    // `bytesPerLine` the driver's row stride (unused for Motion-JPEG).
    V4l2FrameConverter(uint32_t v4l2Format, int width, int height, size_t bytesPerLine,
                       std::shared_ptr<PixelBufferPool> pool);
    ~V4l2FrameConverter();
    V4l2FrameConverter(const V4l2FrameConverter&) = delete;
    V4l2FrameConverter& operator=(const V4l2FrameConverter&) = delete;

    // The converted frame, or nullptr when the data is short or does not decode
    // (`lastError` says why).
    PixelBufferPtr convert(const uint8_t* data, size_t size);
    const std::string& lastError() const { return lastError_; }

    // The size of the frames it produces (odd dimensions lose their last row or column).
    int outputWidth() const { return outWidth_; }
    int outputHeight() const { return outHeight_; }

private:
    PixelBufferPtr fromNv12(const uint8_t* data, size_t size);
    PixelBufferPtr scale(const uint8_t* const src[], const int srcStride[], int srcFormat, bool fullRange,
                         int srcWidth, int srcHeight);
    PixelBufferPtr fromMjpeg(const uint8_t* data, size_t size);

    uint32_t format_;
    int width_;
    int height_;
    int outWidth_;
    int outHeight_;
    size_t bytesPerLine_;
    std::shared_ptr<PixelBufferPool> pool_;
    std::string lastError_;
    SwsContext* sws_ = nullptr;
    int swsSrcFormat_ = -1;
    bool swsFullRange_ = false;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVPacket* packet_ = nullptr;
};

}  // namespace varn
