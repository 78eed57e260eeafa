#include "Varn/vision/VisionHotPathTracker.hpp"

#include "Varn/vision/ImageGeometry.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

const cv::Size templateSize{24, 48};

cv::TrackerCSRT::Params csrtParams()
{
    cv::TrackerCSRT::Params params;
    params.psr_threshold = 0.035f;
    return params;
}

cv::Rect clippedPixels(const cv::Rect2d& r, cv::Size size)
{
    return cv::Rect(cv::Point(cvFloor(r.x), cvFloor(r.y)), cv::Point(cvCeil(r.x + r.width), cvCeil(r.y + r.height))) &
           cv::Rect(cv::Point(0, 0), size);
}

}  // namespace

VisionHotPathTracker::VisionHotPathTracker(int workingWidth) : workingWidth_(std::max(64, workingWidth)) {}

cv::Mat VisionHotPathTracker::workingImage(const cv::Mat& frame) const
{
    return vision::toBgr(vision::scaledToWidth(frame, workingWidth_));
}

cv::Mat VisionHotPathTracker::templatePatch(const cv::Mat& image, const cv::Rect2d& box) const
{
    const cv::Rect r = clippedPixels(box, image.size());
    if (r.width < 2 || r.height < 2) return {};
    cv::Mat grey = vision::toGrey(image(r));
    cv::Mat patch;
    cv::resize(grey, patch, templateSize, 0, 0, cv::INTER_AREA);
    return patch;
}

bool VisionHotPathTracker::start(const cv::Mat& frame, const NormalizedRect& box)
{
    tracker_.reset();
    startTemplate_.release();
    tracking_ = true;
    box_ = box;
    if (frame.empty()) return true;
    try {
        const cv::Mat image = workingImage(frame);
        const cv::Rect r = clippedPixels(vision::toPixels(box, image.size()), image.size());
        if (r.width < 4 || r.height < 4) return true;
        cv::Ptr<cv::TrackerCSRT> tracker = cv::TrackerCSRT::create(csrtParams());
        tracker->init(image, r);
        tracker_ = tracker;
        startTemplate_ = templatePatch(image, r);
    } catch (const cv::Exception&) {
        tracker_.reset();
    }
    return true;
}

std::optional<TrackedBox> VisionHotPathTracker::track(const cv::Mat& frame, double /*frameTime*/)
{
    if (!tracking_) return std::nullopt;
    if (!tracker_ || frame.empty()) {
        reset();
        return std::nullopt;
    }
    try {
        const cv::Mat image = workingImage(frame);
        cv::Rect found;
        if (!tracker_->update(image, found)) {
            reset();
            return std::nullopt;
        }
        const cv::Rect clipped = found & cv::Rect(cv::Point(0, 0), image.size());
        if (clipped.width < 2 || clipped.height < 2) {
            reset();
            return std::nullopt;
        }
        float confidence = 0;
        const cv::Mat patch = templatePatch(image, clipped);
        if (!patch.empty() && !startTemplate_.empty()) {
            cv::Mat score;
            cv::matchTemplate(patch, startTemplate_, score, cv::TM_CCOEFF_NORMED);
            const float ncc = score.at<float>(0, 0);
            confidence = std::isfinite(ncc) ? std::clamp(ncc, 0.0f, 1.0f) : 0.0f;
        }
        box_ = vision::fromPixels(cv::Rect2d(clipped), image.size());
        return TrackedBox{box_, confidence};
    } catch (const cv::Exception&) {
        reset();
        return std::nullopt;
    }
}

std::optional<NormalizedRect> VisionHotPathTracker::currentBox() const
{
    if (!tracking_) return std::nullopt;
    return box_;
}

void VisionHotPathTracker::reset()
{
    tracker_.reset();
    startTemplate_.release();
    tracking_ = false;
    box_ = {};
}

}  // namespace varn
