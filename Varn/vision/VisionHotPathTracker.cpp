#include "Varn/vision/VisionHotPathTracker.hpp"

#include "Varn/vision/ImageGeometry.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

const cv::Size templateSize{16, 32};

cv::TrackerCSRT::Params csrtParams()
{
    // Measured on walking people 30 to 90 pixels tall, restarted every few frames: a 100-pixel
    // template, 9 scales and 2 filter iterations hold them as well as the defaults (200, 33, 4)
    // at about a third of the cost; colour segmentation added time without holding anyone longer.
    cv::TrackerCSRT::Params params;
    params.template_size = 100;
    params.number_of_scales = 9;
    params.admm_iterations = 2;
    params.use_segmentation = false;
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
    if (frame.cols <= workingWidth_) return vision::toBgr(frame);
    // Bilinear is enough for the tracker's features and several times cheaper than area
    // averaging at non-integer ratios.
    cv::Mat scaled;
    const double scale = double(workingWidth_) / frame.cols;
    cv::resize(frame, scaled, cv::Size(workingWidth_, std::max(1, cvRound(frame.rows * scale))), 0, 0,
               cv::INTER_LINEAR);
    return vision::toBgr(scaled);
}

VisionHotPathTracker::Appearance VisionHotPathTracker::appearance(const cv::Mat& image, const cv::Rect& box)
{
    Appearance a;
    const cv::Rect r = box & cv::Rect(cv::Point(0, 0), image.size());
    if (r.width < 2 || r.height < 2) return a;
    const cv::Mat bgr = image(r);
    cv::resize(vision::toGrey(bgr), a.grey, templateSize, 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(a.grey, a.grey, cv::Size(3, 3), 0);
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    const int channels[] = {0, 1};
    const int bins[] = {16, 8};
    const float hue[] = {0, 180}, saturation[] = {0, 256};
    const float* ranges[] = {hue, saturation};
    cv::calcHist(&hsv, 1, channels, cv::Mat(), a.histogram, 2, bins, ranges);
    cv::normalize(a.histogram, a.histogram, 1, 0, cv::NORM_L1);
    return a;
}

float VisionHotPathTracker::similarity(const Appearance& a, const Appearance& b)
{
    if (a.empty() || b.empty()) return 0;
    cv::Mat score;
    cv::matchTemplate(a.grey, b.grey, score, cv::TM_CCOEFF_NORMED);
    float ncc = score.at<float>(0, 0);
    ncc = std::isfinite(ncc) ? std::clamp(ncc, 0.0f, 1.0f) : 0.0f;
    const double distance = cv::compareHist(a.histogram, b.histogram, cv::HISTCMP_BHATTACHARYYA);
    const float colour = std::isfinite(distance) ? float(std::clamp(1.0 - distance, 0.0, 1.0)) : 0.0f;
    return std::clamp(0.5f * (ncc + colour), 0.0f, 1.0f);
}

bool VisionHotPathTracker::start(const cv::Mat& frame, const NormalizedRect& box)
{
    tracker_.reset();
    start_ = {};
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
        start_ = appearance(image, r);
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
        const float confidence = similarity(appearance(image, clipped), start_);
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
    start_ = {};
    tracking_ = false;
    box_ = {};
}

}  // namespace varn
