// The default hot-path tracker ("vision-track-object"): pyramidal Lucas-Kanade point tracking on
// a grey working image at most 640 pixels wide. Each frame a grid of points over the middle of
// the box is followed forward to the new frame and back again; points that do not come back to
// where they started (the forward-backward error above the median, or above a hard limit) are
// dropped, and the box moves by the median displacement of the rest and scales by the median
// change of their spacing. Grey is all it needs, which an NV12 frame has in its luma plane, so
// following the subject costs no colour conversion and, because only a window around the box
// enters the pyramids, little more than the box itself.
//
// Point flow says nothing about whether the box still holds the person, so the confidence comes
// from how much the tracked patch still looks like the patch it was started on: the mean of the
// normalised cross-correlation of the two (small, blurred grey patches, so a swinging arm costs
// little) and the similarity of their hue-saturation histograms (clothing colour, indifferent to
// pose), clamped to 0...1. Only the box itself is converted to colour for the histogram.
//
// Tracking ends when too few points survive (the target vanished or was covered by something
// that moves differently), when even the surviving points come back badly, when the box leaves
// the picture, or when the frame size changes. Runs on the vision engine's queue.
#pragma once

#include "Varn/vision/HotPathTracker.hpp"

#include <vector>

namespace varn {

class VisionHotPathTracker final : public HotPathTracker {
public:
    static constexpr const char* trackerName = "vision-track-object";
    static constexpr int defaultWorkingWidth = 640;

    explicit VisionHotPathTracker(int workingWidth = defaultWorkingWidth);

    std::string name() const override { return trackerName; }
    // Always true: a box too small to follow leaves the target set, and the next track ends it.
    bool start(const vision::FrameView& frame, const NormalizedRect& box) override;
    std::optional<TrackedBox> track(const vision::FrameView& frame, double frameTime) override;
    bool reanchorsOnDetections() const override { return true; }
    bool isTracking() const override { return tracking_; }
    std::optional<NormalizedRect> currentBox() const override;
    void reset() override;

private:
    struct Appearance {
        cv::Mat grey;       // small blurred patch
        cv::Mat histogram;  // hue-saturation, normalised
        bool empty() const { return grey.empty(); }
    };
    // The grey working image of `frame` and its scale relative to the frame.
    cv::Mat workingImage(const vision::FrameView& frame, double& scale) const;
    // `box` in working pixels; `scale` maps them to frame pixels.
    static Appearance appearance(const vision::FrameView& frame, const cv::Mat& working, const cv::Rect2d& box,
                                 double scale);
    static float similarity(const Appearance& a, const Appearance& b);
    // The box moved from `previous_` to `current`, or nothing when the points were lost.
    std::optional<cv::Rect2d> follow(const cv::Mat& current);

    int workingWidth_;
    bool tracking_ = false;
    NormalizedRect box_;
    // The last frame's working image and the box in it (working pixels, top-left origin);
    // empty when the start box could not be followed.
    cv::Mat previous_;
    cv::Rect2d boxPx_;
    cv::Size frameSize_;
    Appearance start_;
    // Scratch kept between frames to spare allocations.
    std::vector<cv::Point2f> points_, forward_, backward_;
    std::vector<unsigned char> forwardStatus_, backwardStatus_;
    std::vector<float> errors_;
};

}  // namespace varn
