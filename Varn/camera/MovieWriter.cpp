/*
 * Encodes camera frames to H.264 and writes them as a fragmented QuickTime movie. The calls go in
 * order: create, addVideoInput, startWriting, then append with flushFragment between frames, and
 * last finish or cancel; the status refuses calls out of turn. A frame passes from append into the
 * encoder, and drain collects the packets that come out. The newest packet is held back until the
 * next one gives its duration, so the muxer runs at least one frame behind the encoder. An encoder
 * or file error sets the failed status, after which nothing more is appended.
 */
#include "Varn/camera/MovieWriter.hpp"

#include "Varn/camera/FfmpegLog.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <system_error>

namespace varn {

namespace {

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Called by FFmpeg when the last reference to a frame's buffer goes, which may be well after
// append returned. It drops only the heap-held pointer append made; the bytes belong to the pixel
// buffer.
void releasePixels(void* opaque, uint8_t*) { delete static_cast<PixelBufferPtr*>(opaque); }

}  // namespace

std::unique_ptr<MovieWriter> MovieWriter::create(const std::filesystem::path& path, std::string* error)
{
    quietFfmpegLog();
    // Owned from the start, so each early return below frees what was set up so far through the
    // destructor.
    std::unique_ptr<MovieWriter> writer(new MovieWriter(path));
    int rc = avformat_alloc_output_context2(&writer->format_, nullptr, "mov", path.c_str());
    if (rc < 0 || !writer->format_) {
        if (error) *error = "cannot set up a QuickTime movie: " + avError(rc);
        return nullptr;
    }
    rc = avio_open(&writer->format_->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        if (error) *error = "cannot create " + path.string() + ": " + avError(rc);
        return nullptr;
    }
    // Tells release and finish that there is a file to close.
    writer->fileOpen_ = true;
    writer->packet_ = av_packet_alloc();
    writer->held_ = av_packet_alloc();
    if (!writer->packet_ || !writer->held_) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    return writer;
}

MovieWriter::~MovieWriter() { release(); }

// Can run twice, as it does when finish is followed by the destructor: each pointer is null
// afterwards. The file is closed first because freeing the format context does not close it. The
// stream belongs to that context, so its pointer is only cleared.
void MovieWriter::release()
{
    if (format_) {
        if (fileOpen_) avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
    fileOpen_ = false;
    avcodec_free_context(&codec_);
    av_packet_free(&packet_);
    av_packet_free(&held_);
    av_frame_free(&converted_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    stream_ = nullptr;
}

// Empty before a video track is added and again after finish or cancel, which free the encoder.
std::string MovieWriter::encoderName() const { return codec_ && codec_->codec ? codec_->codec->name : ""; }

bool MovieWriter::addVideoInput(int width, int height, uint32_t pixelFormat, std::string* error)
{
    auto reject = [&](const std::string& why) {
        if (error) *error = why;
        avcodec_free_context(&codec_);
        return false;
    };
    if (status_ != Status::unknown || codec_) return reject("the movie already has a video track");
    // 4:2:0 H.264 needs even dimensions.
    if (width < 2 || height < 2 || width % 2 || height % 2) return reject("odd or empty frame size");
    AVPixelFormat input;
    if (pixelFormat == pixfmt::k420v || pixelFormat == pixfmt::k420f) input = AV_PIX_FMT_NV12;
    else if (pixelFormat == pixfmt::kBGRA) input = AV_PIX_FMT_BGRA;
    else return reject("unsupported pixel format " + pixfmt::toText(pixelFormat));

    // libx264 is preferred because the speed and quality settings below are its private options;
    // another H.264 encoder runs with its own defaults.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return reject("no H.264 encoder");
    codec_ = avcodec_alloc_context3(codec);
    if (!codec_) return reject("out of memory");
    codec_->width = width;
    codec_->height = height;
    codec_->time_base = AVRational{1, kTimescale};
    codec_->framerate = AVRational{60, 1};
    codec_->pix_fmt = input == AV_PIX_FMT_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    codec_->color_range = pixelFormat == pixfmt::k420v ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
    codec_->gop_size = 60;
    // Without B-frames packets leave in presentation order, so each one's duration is known
    // once the next arrives (see drain); the track then lasts to the end of its last frame.
    codec_->max_b_frames = 0;
    // Zero lets the encoder choose its thread count. It may then take in several frames before the
    // first packet comes out.
    codec_->thread_count = 0;
    // The movie keeps the H.264 parameter sets in its header instead of in the packets. The flag
    // must be set before the encoder opens, and the parameters copied to the stream after, when
    // they exist.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::string(codec->name) == "libx264") {
        // Fast enough to keep up with a live camera on two cores, and close to lossless
        // for replaying through the tracker.
        av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
        av_opt_set(codec_->priv_data, "crf", "20", 0);
    }
    int rc = avcodec_open2(codec_, codec, nullptr);
    if (rc < 0) return reject("cannot open the H.264 encoder: " + avError(rc));

    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_) return reject("cannot add a video track");
    // Only a wish: the muxer may choose another time base when it writes the header, so writeHeld
    // rescales each packet.
    stream_->time_base = AVRational{1, kTimescale};
    rc = avcodec_parameters_from_context(stream_->codecpar, codec_);
    if (rc < 0) return reject("cannot describe the video track: " + avError(rc));

    // Only BGRA needs a converter. append takes a null sws_ to mean that frames go to the encoder
    // as they are.
    if (input != AV_PIX_FMT_NV12) {
        sws_ = sws_getContext(width, height, input, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
        converted_ = av_frame_alloc();
        if (!sws_ || !converted_) return reject("cannot convert the frames");
    }
    width_ = width;
    height_ = height;
    pixelFormat_ = pixelFormat;
    return true;
}

bool MovieWriter::startWriting(std::string* error)
{
    if (!codec_ || status_ != Status::unknown) {
        if (error) *error = "no video track";
        return false;
    }
    // A fragmented movie: an empty index up front, then self-contained fragments, each
    // handed to the file when the caller ends it (flushFragment). A movie cut short by a
    // crash or a full disk plays up to its last complete fragment; no index at the end is
    // needed.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    int rc = avformat_write_header(format_, &options);
    // Frees the entries the muxer left unused, on success and failure alike.
    av_dict_free(&options);
    if (rc < 0) {
        fail("cannot write the movie header", rc);
        if (error) *error = error_;
        return false;
    }
    status_ = Status::writing;
    return true;
}

// The text is kept for finish, which hands it to the caller even when the failure came from an
// earlier append or flushFragment.
void MovieWriter::fail(const std::string& what, int code)
{
    status_ = Status::failed;
    error_ = what + ": " + avError(code);
}

// False can mean two things. A frame with the wrong size, format or time is turned away and the
// movie goes on; after an encoder or write error the status is failed and every later frame is
// refused.
bool MovieWriter::append(const PixelBufferPtr& pixels, double seconds)
{
    if (status_ != Status::writing || !pixels) return false;
    if (pixels->width() != width_ || pixels->height() != height_ || pixels->pixelFormat() != pixelFormat_) return false;
    if (!std::isfinite(seconds)) return false;
    // At 60000 ticks a second, 1/30 s becomes 2000. Times less than a tick apart can round to the
    // same value: after a frame at 0, one at 0.000005 s gives 0.3, rounds to 0 and is refused
    // below.
    int64_t pts = std::llround(seconds * kTimescale);
    // The track's times must rise strictly.
    if (pts <= lastPts_) return false;

    AVFrame* frame = av_frame_alloc();
    if (!frame) return false;
    frame->width = width_;
    frame->height = height_;
    frame->pts = pts;
    int rc = 0;
    if (!sws_) {
        // The encoder reads the camera's buffer in place; the reference keeps it alive.
        frame->format = AV_PIX_FMT_NV12;
        auto* ref = new PixelBufferPtr(pixels);
        // On success the buffer owns ref and releasePixels deletes it; on failure it is still ours
        // to delete. Read-only makes FFmpeg copy before changing pixels that others may be using.
        frame->buf[0] = av_buffer_create(const_cast<uint8_t*>(pixels->data()), int(pixels->byteCount()),
                                         releasePixels, ref, AV_BUFFER_FLAG_READONLY);
        if (!frame->buf[0]) {
            delete ref;
            av_frame_free(&frame);
            return false;
        }
        frame->data[0] = const_cast<uint8_t*>(pixels->plane(0));
        frame->data[1] = const_cast<uint8_t*>(pixels->plane(1));
        // NV12 stores its half-width chroma as interleaved pairs, so a chroma row takes as many
        // bytes as a luma row and one stride serves both planes.
        frame->linesize[0] = frame->linesize[1] = int(pixels->bytesPerRow());
    } else {
        frame->format = AV_PIX_FMT_YUV420P;
        rc = av_frame_get_buffer(frame, 0);
        if (rc >= 0) {
            const uint8_t* src[4] = {pixels->plane(0), nullptr, nullptr, nullptr};
            int srcStride[4] = {int(pixels->bytesPerRow()), 0, 0, 0};
            sws_scale(sws_, src, srcStride, 0, height_, frame->data, frame->linesize);
        }
    }
    // drain empties the encoder after each accepted frame, so it has room for this one. A failed
    // allocation in the conversion branch skips the call but ends the movie in the same way.
    if (rc >= 0) rc = avcodec_send_frame(codec_, frame);
    // Drops only our reference; the encoder keeps its own for as long as it needs the picture.
    av_frame_free(&frame);
    if (rc < 0) {
        fail("the encoder refused a frame", rc);
        return false;
    }
    // Moved on only once the encoder has accepted the frame, so a refused one does not use up its
    // time.
    lastPts_ = pts;
    return drain(false);
}

// Packets at 0, 1000 and 3000 ticks show the path: the first is only held; the second gives it a
// duration of 1000 and it is written; the third gives the second 2000. Flushing then writes the
// third with 2000 as well.
bool MovieWriter::drain(bool flushing)
{
    for (;;) {
        int rc = avcodec_receive_packet(codec_, packet_);
        // The encoder wants more input before it gives out another packet, which is the normal way
        // out while recording.
        if (rc == AVERROR(EAGAIN)) return true;
        if (flushing && rc == AVERROR_EOF) {
            // The last frame lasts as long as the one before it (a 60 fps frame when alone).
            if (held_->data) {
                // For a single frame this is 60000 / 60 = 1000 ticks.
                held_->duration = lastDuration_ > 0 ? lastDuration_ : kTimescale / 60;
                return writeHeld();
            }
            return true;
        }
        if (rc < 0) {
            fail("encoding failed", rc);
            return false;
        }
        if (held_->data) {
            held_->duration = packet_->pts - held_->pts;
            if (held_->duration > 0) lastDuration_ = held_->duration;
            if (!writeHeld()) {
                av_packet_unref(packet_);
                return false;
            }
        }
        // held_ is empty here, since writeHeld releases it, so nothing is overwritten. The move
        // leaves packet_ empty for the next round.
        av_packet_move_ref(held_, packet_);
    }
}

bool MovieWriter::writeHeld()
{
    av_packet_rescale_ts(held_, codec_->time_base, stream_->time_base);
    held_->stream_index = stream_->index;
    // One track whose packets come in order: nothing to interleave, and a packet handed on
    // here is in the next fragment flushFragment() writes.
    int rc = av_write_frame(format_, held_);
    // av_write_frame does not take over the packet, so it is released whether or not the write
    // succeeded.
    av_packet_unref(held_);
    if (rc < 0) {
        fail("writing the movie failed", rc);
        return false;
    }
    // Counts frames handed to the muxer; the one waiting in held_ is not included.
    ++framesEncoded_;
    return true;
}

// Brings the file up to the frames the muxer has. The newest encoded frame still waits in held_
// for its duration and goes into a later fragment.
bool MovieWriter::flushFragment()
{
    if (status_ != Status::writing) return false;
    // Nothing new since the last flush, so no fragment is started for it.
    if (framesInFile_ == framesEncoded_) return true;
    // A null packet makes the muxer write the fragment it holds.
    int rc = av_write_frame(format_, nullptr);
    if (rc >= 0) {
        avio_flush(format_->pb);
        // avio_flush returns nothing; a failed write, on a full disk for instance, shows only in
        // this field.
        rc = format_->pb->error;
    }
    if (rc < 0) {
        fail("writing the movie failed", rc);
        return false;
    }
    framesInFile_ = framesEncoded_;
    return true;
}

bool MovieWriter::finish(std::string* error)
{
    if (status_ != Status::writing) {
        if (error) *error = status_ == Status::failed ? error_ : "the movie was never started";
        return false;
    }
    // A null frame tells the encoder that no more input follows, so it gives out what it still
    // holds and drain ends at end of file.
    int rc = avcodec_send_frame(codec_, nullptr);
    bool ok = rc >= 0 || rc == AVERROR_EOF;
    if (!ok) fail("the encoder could not be drained", rc);
    if (ok) ok = drain(true);
    if (ok) {
        // Writes the last fragment, so it must come after drain has handed over the held packet.
        rc = av_write_trailer(format_);
        if (rc < 0) {
            fail("cannot complete the movie", rc);
            ok = false;
        }
    }
    // Closed here rather than left to release, which ignores the result: buffered data can still
    // fail to reach the disk at this point. After an earlier failure the file is closed too, but
    // the first error is kept.
    if (fileOpen_) {
        rc = avio_closep(&format_->pb);
        fileOpen_ = false;
        if (ok && rc < 0) {
            fail("cannot close the movie", rc);
            ok = false;
        }
    }
    if (ok) {
        status_ = Status::completed;
        framesInFile_ = framesEncoded_;
    } else if (error) {
        *error = error_;
    }
    release();
    return ok;
}

// Closes the file before deleting it, whatever the status was, so a completed movie is removed as
// well. A file that is already gone or cannot be removed is not reported.
void MovieWriter::cancel()
{
    release();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    status_ = Status::cancelled;
}

}  // namespace varn
