// The camera picture for the live preview, newest only. The capture session hands every frame
// to `offer` on its delivery thread; a frame still waiting there is replaced, never queued.
// A conversion queue of its own ("preview.convert") turns the waiting frame, NV12 as the
// camera delivers it (or BGRA), into an RGB picture of exactly the size the preview draws it
// at, in one scaling pass; the main thread takes the newest picture at each display refresh
// and only copies it to the screen. A picture not taken before the next one is ready is
// dropped. The counters say how many frames came, were shown and were skipped.
//
// Threads: `offer` from any thread; `setTargetSize`, `take` and `counters` from the main
// thread; conversion on the feed's own queue, joined when the feed goes.
#pragma once

#include "Varn/camera/CameraFrame.hpp"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct SwsContext;

namespace varn {
class SerialQueue;
}

namespace varn::ui {

struct PreviewPicture {
    QImage image;            // RGB32, the size asked for when it was converted
    QSize frameSize;         // the camera frame's own size
    double timestamp = 0;    // the frame's presentation time
};

class PreviewFrameFeed : public std::enable_shared_from_this<PreviewFrameFeed> {
public:
    struct Counters {
        uint64_t delivered = 0;  // frames offered
        uint64_t converted = 0;
        uint64_t shown = 0;      // pictures taken by the preview
        uint64_t skipped = 0;    // replaced before conversion, or converted but never taken
    };

    static std::shared_ptr<PreviewFrameFeed> create();
    ~PreviewFrameFeed();

    PreviewFrameFeed(const PreviewFrameFeed&) = delete;
    PreviewFrameFeed& operator=(const PreviewFrameFeed&) = delete;

    // Any thread: the newest frame replaces the one waiting.
    void offer(const CameraFrame& frame);
    // Main thread: the size (device pixels) the next pictures are made at; empty: none made.
    void setTargetSize(QSize size);
    // Main thread: the newest picture not taken yet.
    std::optional<PreviewPicture> take();
    Counters counters() const;

    // Converts one frame to a picture of `size` (the conversion step, for tests and
    // benchmarks); a null image for an unknown pixel format.
    QImage convert(const PixelBuffer& buffer, QSize size);

private:
    PreviewFrameFeed();
    void drain();

    std::unique_ptr<SerialQueue> queue_;

    std::mutex mutex_;
    std::optional<CameraFrame> waiting_;
    bool draining_ = false;
    std::optional<PreviewPicture> ready_;
    QSize target_;

    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> converted_{0};
    std::atomic<uint64_t> shown_{0};
    std::atomic<uint64_t> skipped_{0};

    // Conversion queue only.
    SwsContext* sws_ = nullptr;
    std::vector<QImage> images_;  // recycled once the preview no longer holds them
};

}  // namespace varn::ui
