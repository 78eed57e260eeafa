/*
 * Moves camera frames to the preview through two one-element slots guarded by one mutex: the
 * waiting frame and the finished picture. offer fills the first slot and posts a drain job only
 * when none is pending or running; drain then empties that slot, runs convert outside the lock and
 * leaves the result for take. Until setTargetSize has given a non-empty size, drain discards the
 * frames it finds. The counters are atomics, so they can be read without the mutex.
 */
#include "Varn/ui/operator/PreviewFrameFeed.hpp"

#include "Varn/camera/FfmpegLog.hpp"
#include "core/base/SerialQueue.hpp"

#include <atomic>
#include <utility>

extern "C" {
#include <libswscale/swscale.h>
}

namespace varn::ui {

namespace {

// Leaves room for one picture held by the preview, one ready to be taken and one being written.
constexpr std::size_t keptImages = 3;

}  // namespace

std::shared_ptr<PreviewFrameFeed> PreviewFrameFeed::create()
{
    // The constructor is private, which rules out make_shared; shared ownership is needed because
    // offer calls weak_from_this.
    return std::shared_ptr<PreviewFrameFeed>(new PreviewFrameFeed());
}

PreviewFrameFeed::PreviewFrameFeed() : queue_(std::make_unique<SerialQueue>("preview.convert"))
{
    quietFfmpegLog();
}

PreviewFrameFeed::~PreviewFrameFeed()
{
    // The queue must stop before the scaler context is freed, since a conversion still running
    // uses it.
    queue_->shutdown();
    sws_freeContext(sws_);
}

void PreviewFrameFeed::offer(const CameraFrame& frame)
{
    if (!frame.pixelBuffer) return;
    ++delivered_;
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (waiting_) ++skipped_;
        waiting_ = frame;
        // The flag changes only under the mutex, so a frame is either seen by the drain already
        // under way or gets a new one posted.
        if (!draining_) {
            draining_ = true;
            post = true;
        }
    }
    if (post) {
        // The job holds no strong reference, so a queued job does not keep the feed alive and does
        // nothing once it is gone.
        std::weak_ptr<PreviewFrameFeed> weak = weak_from_this();
        queue_->post([weak] {
            if (auto feed = weak.lock()) feed->drain();
        });
    }
}

void PreviewFrameFeed::setTargetSize(QSize size)
{
    std::lock_guard lock(mutex_);
    target_ = size;
}

std::optional<PreviewPicture> PreviewFrameFeed::take()
{
    std::optional<PreviewPicture> picture;
    {
        std::lock_guard lock(mutex_);
        // Emptying the slot keeps the same picture from being handed out, and counted as shown,
        // twice.
        picture = std::exchange(ready_, std::nullopt);
    }
    if (picture) ++shown_;
    return picture;
}

PreviewFrameFeed::Counters PreviewFrameFeed::counters() const
{
    return {delivered_.load(), converted_.load(), shown_.load(), skipped_.load()};
}

void PreviewFrameFeed::drain()
{
    for (;;) {
        CameraFrame frame;
        QSize size;
        {
            std::lock_guard lock(mutex_);
            // The empty check and the clearing of the flag share one lock. If they were split, an
            // offer in between would post no job and its frame would be stranded until the next
            // offer.
            if (!waiting_) {
                draining_ = false;
                return;
            }
            frame = std::move(*waiting_);
            waiting_.reset();
            size = target_;
        }
        if (size.isEmpty()) {
            ++skipped_;
            continue;
        }
        PreviewPicture picture;
        // Runs without the mutex, so a slow conversion does not block offer or take.
        picture.image = convert(*frame.pixelBuffer, size);
        picture.frameSize = QSize(frame.pixelBuffer->width(), frame.pixelBuffer->height());
        picture.timestamp = frame.timestamp;
        frame = {};  // the camera's buffer goes back to its pool now
        if (picture.image.isNull()) {
            ++skipped_;
            continue;
        }
        ++converted_;
        std::lock_guard lock(mutex_);
        if (ready_) ++skipped_;
        ready_ = std::move(picture);
    }
}

QImage PreviewFrameFeed::convert(const PixelBuffer& buffer, QSize size)
{
    int srcFormat;
    bool fullRange = false;
    switch (buffer.pixelFormat()) {
    case pixfmt::k420f: fullRange = true; [[fallthrough]];
    case pixfmt::k420v: srcFormat = AV_PIX_FMT_NV12; break;
    case pixfmt::kBGRA: srcFormat = AV_PIX_FMT_BGRA; fullRange = true; break;
    default: return {};
    }
    const int w = buffer.width();
    const int h = buffer.height();
    // The cached call returns the same context while sizes and formats stay equal and otherwise
    // frees it for a new one, so the result must replace the old pointer.
    sws_ = sws_getCachedContext(sws_, w, h, AVPixelFormat(srcFormat), size.width(), size.height(), AV_PIX_FMT_BGRA,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return {};
    if (srcFormat == AV_PIX_FMT_NV12) {
        // HD cameras speak BT.709, smaller ones BT.601.
        const int* coefficients = sws_getCoefficients(h >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        // Output is full range; brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave
        // contrast and saturation unchanged.
        sws_setColorspaceDetails(sws_, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    }

    // A picture the preview no longer holds is written again instead of a new one.
    QImage image;
    for (QImage& kept : images_) {
        // Detached means the list holds the only reference, so nobody else can be reading these
        // pixels.
        if (kept.size() == size && kept.isDetached()) {
            // The preview's last use of these pixels happens before its release of them.
            std::atomic_thread_fence(std::memory_order_acquire);
            image = kept;
            break;
        }
    }
    if (image.isNull()) {
        image = QImage(size, QImage::Format_RGB32);
        if (image.isNull()) return {};
        // Dropping the oldest entry only releases the list's reference; a preview still holding
        // that picture keeps its pixels.
        if (images_.size() >= keptImages) images_.erase(images_.begin());
        images_.push_back(image);
    }
    // The pixels are written through the shared data on purpose: `image` and its kept twin
    // share one buffer, and bits() on a shared image would detach it.
    uchar* bits = const_cast<uchar*>(std::as_const(image).constBits());
    // NV12 has a luma plane and a plane of interleaved chroma, BGRA a single plane.
    const uint8_t* src[4] = {buffer.plane(0), buffer.planeCount() > 1 ? buffer.plane(1) : nullptr, nullptr, nullptr};
    const int stride = int(buffer.bytesPerRow());
    const int srcStride[4] = {stride, buffer.planeCount() > 1 ? stride : 0, 0, 0};
    uint8_t* dst[4] = {bits, nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws_, src, srcStride, 0, h, dst, dstStride);
    return image;
}

}  // namespace varn::ui
