// The image of one camera frame: a reference-counted, immutable buffer of ours.
//
// Why our own type: frames fan out from the capture thread to the vision engine, the
// bench clip recorder and the live preview, each on its own thread, and each must be able
// to keep a frame for as long as it needs without copying it. A `PixelBufferPtr`
// (shared_ptr to const) gives exactly that. The pixels live in one contiguous block with a
// single row stride for every plane, so OpenCV wraps a frame without copying:
//
//     // NV12 ('420v'): luma rows, then interleaved chroma rows, same stride
//     cv::Mat yuv(buf.height() * 3 / 2, buf.width(), CV_8UC1,
//                 const_cast<uint8_t*>(buf.data()), buf.bytesPerRow());
//     cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV12);
//
// and the clip recorder hands the same bytes to the encoder by reference. The capture path
// converts each camera frame once, out of the driver's ring, into such a buffer (see
// V4l2CameraInput); from there on the frame is shared, never copied.
// Buffers come from a `PixelBufferPool`, which recycles the memory of released frames so
// the capture path does not allocate per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varn {

// Four-character pixel format codes, most significant byte first ('420v' = 0x34323076).
namespace pixfmt {
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}
// 4:2:0 bi-planar (NV12), video-range luma and chroma: what the camera delivers.
constexpr uint32_t k420v = fourcc('4', '2', '0', 'v');
// 4:2:0 bi-planar (NV12), full range.
constexpr uint32_t k420f = fourcc('4', '2', '0', 'f');
// 8-bit blue, green, red, alpha, one plane.
constexpr uint32_t kBGRA = fourcc('B', 'G', 'R', 'A');

// The code as text: its four bytes read as ASCII, or its decimal value when a byte is not
// printable ASCII.
std::string toText(uint32_t code);
}  // namespace pixfmt

class PixelBufferPool;

class PixelBuffer {
public:
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer();

    int width() const { return width_; }
    int height() const { return height_; }
    uint32_t pixelFormat() const { return format_; }
    // Row stride shared by every plane.
    size_t bytesPerRow() const { return bytesPerRow_; }
    int planeCount() const;
    // Start of plane `index` (NV12: 0 luma, 1 interleaved chroma).
    const uint8_t* plane(int index) const;
    uint8_t* mutablePlane(int index);
    // The whole block: every plane, one after the other.
    const uint8_t* data() const { return storage_.data(); }
    uint8_t* mutableData() { return storage_.data(); }
    size_t byteCount() const { return byteCountFor(format_, height_, bytesPerRow_); }

    // Bytes a buffer of this format needs; 0 for an unknown format.
    static size_t byteCountFor(uint32_t format, int height, size_t bytesPerRow);
    static size_t minimumBytesPerRow(uint32_t format, int width);

private:
    friend class PixelBufferPool;
    PixelBuffer(int width, int height, uint32_t format, size_t bytesPerRow, std::vector<uint8_t> storage,
                std::weak_ptr<PixelBufferPool> pool);

    int width_;
    int height_;
    uint32_t format_;
    size_t bytesPerRow_;
    std::vector<uint8_t> storage_;
    std::weak_ptr<PixelBufferPool> pool_;
};

using PixelBufferPtr = std::shared_ptr<const PixelBuffer>;
using MutablePixelBufferPtr = std::shared_ptr<PixelBuffer>;

// Hands out buffers and takes their memory back when the last reference goes.
// Thread-safe; released buffers may come back on any thread.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // Keeps at most `maxFree` released blocks for reuse.
    static std::shared_ptr<PixelBufferPool> create(size_t maxFree = 6);

    // A buffer whose pixels are whatever the memory held; nullptr for an unknown format or a size that is
    // not positive (4:2:0 formats need an even width and height).
    MutablePixelBufferPtr make(int width, int height, uint32_t format);

    // A pool-less buffer, for tests and tools.
    static MutablePixelBufferPtr makeUnpooled(int width, int height, uint32_t format);

private:
    explicit PixelBufferPool(size_t maxFree) : maxFree_(maxFree) {}
    friend class PixelBuffer;
    void recycle(std::vector<uint8_t> storage);

    size_t maxFree_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> free_;
};

}  // namespace varn
