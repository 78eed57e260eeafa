/*
 * Replaces the constructor cv::dnn calls for "Convolution" layers, so that two shapes of
 * convolution get hand-written loops and the rest go to OpenCV. The choice is made from a layer's
 * parameters and weight blob while a network is built. Both layers share a base class that keeps a
 * working copy of the filters, into which later scale and shift layers are folded. cv::dnn first
 * finalizes a layer, then offers it the layers that follow, then calls forward; finalizing again
 * discards what was folded. Both forward methods split their work into jobs that write separate
 * parts of the output, and they only read the shared weights.
 */
#include "Varn/vision/FastConvolutionLayers.hpp"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/layer.hpp>
#include <opencv2/dnn/shape_utils.hpp>

// The narrow 1x1 layer is written with x86 intrinsics; elsewhere (ARM64) OpenCV's own layer
// serves those convolutions.
#if defined(__x86_64__) || defined(__i386__)
#define VARN_X86_POINTWISE 1
#include <immintrin.h>
#else
#define VARN_X86_POINTWISE 0
#endif

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace varn::vision {

namespace {

constexpr int kernelSide = 5;
constexpr int padding = 2;
constexpr int taps = kernelSide * kernelSide;

// A single integer parameter: absent gives `fallback`; a list of equal values (the ONNX
// importer writes a kernel as [5, 5] and padding as [2, 2, 2, 2]) gives that value; any other
// list gives nullopt, and the layer is then left to OpenCV.
std::optional<int> singleInt(const cv::dnn::LayerParams& params, const char* key, int fallback)
{
    // An absent key and an unusable list must stay distinct: the first takes the default, the
    // second makes the caller refuse the convolution.
    if (!params.has(key)) return fallback;
    const cv::dnn::DictValue& v = params.get(key);
    if (!v.isInt() || v.size() < 1) return std::nullopt;
    const int first = v.get<int>(0);
    for (int i = 1; i < v.size(); ++i) {
        if (v.get<int>(i) != first) return std::nullopt;
    }
    return first;
}

// The two shape tests below read only the keys that hold for both axes, such as "kernel_size" and
// "pad". A layer that carries one of these other keys could differ from what they read, so it is
// left to OpenCV.
bool hasPerAxisParameters(const cv::dnn::LayerParams& params)
{
    for (const char* perAxis : {"kernel_h", "kernel_w", "pad_h", "pad_w", "pad_t", "pad_b", "pad_l", "pad_r", "pads",
                                "stride_h", "stride_w", "strides", "dilation_h", "dilation_w", "dilations", "pad_mode",
                                "adj", "adj_h", "adj_w"}) {
        if (params.has(perAxis)) return true;
    }
    return false;
}

// A bias is the second blob, as OpenCV's own convolution takes it: the Darknet importer also
// sets "bias_term", the ONNX importer does not.
bool hasBias(const cv::dnn::LayerParams& params)
{
    return params.blobs.size() >= 2;
}

// No bias is valid and counts as zeros. One that is present needs exactly one 32-bit float per
// output channel, because the layer later reads it through a float pointer without checking again.
bool hasValidBias(const cv::dnn::LayerParams& params, int outputs)
{
    if (params.blobs.size() > 2) return false;
    if (!hasBias(params)) return true;
    return params.blobs[1].total() == size_t(outputs) && params.blobs[1].type() == CV_32F;
}

// For 96 channels this wants num_output 96, group 96 and a 96 x 1 x 5 x 5 float blob. The kernel
// size and output count fall back to 0, so a layer that lacks either fails the comparisons. The
// layer's constructor and its loops rely on these checks and do not repeat them.
bool isDepthwise5x5(const cv::dnn::LayerParams& params)
{
    if (hasPerAxisParameters(params)) return false;
    const auto kernel = singleInt(params, "kernel_size", 0);
    const auto pad = singleInt(params, "pad", 0);
    const auto stride = singleInt(params, "stride", 1);
    const auto dilation = singleInt(params, "dilation", 1);
    const auto outputs = singleInt(params, "num_output", 0);
    const auto groups = singleInt(params, "group", 1);
    if (!kernel || !pad || !stride || !dilation || !outputs || !groups) return false;
    if (*kernel != kernelSide || *pad != padding || *stride != 1 || *dilation != 1) return false;
    if (*outputs <= 1 || *groups != *outputs || params.blobs.empty()) return false;
    const cv::Mat& w = params.blobs[0];
    if (w.type() != CV_32F || w.dims != 4 || w.size[0] != *outputs || w.size[1] != 1 || w.size[2] != kernelSide ||
        w.size[3] != kernelSide)
        return false;
    return hasValidBias(params, *outputs);
}

// What both layers share: the filters (one row of `taps` weights per output channel) and bias,
// with a following per-channel scale and shift folded in and a following activation attached,
// as OpenCV's convolution takes them in.
class FusingConvolutionLayer : public cv::dnn::Layer {
public:
    // The weights per output follow from the blob: 96 x 1 x 5 x 5 gives 2400 / 96 = 25, and a 1x1
    // layer of 16 x 8 x 1 x 1 gives 128 / 16 = 8. The blob must therefore exist and have at least
    // one output, which the shape tests ensure. `outputs_` has to stay declared before `taps_`,
    // which is computed from it.
    FusingConvolutionLayer(const cv::dnn::LayerParams& params, const char* layerType)
        : Layer(params),
          outputs_(params.blobs[0].size[0]),
          taps_(int(params.blobs[0].total() / size_t(outputs_))),
          hasBias_(hasBias(params))
    {
        type = layerType;
        unfuse();
    }

    bool supportBackend(int backendId) override { return backendId == cv::dnn::DNN_BACKEND_OPENCV; }

    // cv::dnn sets a network up again (finalize, then fusion) whenever its input shape changes,
    // so every set-up starts again from the layer's own filters.
    void finalize(cv::InputArrayOfArrays, cv::OutputArrayOfArrays) override { unfuse(); }

    // A following batch normalisation (or other per-channel scale and shift) folds into the
    // filters and the bias.
    bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) override
    {
        if (!top) return false;
        // A layer already folded in is reported as fused without being applied again, since a
        // second pass would multiply the filters by its scale twice.
        if (std::find(fused_.begin(), fused_.end(), top.get()) != fused_.end()) return true;
        // Once an activation is attached, a later scale would have to act on its result, and the
        // filters act before it.
        if (activation_) return false;
        cv::Mat scale, shift;
        top->getScaleShift(scale, shift);
        if (scale.empty() && shift.empty()) return false;
        if ((!scale.empty() && scale.total() != size_t(outputs_)) || (!shift.empty() && shift.total() != size_t(outputs_)))
            return false;
        // Since (w * x + b) * s + t equals (w * s) * x + (b * s + t), the change fits in the
        // existing weights. A bias of 2 with scale 3 and shift 1 becomes 7. A missing scale counts
        // as 1 and a missing shift as 0.
        for (int c = 0; c < outputs_; ++c) {
            const float s = scale.empty() ? 1.0f : scale.ptr<float>()[c];
            const float b = shift.empty() ? 0.0f : shift.ptr<float>()[c];
            for (int k = 0; k < taps_; ++k) weights_[size_t(c) * size_t(taps_) + size_t(k)] *= s;
            bias_[size_t(c)] = bias_[size_t(c)] * s + b;
        }
        fused_.push_back(top.get());
        return true;
    }

    // A following activation runs on each plane right after its sums; an empty one detaches it.
    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override
    {
        if (!layer) {
            activation_.reset();
            return false;
        }
        // Only one activation fits: offering the same one again succeeds, while a different one is
        // refused and stays a layer of its own.
        if (activation_) return activation_ == layer;
        activation_ = layer;
        return true;
    }

protected:
    // One NCHW input of `inputChannels` channels gives one output of the same size with
    // `outputs_` channels.
    bool outputShapes(const std::vector<cv::dnn::MatShape>& inputs, int inputChannels,
                      std::vector<cv::dnn::MatShape>& outputs) const
    {
        CV_CheckEQ(inputs.size(), size_t(1), "one input");
        CV_CheckEQ(inputs[0].size(), size_t(4), "an NCHW input");
        CV_CheckEQ(inputs[0][1], inputChannels, "input channels matching the filters");
        outputs.assign(1, inputs[0]);
        outputs[0][1] = outputs_;
        // False tells cv::dnn that the output may not share the input's memory. The 1x1 layer
        // depends on this, as it reads the input channels again for each group of outputs.
        return false;
    }

    // The call's input and output as 32-bit float blobs; false after handing any other depth to
    // OpenCV's own implementation.
    bool floatBlobs(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                    cv::OutputArrayOfArrays internalsArr, std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs)
    {
        // On false the work has already been handed over, so the caller must return without
        // touching its empty vectors.
        if (inputsArr.depth() != CV_32F) {
            forward_fallback(inputsArr, outputsArr, internalsArr);
            return false;
        }
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        return true;
    }

    // Runs in place on a stretch of one channel, which may be a whole plane or only a tile of it.
    // The channel number is passed on because an activation can have parameters for each channel,
    // as PReLU does.
    void activate(float* plane, int length, int channel) const
    {
        if (activation_) activation_->forwardSlice(plane, plane, length, size_t(length), channel, channel + 1);
    }

    const int outputs_;
    const int taps_;
    // The working copy that the forward methods read, `taps_` weights for each output channel in
    // turn. The layer's blobs keep the unfolded values.
    std::vector<float> weights_;
    std::vector<float> bias_;

private:
    // Copies filters and bias afresh from the blobs and forgets the fused layers and the
    // activation. All of this has to happen together: clearing the list while keeping scaled
    // weights would let the same normalisation be folded in twice.
    void unfuse()
    {
        const float* w = blobs[0].ptr<float>();
        weights_.assign(w, w + size_t(outputs_) * size_t(taps_));
        bias_.assign(size_t(outputs_), 0.0f);
        if (hasBias_) bias_.assign(blobs[1].ptr<float>(), blobs[1].ptr<float>() + outputs_);
        fused_.clear();
        activation_.reset();
    }

    const bool hasBias_;
    // Kept for comparing addresses only; these pointers are not followed and own nothing.
    std::vector<const cv::dnn::Layer*> fused_;
    cv::Ptr<cv::dnn::ActivationLayer> activation_;
};

// Each output channel is computed from the input channel of the same number alone, so a plane is
// an independent job. With 3 channels, job 7 is channel 1 of image 2.
class DepthwiseConvolutionLayer final : public FusingConvolutionLayer {
public:
    explicit DepthwiseConvolutionLayer(const cv::dnn::LayerParams& params)
        : FusingConvolutionLayer(params, "VarnDepthwiseConvolution5x5")
    {
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        // With one filter per channel, the input must have as many channels as the output.
        return outputShapes(inputs, outputs_, outputs);
    }

    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                 cv::OutputArrayOfArrays internalsArr) override
    {
        std::vector<cv::Mat> inputs, outputs;
        if (!floatBlobs(inputsArr, outputsArr, internalsArr, inputs, outputs)) return;
        const cv::Mat& in = inputs[0];
        cv::Mat& out = outputs[0];
        const int batch = in.size[0], height = in.size[2], width = in.size[3];
        const int channels = outputs_;
        const int planes = batch * channels;
        cv::parallel_for_(cv::Range(0, planes), [&](const cv::Range& range) {
            // One zero-bordered copy of the plane, so the sums need no edge cases.
            const int paddedWidth = width + 2 * padding;
            // Allocated once per range, so threads do not share it. Each plane overwrites only the
            // interior, so the zero border lasts from one plane to the next. A plane 10 pixels
            // wide gets rows of 14, and its first pixel lands at 2 * 14 + 2 = 30.
            std::vector<float> padded(size_t(paddedWidth) * size_t(height + 2 * padding), 0.0f);
            for (int plane = range.start; plane < range.end; ++plane) {
                const int n = plane / channels, c = plane % channels;
                const float* src = in.ptr<float>(n, c);
                float* dst = out.ptr<float>(n, c);
                for (int y = 0; y < height; ++y)
                    std::copy(src + size_t(y) * width, src + size_t(y + 1) * width,
                              padded.data() + size_t(y + padding) * paddedWidth + padding);
                convolvePlane(padded.data(), paddedWidth, dst, width, height, &weights_[size_t(c * taps)],
                              bias_[size_t(c)]);
                activate(dst, width * height, c);
            }
        });
    }

private:
    // Output pixel (x, y) sums the padded rows y to y + 4 and columns x to x + 4. The middle of
    // that window, (x + 2, y + 2), is input pixel (x, y), so the border shift needs no correction
    // here.
    static void convolvePlane(const float* padded, int paddedWidth, float* dst, int width, int height, const float* w,
                              float bias)
    {
        for (int y = 0; y < height; ++y) {
            float* row = dst + size_t(y) * width;
            int x = 0;
#if CV_SIMD
            constexpr int lanes = cv::v_float32::nlanes;
            // Two registers of neighbouring pixels are summed per step. With 4 lanes and a width
            // of 10, one step covers pixels 0 to 7 and the scalar loop does 8 and 9. The furthest
            // load ends at column x + 2 * lanes + 3, which is still inside the padded row.
            for (; x + 2 * lanes <= width; x += 2 * lanes) {
                cv::v_float32 a0 = cv::vx_setall_f32(bias), a1 = a0;
                for (int dy = 0; dy < kernelSide; ++dy) {
                    const float* s = padded + size_t(y + dy) * paddedWidth + x;
                    for (int dx = 0; dx < kernelSide; ++dx) {
                        const cv::v_float32 k = cv::vx_setall_f32(w[dy * kernelSide + dx]);
                        a0 = cv::v_fma(cv::vx_load(s + dx), k, a0);
                        a1 = cv::v_fma(cv::vx_load(s + dx + lanes), k, a1);
                    }
                }
                cv::v_store(row + x, a0);
                cv::v_store(row + x + lanes, a1);
            }
#endif
            // Finishes the row, or does all of it in a build without SIMD. Its rounding can differ
            // in the last bits from the vector loop's.
            for (; x < width; ++x) {
                float sum = bias;
                for (int dy = 0; dy < kernelSide; ++dy) {
                    const float* s = padded + size_t(y + dy) * paddedWidth + x;
                    for (int dx = 0; dx < kernelSide; ++dx) sum += w[dy * kernelSide + dx] * s[dx];
                }
                row[x] = sum;
            }
        }
    }
};

#if VARN_X86_POINTWISE
// out[o][p] = bias[o] + sum over i of w[o][i] * in[i][p], for the pixels [first, last) of one
// image; 4 output channels and 16 pixels at a time in AVX2 registers.
__attribute__((target("avx2,fma"))) void pointwiseAvx2(const float* in, const float* w, const float* bias, float* out,
                                                        int inputs, int outputs, size_t plane, size_t first,
                                                        size_t last)
{
    int o = 0;
    // Four filters share each load of the input, which saves memory traffic. Their eight
    // accumulators, two input registers and one weight fit in the sixteen vector registers of
    // x86-64.
    for (; o + 4 <= outputs; o += 4) {
        size_t p = first;
        for (; p + 16 <= last; p += 16) {
            __m256 acc[4][2];
            for (int k = 0; k < 4; ++k) acc[k][0] = acc[k][1] = _mm256_set1_ps(bias[o + k]);
            for (int i = 0; i < inputs; ++i) {
                const float* src = in + size_t(i) * plane + p;
                const __m256 x0 = _mm256_loadu_ps(src), x1 = _mm256_loadu_ps(src + 8);
                for (int k = 0; k < 4; ++k) {
                    // The weights lie row by row, one row of `inputs` values per output, which is
                    // the layout of the base class's working copy.
                    const __m256 wk = _mm256_set1_ps(w[(o + k) * inputs + i]);
                    acc[k][0] = _mm256_fmadd_ps(x0, wk, acc[k][0]);
                    acc[k][1] = _mm256_fmadd_ps(x1, wk, acc[k][1]);
                }
            }
            for (int k = 0; k < 4; ++k) {
                _mm256_storeu_ps(out + size_t(o + k) * plane + p, acc[k][0]);
                _mm256_storeu_ps(out + size_t(o + k) * plane + p + 8, acc[k][1]);
            }
        }
        // The pixels left over when the range is no multiple of 16: of 100, the vector loop does
        // 96 and this one 4.
        for (; p < last; ++p) {
            for (int k = 0; k < 4; ++k) {
                float sum = bias[o + k];
                for (int i = 0; i < inputs; ++i) sum += w[(o + k) * inputs + i] * in[size_t(i) * plane + p];
                out[size_t(o + k) * plane + p] = sum;
            }
        }
    }
    // The outputs left over after the groups of four: with 10 outputs, these are numbers 8 and 9.
    for (; o < outputs; ++o) {
        for (size_t p = first; p < last; ++p) {
            float sum = bias[o];
            for (int i = 0; i < inputs; ++i) sum += w[o * inputs + i] * in[size_t(i) * plane + p];
            out[size_t(o) * plane + p] = sum;
        }
    }
}

// 1x1 convolution of few input channels (at most `narrowInputs`), as the person network runs on
// its largest feature maps: OpenCV's general path spends about twice the time there, these
// layers being bound by memory rather than arithmetic. Built only where AVX2 and FMA are.
class NarrowPointwiseConvolutionLayer final : public FusingConvolutionLayer {
public:
    explicit NarrowPointwiseConvolutionLayer(const cv::dnn::LayerParams& params)
        : FusingConvolutionLayer(params, "VarnNarrowPointwiseConvolution")
    {
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override
    {
        // A 1x1 filter has one weight per input channel, so `taps_` is also the input channel
        // count.
        return outputShapes(inputs, taps_, outputs);
    }

    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                 cv::OutputArrayOfArrays internalsArr) override
    {
        std::vector<cv::Mat> inputs, outputs;
        if (!floatBlobs(inputsArr, outputsArr, internalsArr, inputs, outputs)) return;
        const cv::Mat& in = inputs[0];
        cv::Mat& out = outputs[0];
        const int batch = in.size[0];
        const size_t plane = size_t(in.size[2]) * size_t(in.size[3]);
        // In pixels, or 8 KiB of floats per channel. A tile gets its sums and its activation in
        // one job, so the results are used again soon after they are written. The size is a
        // multiple of 16, which leaves the scalar pixel loop to the last tile of an image.
        constexpr size_t tile = 2048;
        // Rounded up so that a partial tile counts: 5000 pixels make 3 tiles, the last from 4096
        // to 5000. Job 4 is then tile 1 of image 1.
        const int tiles = int((plane + tile - 1) / tile);
        cv::parallel_for_(cv::Range(0, batch * tiles), [&](const cv::Range& range) {
            for (int job = range.start; job < range.end; ++job) {
                const int n = job / tiles;
                const size_t first = size_t(job % tiles) * tile, last = std::min(plane, first + tile);
                const float* src = in.ptr<float>(n);
                float* dst = out.ptr<float>(n);
                pointwiseAvx2(src, weights_.data(), bias_.data(), dst, taps_, outputs_, plane, first, last);
                // Runs after the tile's sums are stored for all outputs, and covers this job's
                // pixels only, so no value is activated twice.
                for (int o = 0; o < outputs_; ++o) activate(dst + size_t(o) * plane + first, int(last - first), o);
            }
        });
    }
};

// The largest number of input channels the narrow layer accepts.
constexpr int narrowInputs = 8;

// The processor check has to pass before anything else counts, because the layer runs AVX2 and FMA
// instructions without asking again, and they would stop the program on a processor without them.
// The blob is outputs x inputs x 1 x 1, so its second dimension is the input channel count.
bool isNarrowPointwise(const cv::dnn::LayerParams& params)
{
    if (!narrowPointwiseAvailable() || hasPerAxisParameters(params)) return false;
    const auto kernel = singleInt(params, "kernel_size", 0);
    const auto pad = singleInt(params, "pad", 0);
    const auto stride = singleInt(params, "stride", 1);
    const auto dilation = singleInt(params, "dilation", 1);
    const auto outputs = singleInt(params, "num_output", 0);
    const auto groups = singleInt(params, "group", 1);
    if (!kernel || !pad || !stride || !dilation || !outputs || !groups) return false;
    if (*kernel != 1 || *pad != 0 || *stride != 1 || *dilation != 1 || *groups != 1 || *outputs < 1) return false;
    if (params.blobs.empty()) return false;
    const cv::Mat& w = params.blobs[0];
    if (w.type() != CV_32F || w.dims != 4 || w.size[0] != *outputs || w.size[1] < 1 || w.size[1] > narrowInputs ||
        w.size[2] != 1 || w.size[3] != 1)
        return false;
    return hasValidBias(params, *outputs);
}

#endif  // VARN_X86_POINTWISE

// The two tests cannot both pass, as one wants a kernel of 5 and the other of 1. The last line
// calls OpenCV's class directly: asking the layer factory for "Convolution" would lead back here
// while these layers are installed.
cv::Ptr<cv::dnn::Layer> createConvolution(cv::dnn::LayerParams& params)
{
    if (isDepthwise5x5(params)) return cv::makePtr<DepthwiseConvolutionLayer>(params);
#if VARN_X86_POINTWISE
    if (isNarrowPointwise(params)) return cv::makePtr<NarrowPointwiseConvolutionLayer>(params);
#endif
    return cv::dnn::ConvolutionLayer::create(params);
}

std::mutex installMutex;
// Guarded by the mutex. It pairs each registration with one removal: the factory stacks
// constructors under a name and removes the newest, so a removal too many would take away OpenCV's
// own.
bool installed = false;

}  // namespace

bool narrowPointwiseAvailable()
{
#if VARN_X86_POINTWISE
    // Asked once, on the first call, and kept for the life of the process, so networks built at
    // different times get the same answer.
    static const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);
    return avx2;
#else
    return false;
#endif
}

void installFastConvolutionLayers()
{
    std::lock_guard lock(installMutex);
    if (installed) return;
    // Takes effect when a network is built; those that already exist keep the layers they have.
    cv::dnn::LayerFactory::registerLayer("Convolution", createConvolution);
    installed = true;
}

void uninstallFastConvolutionLayers()
{
    std::lock_guard lock(installMutex);
    if (!installed) return;
    cv::dnn::LayerFactory::unregisterLayer("Convolution");
    installed = false;
}

}  // namespace varn::vision
