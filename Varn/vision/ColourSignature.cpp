#include "Varn/vision/ColourSignature.hpp"

#include "Varn/vision/ImageGeometry.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numeric>

namespace varn::vision {

namespace {

constexpr int hueBins = 12, saturationBins = 4, valueBins = 4;
constexpr int bandBins = hueBins * saturationBins * valueBins;

struct Band {
    double top, bottom;  // fractions of the box height from its top
};
// Head and feet are left out: hair, faces and the ground differ less between people than clothes.
constexpr Band bands[] = {{0.10, 0.50}, {0.50, 0.95}};
constexpr double sideMargin = 0.2;  // of the box width, each side: the background around a body

}  // namespace

std::optional<std::vector<float>> colourSignature(const cv::Mat& frame, const NormalizedRect& box)
{
    if (frame.empty() || !(box.width > 0) || !(box.height > 0)) return std::nullopt;
    const cv::Rect2d px = toPixels(box, frame.size());
    const cv::Rect bounds(0, 0, frame.cols, frame.rows);
    const cv::Mat bgr = toBgr(frame);
    std::vector<float> signature;
    signature.reserve(std::size(bands) * bandBins);
    for (const Band& band : bands) {
        const cv::Rect r = cv::Rect(cv::Point(cvRound(px.x + sideMargin * px.width), cvRound(px.y + band.top * px.height)),
                                    cv::Point(cvRound(px.x + (1 - sideMargin) * px.width),
                                              cvRound(px.y + band.bottom * px.height))) &
                           bounds;
        if (r.width < 2 || r.height < 2) return std::nullopt;
        cv::Mat hsv;
        cv::cvtColor(bgr(r), hsv, cv::COLOR_BGR2HSV);
        const int channels[] = {0, 1, 2};
        const int bins[] = {hueBins, saturationBins, valueBins};
        const float hue[] = {0, 180}, saturation[] = {0, 256}, value[] = {0, 256};
        const float* ranges[] = {hue, saturation, value};
        cv::Mat histogram;
        cv::calcHist(&hsv, 1, channels, cv::Mat(), histogram, 3, bins, ranges);
        const double total = cv::sum(histogram)[0];
        if (!(total > 0)) return std::nullopt;
        const float* h = histogram.ptr<float>();
        for (int i = 0; i < bandBins; ++i) signature.push_back(float(std::sqrt(double(h[i]) / total)));
    }
    // Each band's part has unit length; scaling the whole by 1/sqrt(bands) makes it unit length.
    const float scale = float(1.0 / std::sqrt(double(std::size(bands))));
    for (float& v : signature) v *= scale;
    return signature;
}

std::optional<double> signatureSimilarity(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size()) return std::nullopt;
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

}  // namespace varn::vision
