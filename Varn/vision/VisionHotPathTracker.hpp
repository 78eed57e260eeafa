// The default hot-path tracker ("vision-track-object"): a CSRT correlation-filter tracker on a
// working image at most 640 pixels wide (CSRT held small walking people where KCF lost them;
// its cost grows with the box, and the engine restarts it on every detection frame). CSRT
// reports no confidence, so the tracker computes one from how much the tracked patch still looks
// like the patch it was started on: the mean of the normalised cross-correlation of the two
// (small, blurred grey patches, so a swinging arm costs little) and the similarity of their
// hue-saturation histograms (clothing colour, indifferent to pose), clamped to 0...1. Tracking
// ends when CSRT reports a failure. Runs on the vision engine's queue.
#pragma once

#include "Varn/vision/HotPathTracker.hpp"

#include <opencv2/tracking.hpp>

namespace varn {

class VisionHotPathTracker final : public HotPathTracker {
public:
    static constexpr const char* trackerName = "vision-track-object";
    static constexpr int defaultWorkingWidth = 640;

    explicit VisionHotPathTracker(int workingWidth = defaultWorkingWidth);

    std::string name() const override { return trackerName; }
    // Always true: a frame CSRT rejects leaves the target set, and the next track ends it.
    bool start(const cv::Mat& frame, const NormalizedRect& box) override;
    std::optional<TrackedBox> track(const cv::Mat& frame, double frameTime) override;
    bool reanchorsOnDetections() const override { return true; }
    bool isTracking() const override { return tracking_; }
    std::optional<NormalizedRect> currentBox() const override;
    void reset() override;

private:
    cv::Mat workingImage(const cv::Mat& frame) const;
    struct Appearance {
        cv::Mat grey;       // small blurred patch
        cv::Mat histogram;  // hue-saturation, normalised
        bool empty() const { return grey.empty(); }
    };
    static Appearance appearance(const cv::Mat& image, const cv::Rect& box);
    static float similarity(const Appearance& a, const Appearance& b);

    int workingWidth_;
    cv::Ptr<cv::TrackerCSRT> tracker_;  // null when the first frame was rejected
    bool tracking_ = false;
    NormalizedRect box_;
    Appearance start_;
};

}  // namespace varn
