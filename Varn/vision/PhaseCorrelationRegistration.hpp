// Translational registration of two consecutive frames by phase correlation: grey working
// images (scaled down to a working width, Hanning-windowed) correlated in the frequency domain
// with sub-pixel peak location. Only the horizontal shift is wanted, so by default each working
// image is reduced to its column profile (the mean of every column) and the profiles are
// correlated in one dimension: a fraction of the cost of the 2-D correlation, and unaffected by
// vertical motion of the picture; the 2-D method stays available. Reports the horizontal translation in frame pixels, positive
// when the picture content moved to the right from the previous frame to the current one (a
// camera panning right makes it negative). Gives nothing when the correlation peak is weak
// (little texture, or the two frames show different scenes) or the frame has no texture.
#pragma once

#include <opencv2/core.hpp>

#include <optional>

namespace varn {

class TranslationRegistration {
public:
    // A frame made ready for registration; kept by the caller as the next call's previous frame.
    struct Prepared {
        cv::Mat data;          // working image, empty for an empty frame
        cv::Size frameSize;    // size of the frame it came from
        double scale = 1;      // frame pixels per working pixel
        bool textured = false; // enough contrast to register
    };

    virtual ~TranslationRegistration() = default;
    virtual Prepared prepare(const cv::Mat& frame) = 0;
    // Horizontal translation in frame pixels from `previous` to `current`, or nothing.
    virtual std::optional<double> horizontalShift(const Prepared& previous, const Prepared& current) = 0;
};

class PhaseCorrelationRegistration final : public TranslationRegistration {
public:
    enum class Method { columnProfile, grid };

    struct Config {
        Method method = Method::columnProfile;
        int workingWidth = 640;     // frames are scaled down to at most this width
        double minResponse = 0.05;  // least correlation peak (OpenCV's response, 0...1)
        double minContrast = 4.0;   // grid: least standard deviation of the working image, grey levels
        double minProfileContrast = 1.0;  // column profile: least standard deviation of the column means
    };

    PhaseCorrelationRegistration() : PhaseCorrelationRegistration(Config{}) {}
    explicit PhaseCorrelationRegistration(Config config) : config_(config) {}

    Prepared prepare(const cv::Mat& frame) override;
    std::optional<double> horizontalShift(const Prepared& previous, const Prepared& current) override;

    // The peak response of the last registration (0 when it did not run).
    double lastResponse() const { return lastResponse_; }

private:
    Config config_;
    cv::Mat window_;
    double lastResponse_ = 0;
};

}  // namespace varn
