/*
 * Turns each frame into a small floating-point working image, then measures how far the content
 * moved sideways between two of them. The caller runs prepare once per frame and keeps the result,
 * so horizontalShift can pair it with the next one. The taper window and the last peak response
 * persist between calls, which makes horizontalShift stateful. OpenCV exceptions end here as an
 * empty result.
 */
#include "Varn/vision/PhaseCorrelationRegistration.hpp"

#include "Varn/vision/ImageGeometry.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace varn {

TranslationRegistration::Prepared PhaseCorrelationRegistration::prepare(const cv::Mat& frame)
{
    Prepared prepared;
    prepared.frameSize = frame.size();
    if (frame.empty()) return prepared;
    try {
        if (config_.method == Method::columnProfile) {
            // Column means straight from the frame (every channel at once), then grey and
            // scaled: no full-size grey image and no 2-D resize on the way.
            cv::Mat means;
            cv::reduce(frame, means, 0, cv::REDUCE_AVG, CV_32F);
            cv::Mat profile = means;
            if (means.channels() == 3) cv::cvtColor(means, profile, cv::COLOR_BGR2GRAY);
            else if (means.channels() == 4) cv::cvtColor(means, profile, cv::COLOR_BGRA2GRAY);
            if (profile.cols > config_.workingWidth) {
                cv::resize(profile, profile, cv::Size(config_.workingWidth, 1), 0, 0, cv::INTER_AREA);
            }
            // Taken from the width actually reached, as narrow frames are not enlarged: 1920
            // columns reduced to 640 give 3, 500 columns give 1.
            prepared.scale = double(frame.cols) / profile.cols;
            cv::Scalar mean, stddev;
            cv::meanStdDev(profile, mean, stddev);
            prepared.textured = stddev[0] >= config_.minProfileContrast;
            // Without the mean removed, the taper would imprint its own shape on both profiles and
            // pull the peak towards zero shift.
            prepared.data = profile - mean[0];
        } else {
            const cv::Mat grey = vision::toGrey(vision::scaledToWidth(frame, config_.workingWidth));
            prepared.scale = double(frame.cols) / grey.cols;
            cv::Scalar mean, stddev;
            cv::meanStdDev(grey, mean, stddev);
            prepared.textured = stddev[0] >= config_.minContrast;
            grey.convertTo(prepared.data, CV_32F);
        }
    } catch (const cv::Exception&) {
        // Empty data makes horizontalShift refuse this frame, even if textured was already set.
        prepared.data.release();
    }
    return prepared;
}

std::optional<double> PhaseCorrelationRegistration::horizontalShift(const Prepared& previous, const Prepared& current)
{
    lastResponse_ = 0;
    if (previous.data.empty() || current.data.empty() || previous.data.size() != current.data.size()) return std::nullopt;
    if (!previous.textured || !current.textured) return std::nullopt;
    try {
        if (window_.size() != current.data.size()) {
            if (current.data.rows == 1) {
                // createHanningWindow wants two dimensions; a single row gets its own taper.
                const int n = current.data.cols;
                window_.create(1, n, CV_32F);
                for (int i = 0; i < n; ++i) {
                    // For n = 5 the weights are 0, 0.5, 1, 0.5, 0; the max avoids dividing by zero
                    // for a single column.
                    window_.at<float>(0, i) = float(0.5 - 0.5 * std::cos(2 * CV_PI * i / std::max(1, n - 1)));
                }
            } else {
                cv::createHanningWindow(window_, current.data.size(), CV_32F);
            }
        }
        double response = 0;
        const cv::Point2d shift = cv::phaseCorrelate(previous.data, current.data, window_, &response);
        lastResponse_ = response;
        // Written as a negation so that a NaN response is rejected too.
        if (!(response >= config_.minResponse) || !std::isfinite(shift.x)) return std::nullopt;
        return shift.x * current.scale;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

}  // namespace varn
