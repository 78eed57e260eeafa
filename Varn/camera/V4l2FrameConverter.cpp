/*
 * Turns one raw camera frame into an even-sized, video-range 4:2:0 pixel buffer from the pool.
 * NV12 is copied row by row, YUYV goes through swscale, and Motion-JPEG is decoded by libavcodec
 * and then takes the same swscale path. The decoder and scaler contexts are created on first need
 * and kept for later frames, so an instance carries state between calls. A failed conversion
 * returns null and leaves the reason in lastError_, which the next call clears.
 */
#include "Varn/camera/V4l2FrameConverter.hpp"

#include "Varn/camera/FfmpegLog.hpp"

#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace varn {

// 4:2:0 stores one chroma pair for every 2 x 2 pixels, so the output sides are rounded down to
// even: 641 x 481 becomes 640 x 480. The original sides are kept for working out the source
// layout.
V4l2FrameConverter::V4l2FrameConverter(uint32_t v4l2Format, int width, int height, size_t bytesPerLine,
                                       std::shared_ptr<PixelBufferPool> pool)
    : format_(v4l2Format), width_(width), height_(height), outWidth_(width & ~1), outHeight_(height & ~1),
      bytesPerLine_(bytesPerLine), pool_(std::move(pool))
{
    quietFfmpegLog();
}

// Each of these calls accepts null, so a stream that never needed the decoder or scaler is fine.
V4l2FrameConverter::~V4l2FrameConverter()
{
    sws_freeContext(sws_);
    avcodec_free_context(&decoder_);
    av_frame_free(&decoded_);
    av_packet_free(&packet_);
}

PixelBufferPtr V4l2FrameConverter::convert(const uint8_t* data, size_t size)
{
    lastError_.clear();
    if (outWidth_ <= 0 || outHeight_ <= 0) {
        lastError_ = "empty frame format";
        return nullptr;
    }
    switch (format_) {
    case V4L2_PIX_FMT_NV12: return fromNv12(data, size);
    case V4L2_PIX_FMT_YUYV: {
        // A driver that reports no stride packs its rows.
        size_t stride = bytesPerLine_ == 0 ? size_t(width_) * 2 : bytesPerLine_;
        // YUYV takes two bytes per pixel, so 640 x 480 with packed rows needs 1280 * 480 = 614400
        // bytes. Checking first keeps swscale from reading past the driver's data.
        if (stride < size_t(width_) * 2 || size < stride * size_t(height_)) {
            lastError_ = "short frame";
            return nullptr;
        }
        const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
        int strides[4] = {int(stride), 0, 0, 0};
        // The even output size is passed as the source size too, so an odd last column or row is
        // cropped and nothing is resized.
        return scale(src, strides, AV_PIX_FMT_YUYV422, false, outWidth_, outHeight_);
    }
    case V4L2_PIX_FMT_MJPEG: return fromMjpeg(data, size);
    default: lastError_ = "unsupported pixel format"; return nullptr;
    }
}

PixelBufferPtr V4l2FrameConverter::fromNv12(const uint8_t* data, size_t size)
{
    size_t stride = bytesPerLine_ == 0 ? size_t(width_) : bytesPerLine_;
    if (stride < size_t(width_)) {
        lastError_ = "row stride shorter than a row";
        return nullptr;
    }
    // The half-height chroma plane follows the luma with the same stride: 640 x 480 needs 307200 +
    // 153600 = 460800 bytes.
    if (size < stride * size_t(height_) * 3 / 2) {
        lastError_ = "short frame";
        return nullptr;
    }
    auto out = pool_->make(outWidth_, outHeight_, pixfmt::k420v);
    if (!out) {
        lastError_ = "no buffer";
        return nullptr;
    }
    const uint8_t* srcY = data;
    // Counted with the full height_, not outHeight_, because the driver stores an odd last luma
    // row as well.
    const uint8_t* srcUV = data + stride * size_t(height_);
    uint8_t* dstY = out->mutablePlane(0);
    uint8_t* dstUV = out->mutablePlane(1);
    // Rows are copied singly because source and pool buffer may have different strides. A chroma
    // row is also outWidth_ bytes long: half as many pairs, two bytes each.
    for (int row = 0; row < outHeight_; ++row)
        std::memcpy(dstY + size_t(row) * out->bytesPerRow(), srcY + size_t(row) * stride, size_t(outWidth_));
    for (int row = 0; row < outHeight_ / 2; ++row)
        std::memcpy(dstUV + size_t(row) * out->bytesPerRow(), srcUV + size_t(row) * stride, size_t(outWidth_));
    return out;
}

// The context is rebuilt only when the source format or range changes. The sizes are not compared,
// because both callers pass the fixed output size.
PixelBufferPtr V4l2FrameConverter::scale(const uint8_t* const src[], const int srcStride[], int srcFormat,
                                         bool fullRange, int srcWidth, int srcHeight)
{
    // The ranges must be known when the context is built: the direct YUV-to-YUV paths ignore
    // a range given afterwards.
    if (!sws_ || swsSrcFormat_ != srcFormat || swsFullRange_ != fullRange) {
        sws_freeContext(sws_);
        sws_ = sws_alloc_context();
        if (sws_) {
            av_opt_set_int(sws_, "srcw", srcWidth, 0);
            av_opt_set_int(sws_, "srch", srcHeight, 0);
            av_opt_set_int(sws_, "src_format", srcFormat, 0);
            av_opt_set_int(sws_, "dstw", outWidth_, 0);
            av_opt_set_int(sws_, "dsth", outHeight_, 0);
            av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_NV12, 0);
            av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR, 0);
            // Motion-JPEG carries full-range samples; the frames leave in video range.
            av_opt_set_int(sws_, "src_range", fullRange ? 1 : 0, 0);
            av_opt_set_int(sws_, "dst_range", 0, 0);
            if (sws_init_context(sws_, nullptr, nullptr) < 0) {
                // Left null after a failed setup, so this frame is refused and the next one tries
                // again.
                sws_freeContext(sws_);
                sws_ = nullptr;
            }
        }
        swsSrcFormat_ = srcFormat;
        swsFullRange_ = fullRange;
    }
    if (!sws_) {
        lastError_ = "no converter for this format";
        return nullptr;
    }
    auto out = pool_->make(outWidth_, outHeight_, pixfmt::k420v);
    if (!out) {
        lastError_ = "no buffer";
        return nullptr;
    }
    uint8_t* dst[4] = {out->mutablePlane(0), out->mutablePlane(1), nullptr, nullptr};
    int dstStride[4] = {int(out->bytesPerRow()), int(out->bytesPerRow()), 0, 0};
    sws_scale(sws_, src, srcStride, 0, srcHeight, dst, dstStride);
    return out;
}

// Each Motion-JPEG frame is a complete picture, so one packet in gives one frame out, and a
// corrupt one costs only itself.
PixelBufferPtr V4l2FrameConverter::fromMjpeg(const uint8_t* data, size_t size)
{
    if (!decoder_) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec) {
            lastError_ = "no Motion-JPEG decoder";
            return nullptr;
        }
        decoder_ = avcodec_alloc_context3(codec);
        decoded_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!decoder_ || !decoded_ || !packet_ || avcodec_open2(decoder_, codec, nullptr) < 0) {
            // This also resets decoder_ to null, so a later frame tries to open it again instead
            // of using an unopened context.
            avcodec_free_context(&decoder_);
            lastError_ = "cannot open the Motion-JPEG decoder";
            return nullptr;
        }
    }
    if (size == 0 || size > size_t(INT32_MAX)) {
        lastError_ = "empty frame";
        return nullptr;
    }
    // The decoder wants padded input; the driver's buffer carries no padding guarantee.
    if (av_new_packet(packet_, int(size)) < 0) {
        lastError_ = "out of memory";
        return nullptr;
    }
    std::memcpy(packet_->data, data, size);
    int rc = avcodec_send_packet(decoder_, packet_);
    // Dropped whether or not sending worked, since the decoder holds its own reference to what it
    // still needs.
    av_packet_unref(packet_);
    if (rc >= 0) rc = avcodec_receive_frame(decoder_, decoded_);
    if (rc < 0) {
        lastError_ = "corrupt Motion-JPEG frame";
        return nullptr;
    }
    // Full range may be marked by the colour range field or by the pixel format itself, so either
    // is enough.
    bool fullRange = decoded_->color_range == AVCOL_RANGE_JPEG || decoded_->format == AV_PIX_FMT_YUVJ420P ||
                     decoded_->format == AV_PIX_FMT_YUVJ422P || decoded_->format == AV_PIX_FMT_YUVJ444P;
    PixelBufferPtr out;
    // scale reads outWidth_ x outHeight_ pixels, so a smaller picture would be read past its
    // planes. A larger one is cropped to its top left part.
    if (decoded_->width < outWidth_ || decoded_->height < outHeight_) {
        lastError_ = "frame smaller than its format";
    } else {
        const uint8_t* src[4] = {decoded_->data[0], decoded_->data[1], decoded_->data[2], decoded_->data[3]};
        int stride[4] = {decoded_->linesize[0], decoded_->linesize[1], decoded_->linesize[2], decoded_->linesize[3]};
        // The "J" formats are the same layouts with full range, which is passed separately.
        int format = decoded_->format;
        if (format == AV_PIX_FMT_YUVJ420P) format = AV_PIX_FMT_YUV420P;
        else if (format == AV_PIX_FMT_YUVJ422P) format = AV_PIX_FMT_YUV422P;
        else if (format == AV_PIX_FMT_YUVJ444P) format = AV_PIX_FMT_YUV444P;
        out = scale(src, stride, format, fullRange, outWidth_, outHeight_);
    }
    // Reached on success and on a size mismatch alike, so the picture's data is not held until the
    // next frame.
    av_frame_unref(decoded_);
    return out;
}

}  // namespace varn
