/*
 * Gives one picture in whichever form a stage asks for and caches the whole-image conversions. A
 * view holds either a pixel buffer or an image, and the accessors choose their route by which of
 * the two is set. Both caches are filled inside const methods, and a region reuses the BGR cache
 * when it exists.
 */
#include "Varn/vision/FrameView.hpp"

#include "Varn/vision/FrameImage.hpp"
#include "Varn/vision/ImageGeometry.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace varn::vision {

FrameView::FrameView(PixelBufferPtr buffer) : buffer_(std::move(buffer))
{
    // A picture of a format nothing here can read counts as empty, as its images would be.
    if (!buffer_ || buffer_->width() <= 0 || buffer_->height() <= 0) return;
    if (isNV12() || buffer_->pixelFormat() == pixfmt::kBGRA) size_ = {buffer_->width(), buffer_->height()};
}

FrameView::FrameView(const cv::Mat& image) : image_(image), size_(image.size()) {}

bool FrameView::isNV12() const
{
    return buffer_ && (buffer_->pixelFormat() == pixfmt::k420v || buffer_->pixelFormat() == pixfmt::k420f);
}

const cv::Mat& FrameView::bgr() const
{
    if (!bgrMade_) {
        // Set before the conversion, so a picture that yields no image is not tried again on each
        // call.
        bgrMade_ = true;
        if (buffer_ && !empty()) bgr_ = bgrImage(*buffer_);
        else if (!image_.empty()) bgr_ = toBgr(image_);
    }
    return bgr_;
}

const cv::Mat& FrameView::grey() const
{
    if (!greyMade_) {
        greyMade_ = true;
        if (isNV12() && !empty()) {
            // Only a header over the luma plane: it stays valid as long as buffer_ holds the
            // pixels, and must not be written to.
            grey_ = cv::Mat(size_, CV_8UC1, const_cast<uint8_t*>(buffer_->plane(0)), buffer_->bytesPerRow());
        } else if (buffer_ && !empty()) {
            if (!bgr().empty()) grey_ = toGrey(bgr());
        } else if (!image_.empty()) {
            grey_ = toGrey(image_);
        }
    }
    return grey_;
}

cv::Mat FrameView::bgrRegion(const cv::Rect& region) const
{
    const cv::Rect r = region & cv::Rect(cv::Point(0, 0), size_);
    if (r.empty()) return {};
    // Once the whole picture is in colour, cutting it is cheaper than converting again. Odd sizes
    // also go this way, since the chroma arithmetic below needs even ones. The result shares the
    // cached image's pixels.
    if (bgrMade_ || !isNV12() || size_.width % 2 || size_.height % 2) {
        if (bgr().empty()) return {};
        return bgr()(r);
    }
    // Chroma comes in 2x2 blocks: convert the block-aligned region around `r`, then cut it.
    const int x0 = r.x & ~1, y0 = r.y & ~1;
    // The far edges round up to even. For r.x = 5 and width 4, x0 is 4 and x1 is 10: six columns
    // are converted, and the final cut starts at column 1.
    const int x1 = std::min(size_.width, (r.x + r.width + 1) & ~1);
    const int y1 = std::min(size_.height, (r.y + r.height + 1) & ~1);
    const size_t stride = buffer_->bytesPerRow();
    auto* luma = const_cast<uint8_t*>(buffer_->plane(0));
    auto* chroma = const_cast<uint8_t*>(buffer_->plane(1));
    const cv::Mat y = cv::Mat(size_, CV_8UC1, luma, stride)(cv::Rect(x0, y0, x1 - x0, y1 - y0));
    // A chroma row has half as many pixels of two bytes each, so the luma stride fits it too.
    const cv::Mat uv = cv::Mat(size_.height / 2, size_.width / 2, CV_8UC2, chroma,
                               stride)(cv::Rect(x0 / 2, y0 / 2, (x1 - x0) / 2, (y1 - y0) / 2));
    cv::Mat out;
    cv::cvtColorTwoPlane(y, uv, out, cv::COLOR_YUV2BGR_NV12);
    return out(cv::Rect(r.x - x0, r.y - y0, r.width, r.height));
}

}  // namespace varn::vision
