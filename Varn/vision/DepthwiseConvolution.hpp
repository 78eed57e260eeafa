// A faster cv::dnn layer for one kind of convolution: depthwise (one filter per channel), 5x5,
// stride 1, padding 2. OpenCV 4.6 has a fast path for 3x3 depthwise filters only and runs the
// 5x5 ones of the person network's detection heads through its general convolution, at about a
// tenth of the speed; they were a sixth of the network's time. This layer computes the same sums
// (to float rounding), takes in a following batch normalisation and activation as OpenCV's own
// layer does, and is what cv::dnn builds for such convolutions once installed. Every other
// convolution is still built by OpenCV.
#pragma once

namespace varn::vision {

// From now on, networks built by cv::dnn use the layer for their 5x5 depthwise convolutions.
// Thread-safe; a second call does nothing.
void installDepthwiseConvolution();
// Back to OpenCV's own layer for networks built from now on (tests compare the two).
void uninstallDepthwiseConvolution();

}  // namespace varn::vision
