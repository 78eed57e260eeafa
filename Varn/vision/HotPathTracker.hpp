// The per-frame subject tracker the vision engine owns: started on the subject's box in one
// frame, then asked frame by frame where that box has gone. Boxes are in rectangle space
// (normalised, origin lower left, y up). Frames are camera pictures as captured, asked for in
// the form the tracker needs (grey, BGR or a BGR region), or plain BGR or grey images. Not safe
// for concurrent use: every call comes from the vision engine's queue.
#pragma once

#include "Varn/vision/FrameView.hpp"
#include "core/perception/NormalizedRect.hpp"

#include <opencv2/core.hpp>

#include <optional>
#include <string>

namespace varn {

struct TrackedBox {
    NormalizedRect box;
    float confidence = 0;  // 0...1
};

class HotPathTracker {
public:
    virtual ~HotPathTracker() = default;

    // The raw value of the tracker's HotPathChoice.
    virtual std::string name() const = 0;
    // Begins following `box` in this frame; true when the tracker now holds a target.
    virtual bool start(const vision::FrameView& frame, const NormalizedRect& box) = 0;
    // The target's box in this frame, or nothing (then tracking has ended).
    virtual std::optional<TrackedBox> track(const vision::FrameView& frame, double frameTime) = 0;
    // The caller should restart the tracker from a fresh detection overlapping its box.
    virtual bool reanchorsOnDetections() const = 0;
    virtual bool isTracking() const = 0;
    virtual std::optional<NormalizedRect> currentBox() const = 0;
    // Drops the target.
    virtual void reset() = 0;
};

}  // namespace varn
