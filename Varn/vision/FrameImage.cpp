/*
 * Converts in both directions between camera pixel buffers and OpenCV images. Reading wraps the
 * buffer's memory in a matrix header and lets the colour conversion write a separate BGR image, so
 * the result outlives the buffer. Writing allocates an unpooled buffer and fills it as BGRA, or as
 * NV12 by way of a planar I420 image.
 */
#include "Varn/vision/FrameImage.hpp"

#include "Varn/vision/ImageGeometry.hpp"

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace varn::vision {

cv::Mat bgrImage(const PixelBuffer& buffer)
{
    const int w = buffer.width(), h = buffer.height();
    if (w <= 0 || h <= 0) return {};
    cv::Mat out;
    auto* data = const_cast<uint8_t*>(buffer.data());
    switch (buffer.pixelFormat()) {
    case pixfmt::k420v:
    case pixfmt::k420f: {
        // NV12 is read as one single-channel image half as high again as the picture: 1280 x 720
        // becomes 1080 rows, 720 of luma and 360 of chroma. This relies on the chroma plane
        // following the luma directly with the same stride.
        const cv::Mat yuv(h * 3 / 2, w, CV_8UC1, data, buffer.bytesPerRow());
        cv::cvtColor(yuv, out, cv::COLOR_YUV2BGR_NV12);
        break;
    }
    case pixfmt::kBGRA: {
        const cv::Mat bgra(h, w, CV_8UC4, data, buffer.bytesPerRow());
        cv::cvtColor(bgra, out, cv::COLOR_BGRA2BGR);
        break;
    }
    default:
        break;
    }
    return out;
}

CameraFrame frameFromImage(const cv::Mat& image, double timestamp, double hostArrivalTime, bool nv12)
{
    const cv::Mat bgr = toBgr(image);
    CameraFrame frame;
    frame.timestamp = timestamp;
    frame.hostArrivalTime = hostArrivalTime;
    if (!nv12) {
        auto buffer = PixelBufferPool::makeUnpooled(bgr.cols, bgr.rows, pixfmt::kBGRA);
        // Without a buffer the frame still carries its two times, so callers must check
        // pixelBuffer.
        if (!buffer) return frame;
        cv::Mat dst(bgr.rows, bgr.cols, CV_8UC4, buffer->mutableData(), buffer->bytesPerRow());
        cv::cvtColor(bgr, dst, cv::COLOR_BGR2BGRA);
        frame.pixelBuffer = buffer;
        return frame;
    }
    // Clearing the lowest bit rounds down to even, as 4:2:0 chroma needs: 641 x 481 becomes 640 x
    // 480, dropping the last column and row.
    const int w = bgr.cols & ~1, h = bgr.rows & ~1;
    auto buffer = PixelBufferPool::makeUnpooled(w, h, pixfmt::k420v);
    if (!buffer) return frame;
    cv::Mat i420;
    cv::cvtColor(bgr(cv::Rect(0, 0, w, h)), i420, cv::COLOR_BGR2YUV_I420);
    const size_t stride = buffer->bytesPerRow();
    for (int y = 0; y < h; ++y) std::memcpy(buffer->mutablePlane(0) + y * stride, i420.ptr(y), size_t(w));
    // I420 stores all U samples and then all V samples behind the luma, without padding; for 640 x
    // 480 each block is 320 * 240 = 76800 bytes. NV12 wants them interleaved as U, V pairs, and
    // the target rows may be longer than w, so each row starts at a multiple of the stride.
    const uint8_t* u = i420.ptr(h);
    const uint8_t* v = u + size_t(w / 2) * size_t(h / 2);
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* row = buffer->mutablePlane(1) + y * stride;
        for (int x = 0; x < w / 2; ++x) {
            row[2 * x] = u[y * (w / 2) + x];
            row[2 * x + 1] = v[y * (w / 2) + x];
        }
    }
    frame.pixelBuffer = buffer;
    return frame;
}

}  // namespace varn::vision
