/*
 * Builds camera frames as single blocks of memory and reuses those blocks. The pool checks the
 * geometry, pads the row stride, takes a free block of exactly the needed size or allocates one,
 * and wraps it in a buffer that refers back to the pool only weakly. When the last reference to a
 * pooled buffer goes, its destructor returns the block to the pool. The mutex guards just the free
 * list, so buffers may be released on a different thread from the one that makes them.
 */
#include "Varn/camera/PixelBuffer.hpp"

#include <algorithm>
#include <utility>

namespace varn {

namespace pixfmt {
std::string toText(uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned byte = (code >> shift) & 0xff;
        if (byte < 0x20 || byte > 0x7e) return std::to_string(code);
        text.push_back(char(byte));
    }
    return text;
}
}  // namespace pixfmt

namespace {
bool isBiPlanar420(uint32_t format) { return format == pixfmt::k420v || format == pixfmt::k420f; }
// Rows start on 64-byte boundaries, which SIMD converters like.
size_t alignedStride(size_t bytes) { return (bytes + 63) & ~size_t(63); }
}  // namespace

PixelBuffer::PixelBuffer(int width, int height, uint32_t format, size_t bytesPerRow, std::vector<uint8_t> storage,
                         std::weak_ptr<PixelBufferPool> pool)
    : width_(width), height_(height), format_(format), bytesPerRow_(bytesPerRow), storage_(std::move(storage)),
      pool_(std::move(pool))
{
}

PixelBuffer::~PixelBuffer()
{
    // lock() gives null once the pool is gone, so a frame may outlive its pool and its block is
    // then freed with the member. Otherwise the temporary reference keeps the pool alive during
    // recycle().
    if (auto pool = pool_.lock()) pool->recycle(std::move(storage_));
}

int PixelBuffer::planeCount() const { return isBiPlanar420(format_) ? 2 : 1; }

const uint8_t* PixelBuffer::plane(int index) const
{
    if (index <= 0) return storage_.data();
    // Chroma starts after `height` padded luma rows: for 1280x720 at stride 1280 that is byte
    // 921600.
    if (index == 1 && isBiPlanar420(format_)) return storage_.data() + bytesPerRow_ * size_t(height_);
    return nullptr;
}

uint8_t* PixelBuffer::mutablePlane(int index) { return const_cast<uint8_t*>(std::as_const(*this).plane(index)); }

size_t PixelBuffer::minimumBytesPerRow(uint32_t format, int width)
{
    if (width <= 0) return 0;
    if (isBiPlanar420(format)) return size_t(width);
    if (format == pixfmt::kBGRA) return size_t(width) * 4;
    return 0;
}

size_t PixelBuffer::byteCountFor(uint32_t format, int height, size_t bytesPerRow)
{
    if (height <= 0) return 0;
    // Chroma adds half as many rows as luma, at the same stride: 1280 * 720 * 3 / 2 = 1382400
    // bytes.
    if (isBiPlanar420(format)) return bytesPerRow * size_t(height) * 3 / 2;
    if (format == pixfmt::kBGRA) return bytesPerRow * size_t(height);
    return 0;
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(size_t maxFree)
{
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(maxFree));
}

namespace {
bool validGeometry(int width, int height, uint32_t format)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
    if (isBiPlanar420(format) && (width % 2 != 0 || height % 2 != 0)) return false;
    // An unknown format has a minimum row of 0 and is turned away here.
    return PixelBuffer::minimumBytesPerRow(format, width) > 0;
}
}  // namespace

MutablePixelBufferPtr PixelBufferPool::make(int width, int height, uint32_t format)
{
    if (!validGeometry(width, height, format)) return nullptr;
    // An NV12 width of 1284 gives (1284 + 63) & ~63 = 1344 bytes per row, so readers must step by
    // the stride and not by the width.
    size_t stride = alignedStride(PixelBuffer::minimumBytesPerRow(format, width));
    size_t bytes = PixelBuffer::byteCountFor(format, height, stride);
    std::vector<uint8_t> storage;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(free_.begin(), free_.end(), [&](const auto& s) { return s.size() == bytes; });
        if (it != free_.end()) {
            storage = std::move(*it);
            free_.erase(it);
        }
    }
    // Only a miss gets here with the wrong size (an empty vector); allocating after the lock is
    // dropped keeps other threads from waiting on it.
    if (storage.size() != bytes) storage.resize(bytes);
    return MutablePixelBufferPtr(new PixelBuffer(width, height, format, stride, std::move(storage), weak_from_this()));
}

MutablePixelBufferPtr PixelBufferPool::makeUnpooled(int width, int height, uint32_t format)
{
    if (!validGeometry(width, height, format)) return nullptr;
    size_t stride = alignedStride(PixelBuffer::minimumBytesPerRow(format, width));
    std::vector<uint8_t> storage(PixelBuffer::byteCountFor(format, height, stride));
    return MutablePixelBufferPtr(new PixelBuffer(width, height, format, stride, std::move(storage), {}));
}

void PixelBufferPool::recycle(std::vector<uint8_t> storage)
{
    std::lock_guard lock(mutex_);
    if (free_.size() < maxFree_) free_.push_back(std::move(storage));
    // Otherwise the block is freed here; pools shrink back to `maxFree_`.
}

}  // namespace varn
