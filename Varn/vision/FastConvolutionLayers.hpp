// Faster cv::dnn layers for two kinds of convolution the person network spends much of its time
// in, where OpenCV 4.6 is slow:
// - depthwise (one filter per channel) 5x5, stride 1, padding 2: OpenCV has a fast path for 3x3
//   depthwise filters only and runs these, in the network's detection heads, through its general
//   convolution at about a tenth of the speed; they were a sixth of the network's time;
// - 1x1 over at most 8 input channels (x86 builds on a processor with AVX2 and FMA, which
//   OPENCV_CPU_DISABLE=AVX2,FMA3 turns off; elsewhere OpenCV's layer serves): on the large early
//   feature maps OpenCV's general path takes about twice as long.
// The layers compute the same sums (to float rounding), take in a following batch normalisation
// and activation as OpenCV's own layer does, and are what cv::dnn builds for such convolutions
// once installed. Every other convolution is still built by OpenCV.
#pragma once

namespace varn::vision {

// From now on, networks built by cv::dnn use these layers where they apply.
// Thread-safe; a second call does nothing.
void installFastConvolutionLayers();
// Back to OpenCV's own layer for networks built from now on (tests compare the two).
void uninstallFastConvolutionLayers();
// Whether the narrow 1x1 layer is built on this machine (x86 with AVX2 and FMA enabled).
bool narrowPointwiseAvailable();

}  // namespace varn::vision
