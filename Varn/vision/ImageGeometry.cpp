/*
 * Brings frames to the size and channel count a stage needs. Where nothing has to change the input
 * itself is returned, sharing its pixels, so callers must not write into a result they did not
 * copy.
 */
#include "Varn/vision/ImageGeometry.hpp"

#include <opencv2/imgproc.hpp>

namespace varn::vision {

cv::Mat scaledToWidth(const cv::Mat& frame, int maxWidth)
{
    if (frame.empty() || frame.cols <= maxWidth) return frame;
    const double scale = double(maxWidth) / frame.cols;
    cv::Mat out;
    // Keeps the aspect: 1920 x 1080 at a maximum width of 640 gives 640 x 360. The lower limit of
    // one row keeps a very flat image from becoming empty, which resize would reject.
    cv::resize(frame, out, cv::Size(maxWidth, std::max(1, cvRound(frame.rows * scale))), 0, 0, cv::INTER_AREA);
    return out;
}

cv::Mat toGrey(const cv::Mat& frame)
{
    if (frame.channels() == 1) return frame;
    cv::Mat grey;
    cv::cvtColor(frame, grey, frame.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Mat toBgr(const cv::Mat& frame)
{
    if (frame.channels() == 3) return frame;
    cv::Mat bgr;
    cv::cvtColor(frame, bgr, frame.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
    return bgr;
}

}  // namespace varn::vision
