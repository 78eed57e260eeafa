// One camera picture as the vision stages ask for it: the whole BGR image, the grey image, or a
// BGR copy of one region, each made on first use. An NV12 frame's grey image is its luma plane,
// wrapped without a copy, and a region is converted on its own, so a frame whose stages need
// only grey and a small colour patch (the hot path between detections) is never converted to
// colour as a whole. The vision engine makes one per frame; images (BGR, BGRA or grey) convert
// implicitly for replays, benchmarks and tests. Not safe for concurrent use.
//
// The grey of an NV12 frame in video range keeps that range (16...235): compare grey images of
// one source with each other, not with grey images of another kind of source.
#pragma once

#include "Varn/camera/PixelBuffer.hpp"

#include <opencv2/core.hpp>

namespace varn::vision {

class FrameView {
public:
    FrameView() = default;
    explicit FrameView(PixelBufferPtr buffer);
    FrameView(const cv::Mat& image);  // NOLINT(google-explicit-constructor): images stand for views

    cv::Size size() const { return size_; }
    bool empty() const { return size_.width <= 0 || size_.height <= 0; }

    // The whole picture as BGR; empty for an unknown pixel format.
    const cv::Mat& bgr() const;
    // The whole picture as one 8-bit channel; empty for an unknown pixel format.
    const cv::Mat& grey() const;
    // A BGR image of `region` (pixels, clipped to the picture); empty when nothing is left.
    cv::Mat bgrRegion(const cv::Rect& region) const;

    // Stages written for images take the view as its BGR image.
    operator const cv::Mat&() const { return bgr(); }  // NOLINT(google-explicit-constructor)

private:
    bool isNV12() const;

    PixelBufferPtr buffer_;
    cv::Mat image_;  // when made from an image
    cv::Size size_;
    mutable cv::Mat bgr_, grey_;
    mutable bool bgrMade_ = false, greyMade_ = false;
};

}  // namespace varn::vision
