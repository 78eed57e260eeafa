#include "Varn/vision/VisionHotPathTracker.hpp"

#include "Varn/vision/ImageGeometry.hpp"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

const cv::Size templateSize{16, 32};

// Points over the middle of the box: the sides of a person's box are mostly background, which
// stands still while the person walks and would hold the median back.
constexpr int gridColumns = 8, gridRows = 12;
constexpr double gridLeft = 0.2, gridRight = 0.8, gridTop = 0.1, gridBottom = 0.9;
// Lucas-Kanade on walking people 15 to 60 working pixels tall, measured on a crowded plaza: a
// 15-pixel window held people through crossings that smaller ones lost, and with it two pyramid
// levels reach about 45 pixels of motion a frame, as far as the search window around the box.
const cv::Size flowWindow{15, 15};
constexpr int pyramidLevels = 2;
// Forward-backward error (working pixels) beyond which a point is dropped whatever the median,
// and the fewest points the box may move on.
constexpr float maxForwardBackwardError = 2.0f;
constexpr size_t minPoints = 6;
// The box's size may change by this much a frame at most: a person's distance changes slowly,
// and a few points sliding along an edge must not blow the box up.
constexpr double maxScaleStep = 0.05;

cv::Rect clippedPixels(const cv::Rect2d& r, cv::Size size)
{
    return cv::Rect(cv::Point(cvFloor(r.x), cvFloor(r.y)), cv::Point(cvCeil(r.x + r.width), cvCeil(r.y + r.height))) &
           cv::Rect(cv::Point(0, 0), size);
}

template <class T>
T median(std::vector<T>& values)
{
    const auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

}  // namespace

VisionHotPathTracker::VisionHotPathTracker(int workingWidth) : workingWidth_(std::max(64, workingWidth)) {}

cv::Mat VisionHotPathTracker::workingImage(const vision::FrameView& frame, double& scale) const
{
    const cv::Mat& grey = frame.grey();
    scale = 1;
    if (grey.empty()) return {};
    if (grey.cols <= workingWidth_) return grey.clone();
    scale = double(workingWidth_) / grey.cols;
    cv::Mat scaled;
    // Area averaging is both cheaper and cleaner at whole ratios (1280 to 640); bilinear is
    // several times cheaper than area averaging at other ratios.
    const int interpolation = grey.cols % workingWidth_ == 0 ? cv::INTER_AREA : cv::INTER_LINEAR;
    cv::resize(grey, scaled, cv::Size(workingWidth_, std::max(1, cvRound(grey.rows * scale))), 0, 0, interpolation);
    return scaled;
}

VisionHotPathTracker::Appearance VisionHotPathTracker::appearance(const vision::FrameView& frame,
                                                                  const cv::Mat& working, const cv::Rect2d& box,
                                                                  double scale)
{
    Appearance a;
    const cv::Rect r = clippedPixels(box, working.size());
    if (r.width < 2 || r.height < 2) return a;
    cv::resize(working(r), a.grey, templateSize, 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(a.grey, a.grey, cv::Size(3, 3), 0);
    // Colour only for the box, at no more than working resolution.
    const cv::Rect2d framePx(box.x / scale, box.y / scale, box.width / scale, box.height / scale);
    cv::Mat bgr = frame.bgrRegion(clippedPixels(framePx, frame.size()));
    if (bgr.empty()) return {};
    if (bgr.cols > r.width && bgr.rows > r.height) {
        cv::Mat small;
        cv::resize(bgr, small, r.size(), 0, 0, cv::INTER_LINEAR);
        bgr = small;
    }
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

bool VisionHotPathTracker::start(const vision::FrameView& frame, const NormalizedRect& box)
{
    tracking_ = true;
    box_ = box;
    previous_.release();
    start_ = {};
    if (frame.empty()) return true;
    try {
        double scale = 1;
        cv::Mat working = workingImage(frame, scale);
        if (working.empty()) return true;
        const cv::Rect2d px = vision::toPixels(box, working.size());
        const cv::Rect r = clippedPixels(px, working.size());
        if (r.width < 4 || r.height < 4) return true;
        start_ = appearance(frame, working, px, scale);
        boxPx_ = px;
        frameSize_ = frame.size();
        previous_ = std::move(working);
    } catch (const cv::Exception&) {
        previous_.release();
    }
    return true;
}

std::optional<cv::Rect2d> VisionHotPathTracker::follow(const cv::Mat& current)
{
    const cv::Rect2d& b = boxPx_;
    // The flow is computed in a window around the box only: the pyramids cost what the window
    // holds, and motion beyond the margin is beyond the pyramid's reach anyway.
    const double margin = 0.5 * std::max(b.width, b.height) + 24;
    const cv::Rect window = clippedPixels(
        cv::Rect2d(b.x - margin, b.y - margin, b.width + 2 * margin, b.height + 2 * margin), current.size());
    if (window.width < flowWindow.width || window.height < flowWindow.height) return std::nullopt;

    points_.clear();
    const cv::Point2f origin(float(window.x), float(window.y));
    for (int row = 0; row < gridRows; ++row) {
        const double y = b.y + b.height * (gridTop + (gridBottom - gridTop) * (row + 0.5) / gridRows);
        for (int col = 0; col < gridColumns; ++col) {
            const double x = b.x + b.width * (gridLeft + (gridRight - gridLeft) * (col + 0.5) / gridColumns);
            const cv::Point2f p{float(x), float(y)};
            if (window.contains(cv::Point(cvFloor(p.x), cvFloor(p.y)))) points_.push_back(p - origin);
        }
    }
    if (points_.size() < minPoints) return std::nullopt;

    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03);
    const cv::Mat before = previous_(window), after = current(window);
    cv::calcOpticalFlowPyrLK(before, after, points_, forward_, forwardStatus_, errors_, flowWindow, pyramidLevels,
                             criteria);
    cv::calcOpticalFlowPyrLK(after, before, forward_, backward_, backwardStatus_, errors_, flowWindow, pyramidLevels,
                             criteria);

    std::vector<float> fbErrors;
    std::vector<size_t> alive;
    for (size_t i = 0; i < points_.size(); ++i) {
        if (!forwardStatus_[i] || !backwardStatus_[i]) continue;
        const float e = float(cv::norm(backward_[i] - points_[i]));
        if (!std::isfinite(e) || e > maxForwardBackwardError) continue;
        alive.push_back(i);
        fbErrors.push_back(e);
    }
    if (alive.size() < minPoints) return std::nullopt;
    std::vector<float> sorted = fbErrors;
    const float fbMedian = median(sorted);
    std::vector<size_t> kept;
    for (size_t k = 0; k < alive.size(); ++k)
        if (fbErrors[k] <= fbMedian) kept.push_back(alive[k]);
    if (kept.size() < minPoints / 2) return std::nullopt;

    std::vector<float> dxs, dys;
    for (size_t i : kept) {
        dxs.push_back(forward_[i].x - points_[i].x);
        dys.push_back(forward_[i].y - points_[i].y);
    }
    const double dx = median(dxs), dy = median(dys);

    std::vector<double> ratios;
    for (size_t m = 0; m < kept.size(); ++m) {
        for (size_t n = m + 1; n < kept.size(); ++n) {
            const double before = cv::norm(points_[kept[m]] - points_[kept[n]]);
            if (before < 2) continue;
            ratios.push_back(cv::norm(forward_[kept[m]] - forward_[kept[n]]) / before);
        }
    }
    double scale = ratios.empty() ? 1.0 : median(ratios);
    scale = std::isfinite(scale) ? std::clamp(scale, 1 - maxScaleStep, 1 + maxScaleStep) : 1.0;

    const double w = b.width * scale, h = b.height * scale;
    const double cx = b.x + b.width / 2 + dx, cy = b.y + b.height / 2 + dy;
    return cv::Rect2d(cx - w / 2, cy - h / 2, w, h);
}

std::optional<TrackedBox> VisionHotPathTracker::track(const vision::FrameView& frame, double /*frameTime*/)
{
    if (!tracking_) return std::nullopt;
    if (previous_.empty() || frame.empty()) {
        reset();
        return std::nullopt;
    }
    try {
        if (frame.size() != frameSize_) {
            reset();
            return std::nullopt;
        }
        double scale = 1;
        cv::Mat current = workingImage(frame, scale);
        if (current.size() != previous_.size()) {
            reset();
            return std::nullopt;
        }
        const auto moved = follow(current);
        // Kept in fractions of a pixel: rounding every frame would grow or creep the box.
        const cv::Rect2d box = moved ? (*moved & cv::Rect2d(0, 0, current.cols, current.rows)) : cv::Rect2d();
        if (box.width < 2 || box.height < 2) {
            reset();
            return std::nullopt;
        }
        const float confidence = similarity(appearance(frame, current, box, scale), start_);
        boxPx_ = box;
        box_ = vision::fromPixels(box, current.size());
        previous_ = std::move(current);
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
    tracking_ = false;
    box_ = {};
    previous_.release();
    start_ = {};
}

}  // namespace varn
