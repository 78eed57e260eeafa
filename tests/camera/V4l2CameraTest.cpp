/*
 * Checks the V4L2 capture path in three parts: the engine's state on a machine without a camera,
 * the conversion of driver frames to NV12, and the pool that supplies the output buffers. The
 * conversion tests share one grey picture drawn in SetUp. Each encodes it in a camera format,
 * converts it, and compares the resulting luma with the source through expectSamePicture. Only the
 * engine test depends on the machine, and it skips itself where a camera or an inaccessible video
 * node is present.
 */
#include "Varn/camera/CameraEngine.hpp"
#include "Varn/camera/V4l2CameraBackend.hpp"
#include "Varn/camera/V4l2FrameConverter.hpp"
#include "core/base/ManualTaskQueue.hpp"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace varn {
namespace {

TEST(V4l2CameraBackendTest, WithoutACameraTheEngineReportsNoDevice)
{
    auto backend = std::make_shared<V4l2CameraBackend>();
    if (!backend->discoverDevices().empty()) GTEST_SKIP() << "this machine has a camera";
    auto queue = std::make_shared<ManualTaskQueue>();
    auto engine = CameraEngine::create(backend, queue);
    std::vector<CameraEngineState> states;
    engine->stateBox().set([&](const CameraEngineState& s) { states.push_back(s); });
    engine->start();
    queue->runUntilIdle();
    ASSERT_FALSE(states.empty());
    if (states.back().authState == CameraAuthState::denied) GTEST_SKIP() << "video nodes exist but are not ours";
    EXPECT_EQ(states.back().authState, CameraAuthState::noDevice);
    EXPECT_FALSE(states.back().isRunning);
    EXPECT_TRUE(states.back().availableDevices.empty());
    engine->stop();
    queue->runUntilIdle();
    // Stopping replaces the noDevice state with authorized, so an observer does not keep showing
    // the missing camera after the engine has stopped.
    EXPECT_EQ(states.back().authState, CameraAuthState::authorized);
}

// Every camera format leaves as a video-range NV12 buffer of the same picture.
class V4l2FrameConverterTest : public testing::Test {
protected:
    static constexpr int kW = 64;
    static constexpr int kH = 48;

    void SetUp() override
    {
        // A horizontal grey ramp with a bright square.
        bgr = cv::Mat(kH, kW, CV_8UC3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The ramp runs from 40 at x = 0 to 166 at x = 63, so the square at 220 stands out
                // everywhere. Blue, green and red are equal, which lets the tests below use any
                // channel as the luma source.
                uint8_t v = uint8_t(40 + x * 2);
                if (x >= 16 && x < 32 && y >= 16 && y < 32) v = 220;
                bgr.at<cv::Vec3b>(y, x) = {v, v, v};
            }
    }

    // Luma of the converted frame, back in full range for comparing with the source.
    static cv::Mat lumaOf(const PixelBufferPtr& buf)
    {
        // This Mat only wraps the buffer's memory and must not outlive it. The cast is there
        // because the constructor takes a non-const pointer; the pixels are only read.
        cv::Mat y(buf->height(), buf->width(), CV_8UC1, const_cast<uint8_t*>(buf->plane(0)), buf->bytesPerRow());
        cv::Mat full;
        // Undoes the video range as (y - 16) * 255 / 219, so 16 becomes 0 and 235 becomes 255. The
        // result lands in newly allocated memory, so it stays valid without the buffer.
        y.convertTo(full, CV_8UC1, 255.0 / 219.0, -16 * 255.0 / 219.0);
        return full;
    }

    void expectSamePicture(const PixelBufferPtr& out, double tolerance)
    {
        ASSERT_TRUE(out);
        EXPECT_EQ(out->pixelFormat(), pixfmt::k420v);
        EXPECT_EQ(out->width(), kW);
        EXPECT_EQ(out->height(), kH);
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        cv::Mat diff;
        cv::absdiff(lumaOf(out), grey, diff);
        // The tolerance is a mean over the picture in full-range grey levels, so it absorbs
        // rounding and coding loss but not a displaced or skewed image.
        EXPECT_LE(cv::mean(diff)[0], tolerance);
    }

    cv::Mat bgr;
    std::shared_ptr<PixelBufferPool> pool = PixelBufferPool::create();
};

TEST_F(V4l2FrameConverterTest, Yuyv)
{
    std::vector<uint8_t> yuyv(size_t(kW) * 2 * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t v = bgr.at<cv::Vec3b>(y, x)[0];
            // YUYV stores luma in the even bytes and chroma in the odd ones. The integer scaling
            // rounds down: 220 becomes 16 + 188 = 204, which lumaOf turns back into 219, hence a
            // tolerance above zero.
            yuyv[size_t(y) * kW * 2 + size_t(x) * 2] = uint8_t(16 + v * 219 / 255);
            yuyv[size_t(y) * kW * 2 + size_t(x) * 2 + 1] = 128;
        }
    V4l2FrameConverter converter(V4L2_PIX_FMT_YUYV, kW, kH, kW * 2, pool);
    expectSamePicture(converter.convert(yuyv.data(), yuyv.size()), 2.0);
    EXPECT_FALSE(converter.convert(yuyv.data(), yuyv.size() / 2));  // short frame
    // With a stride of 0 the converter has to fall back to tightly packed rows, here 128 bytes,
    // and give the same picture.
    V4l2FrameConverter unstrided(V4L2_PIX_FMT_YUYV, kW, kH, 0, pool);  // a driver that reports no stride
    expectSamePicture(unstrided.convert(yuyv.data(), yuyv.size()), 2.0);
}

TEST_F(V4l2FrameConverterTest, Nv12WithPaddedRows)
{
    const size_t stride = kW + 32;
    // Each 96-byte row carries 64 pixels, and the 32 padding bytes of the luma rows keep 0xEE. A
    // converter that ignored the stride would mix them into the picture and skew it.
    std::vector<uint8_t> nv12(stride * kH * 3 / 2, 0xEE);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) nv12[size_t(y) * stride + size_t(x)] = uint8_t(16 + bgr.at<cv::Vec3b>(y, x)[0] * 219 / 255);
    for (size_t i = 0; i < stride * kH / 2; ++i) nv12[stride * kH + i] = 128;
    V4l2FrameConverter converter(V4L2_PIX_FMT_NV12, kW, kH, stride, pool);
    auto out = converter.convert(nv12.data(), nv12.size());
    expectSamePicture(out, 1.0);
    EXPECT_EQ(out->plane(1)[0], 128);
}

TEST_F(V4l2FrameConverterTest, MotionJpeg)
{
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
    V4l2FrameConverter converter(V4L2_PIX_FMT_MJPEG, kW, kH, 0, pool);
    // JPEG is lossy even at quality 95, so the tolerance is wider than for the raw formats.
    expectSamePicture(converter.convert(jpeg.data(), jpeg.size()), 4.0);

    // A JPEG stream starts with the bytes FF D8, so a run of 0x55 cannot be decoded.
    std::vector<uint8_t> garbage(200, 0x55);
    EXPECT_FALSE(converter.convert(garbage.data(), garbage.size()));
    EXPECT_FALSE(converter.lastError().empty());
    // A bad frame does not spoil the next good one.
    expectSamePicture(converter.convert(jpeg.data(), jpeg.size()), 4.0);
}

TEST(PixelBufferPoolTest, ReusesReleasedMemoryAndRefusesBadGeometry)
{
    auto pool = PixelBufferPool::create(2);
    const uint8_t* first;
    {
        auto a = pool->make(64, 48, pixfmt::k420v);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->bytesPerRow() % 64, 0u);
        EXPECT_EQ(a->plane(1), a->plane(0) + a->bytesPerRow() * 48);
        // Only the address is kept for the comparison below. The buffer itself is released at the
        // end of this block, which lets the pool hand its memory out again.
        first = a->data();
    }
    auto b = pool->make(64, 48, pixfmt::k420v);
    EXPECT_EQ(b->data(), first);
    // An odd width cannot be halved for 4:2:0 chroma, so it is refused, as are a zero width and an
    // unknown pixel format.
    EXPECT_FALSE(pool->make(63, 48, pixfmt::k420v));
    EXPECT_FALSE(pool->make(0, 48, pixfmt::kBGRA));
    EXPECT_FALSE(pool->make(64, 48, pixfmt::fourcc('a', 'b', 'c', 'd')));
    // A buffer outliving its pool frees its own memory.
    pool.reset();
    b.reset();
}

}  // namespace
}  // namespace varn
