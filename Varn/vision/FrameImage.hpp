// Between camera frames and OpenCV images: the BGR image the vision engine works on, made once
// per frame from the camera's pixel buffer (NV12 or BGRA), and camera frames made from images
// for replays, benchmarks and tests.
#pragma once

#include "Varn/camera/CameraFrame.hpp"

#include <opencv2/core.hpp>

namespace varn::vision {

// A BGR copy of the buffer's picture; empty for an unknown format.
cv::Mat bgrImage(const PixelBuffer& buffer);

// A camera frame holding `bgr` as BGRA (`nv12` false) or NV12 video range (`nv12` true; the
// size is rounded down to even).
CameraFrame frameFromImage(const cv::Mat& bgr, double timestamp, double hostArrivalTime, bool nv12 = false);

}  // namespace varn::vision
