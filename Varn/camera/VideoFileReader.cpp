/*
 * Opens a movie with FFmpeg and hands out its video frames one at a time as even-sized NV12
 * buffers. `open` builds the demuxer, decoder and frame rate once; after that `next` loops between
 * `receive`, which pulls a decoded frame and converts it, and the demuxer, which supplies packets
 * when the decoder runs dry. The flag `draining_` records that the file has ended and the decoder
 * is only giving up what it still holds. `rewind` clears that state so that the same reader can
 * play again.
 */
#include "Varn/camera/VideoFileReader.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <optional>
#include <vector>

namespace varn {

namespace {

// A guessed rate above this is taken for a time base rather than a real frame rate, and sends
// `open` to measure the packets instead.
constexpr double kMaxPlausibleFrameRate = 1000;

std::string avText(const char* what, int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return std::string(what) + ": " + buffer;
}

// The frame rate measured over the first packets of stream `index`: for a movie whose
// header says nothing of it, as in a fragmented bench clip. None when it cannot be told.
std::optional<double> measuredFrameRate(const std::filesystem::path& path, int index)
{
    // A second, private demuxer is opened here, so the packets read for measuring are not lost to
    // the reader's own position in the file.
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::vector<int64_t> times;
    AVPacket* packet = av_packet_alloc();
    // Stops at 120 timestamps of the wanted stream, so a long movie is not read through. A failed
    // packet allocation skips the loop and ends in "no rate".
    while (packet && times.size() < 120 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) times.push_back(packet->pts);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    std::optional<double> rate;
    // Two timestamps are the least that span an interval. The index is checked again because this
    // demuxer has built its own stream list, without the stream probing done in `open`.
    if (times.size() >= 2 && index < int(format->nb_streams)) {
        // Packets arrive in decoding order, which differs from display order when frames are
        // reordered, so the first and last times are only known after sorting.
        std::sort(times.begin(), times.end());
        const double span = double(times.back() - times.front()) * av_q2d(format->streams[index]->time_base);
        // There is one interval fewer than there are timestamps. With a time base of 1/60000 and
        // 120 frames 1000 ticks apart, the span is 119000/60000 = 1.983 s, and 119 / 1.983 gives
        // 60 frames per second.
        if (span > 0) rate = double(times.size() - 1) / span;
    }
    avformat_close_input(&format);
    return rate;
}

}  // namespace

std::unique_ptr<VideoFileReader> VideoFileReader::open(const std::filesystem::path& path, std::string* error,
                                                       std::optional<std::pair<int, int>> outputSize)
{
    // Every failure in `open` goes through here. The half-built reader is then destroyed on
    // return, and its destructor releases whatever had been set up so far.
    auto fail = [error](std::string text) -> std::unique_ptr<VideoFileReader> {
        if (error) *error = std::move(text);
        return nullptr;
    };
    std::unique_ptr<VideoFileReader> r(new VideoFileReader());
    int rc = avformat_open_input(&r->format_, path.c_str(), nullptr, nullptr);
    if (rc < 0) return fail(avText(("cannot open " + path.string()).c_str(), rc));
    if ((rc = avformat_find_stream_info(r->format_, nullptr)) < 0) return fail(avText("no stream information", rc));
    const AVCodec* decoder = nullptr;
    r->stream_ = av_find_best_stream(r->format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (r->stream_ < 0 || !decoder) return fail("no video stream in " + path.string());
    AVStream* stream = r->format_->streams[r->stream_];

    r->codec_ = avcodec_alloc_context3(decoder);
    if (!r->codec_) return fail("out of memory");
    if ((rc = avcodec_parameters_to_context(r->codec_, stream->codecpar)) < 0) return fail(avText("decoder set-up", rc));
    r->codec_->thread_count = 1;  // the camera thread decodes; perception has the cores
    if ((rc = avcodec_open2(r->codec_, decoder, nullptr)) < 0) return fail(avText("cannot open the decoder", rc));

    const AVRational rate = av_guess_frame_rate(r->format_, stream, nullptr);
    // An unknown guess is skipped, which leaves the default of 30 in place.
    if (rate.num > 0 && rate.den > 0) r->frameRate_ = av_q2d(rate);
    // A fragmented movie keeps no frame count in its header, and the guess then falls back to
    // the time base (60000 for a bench clip): measure the rate from the frames instead.
    if (stream->avg_frame_rate.num <= 0 || r->frameRate_ > kMaxPlausibleFrameRate) {
        if (const auto measured = measuredFrameRate(path, r->stream_)) r->frameRate_ = *measured;
    }
    // NV12 has one chroma sample for each 2x2 block, so both sides must be even. The stream's own
    // size is rounded down (1281 becomes 1280), while a requested size is used as given and
    // refused below when it is odd.
    r->outWidth_ = outputSize ? outputSize->first : r->codec_->width & ~1;
    r->outHeight_ = outputSize ? outputSize->second : r->codec_->height & ~1;
    if (r->outWidth_ <= 0 || r->outHeight_ <= 0 || r->outWidth_ % 2 || r->outHeight_ % 2)
        return fail("unusable frame size");
    r->decoded_ = av_frame_alloc();
    r->packet_ = av_packet_alloc();
    if (!r->decoded_ || !r->packet_) return fail("out of memory");
    return r;
}

// Also runs for a reader that `open` gave up on, so some members may still be null; these FFmpeg
// calls accept that.
VideoFileReader::~VideoFileReader()
{
    sws_freeContext(scaler_);
    av_packet_free(&packet_);
    av_frame_free(&decoded_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

// Takes one frame out of the decoder and converts it. `failed` has two meanings, told apart by the
// error text: empty means the decoder wants more input, filled means a real failure. `next` relies
// on this, so a new failure path here must set a text.
VideoFileReader::Result VideoFileReader::receive(PixelBufferPool& pool, MutablePixelBufferPtr* frame,
                                                 std::string* error)
{
    const int rc = avcodec_receive_frame(codec_, decoded_);
    if (rc == AVERROR(EAGAIN)) return Result::failed;  // needs more input: the caller feeds it
    if (rc == AVERROR_EOF) return Result::endOfFile;
    if (rc < 0) {
        if (error) *error = avText("decoding failed", rc);
        return Result::failed;
    }
    // Keeps the scaler while the frame's size and pixel format stay the same and replaces it when
    // they change in mid-stream, so the old pointer must not be used after this call.
    scaler_ = sws_getCachedContext(scaler_, decoded_->width, decoded_->height, AVPixelFormat(decoded_->format),
                                   outWidth_, outHeight_, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    MutablePixelBufferPtr out = pool.make(outWidth_, outHeight_, pixfmt::k420v);
    if (!scaler_ || !out) {
        av_frame_unref(decoded_);
        if (error) *error = "cannot convert the frame";
        return Result::failed;
    }
    // Video range in and out, as a camera's '420v' frames are.
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // Repeated for each frame because the scaler may just have been replaced. The last three
    // values are neutral: brightness 0, and contrast and saturation 1 << 16, which is 1.0 in 16.16
    // fixed point.
    sws_setColorspaceDetails(scaler_, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    uint8_t* planes[4] = {out->mutablePlane(0), out->mutablePlane(1), nullptr, nullptr};
    // Both planes have the same row length: at a width of 1280 a luma row is 1280 bytes, and a
    // chroma row is 640 pairs of two bytes.
    const int strides[4] = {int(out->bytesPerRow()), int(out->bytesPerRow()), 0, 0};
    sws_scale(scaler_, decoded_->data, decoded_->linesize, 0, decoded_->height, planes, strides);
    av_frame_unref(decoded_);
    *frame = std::move(out);
    return Result::frame;
}

VideoFileReader::Result VideoFileReader::next(PixelBufferPool& pool, MutablePixelBufferPtr* frame, std::string* error)
{
    for (;;) {
        // A fresh text for each round, so that an old message is never mistaken for a new failure.
        std::string receiveError;
        const Result got = receive(pool, frame, &receiveError);
        if (got == Result::frame || got == Result::endOfFile) return got;
        if (!receiveError.empty()) {
            if (error) *error = receiveError;
            return Result::failed;
        }
        // No packets are left to feed, so a decoder that still asks for input has nothing more to
        // give.
        if (draining_) return Result::endOfFile;
        // Feed the decoder one more packet of the video stream.
        const int rc = av_read_frame(format_, packet_);
        if (rc == AVERROR_EOF) {
            draining_ = true;
            // A null packet tells the decoder that the input is over. It then releases the frames
            // it was holding back, which the next rounds collect before the end of the file is
            // reported.
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (rc < 0) {
            if (error) *error = avText("reading failed", rc);
            return Result::failed;
        }
        if (packet_->stream_index == stream_) {
            const int sent = avcodec_send_packet(codec_, packet_);
            // A damaged packet is dropped and reading goes on with the next one; other decoder
            // errors end the call.
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                av_packet_unref(packet_);
                if (error) *error = avText("decoding failed", sent);
                return Result::failed;
            }
        }
        // Releases the packet's data before the next read reuses it, also for packets of other
        // streams, which are skipped.
        av_packet_unref(packet_);
    }
}

bool VideoFileReader::rewind(std::string* error)
{
    // The backward flag asks for a key frame at or before time 0, from which decoding can start.
    const int rc = av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        if (error) *error = avText("cannot go back to the start", rc);
        return false;
    }
    // Drops frames left from the old position and takes the decoder out of its drained state.
    // Without this it would go on reporting the end of the file after the seek.
    avcodec_flush_buffers(codec_);
    draining_ = false;
    return true;
}

}  // namespace varn
