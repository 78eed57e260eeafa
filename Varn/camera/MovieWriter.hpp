// Writes one QuickTime movie with a single H.264 video track, on FFmpeg's libraries
// (libavformat's "mov" muxer, libx264 through libavcodec). Frames are appended with their
// own presentation times at a 1/60000 s timescale, so a variable camera rate is kept as is.
// The movie is fragmented, a fragment ending whenever the caller asks (and at the end), so a
// file cut short by a crash or a full disk still plays up to its last complete fragment; the
// writer counts the frames that are in the file.
// The bench clip recorder uses it from its writer queue; not thread-safe.
#pragma once

#include "Varn/camera/PixelBuffer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace varn {

class MovieWriter {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };
    static constexpr int kTimescale = 60000;

    // Creates the file; nullptr with a reason when it cannot.
    static std::unique_ptr<MovieWriter> create(const std::filesystem::path& path, std::string* error);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Sets up the video track for frames of this size and format ('420v', '420f', 'BGRA').
    bool addVideoInput(int width, int height, uint32_t pixelFormat, std::string* error);
    // Writes the movie header; status becomes writing.
    bool startWriting(std::string* error);
    // Encodes one frame at `seconds` after the start. False when the frame was not taken:
    // a frame of another size or format, or a time not after the previous frame's (status
    // unchanged), or an encoder or disk failure (status failed, see errorDescription()).
    bool append(const PixelBufferPtr& pixels, double seconds);
    // Ends the fragment under way and hands it to the file, so every frame the encoder has
    // given out so far is on disk. False (status failed) when that write fails.
    bool flushFragment();
    // Drains the encoder and completes the file.
    bool finish(std::string* error);
    // Abandons the movie and removes its file.
    void cancel();

    Status status() const { return status_; }
    const std::string& errorDescription() const { return error_; }
    // The encoder in use ("libx264" where available).
    std::string encoderName() const;
    // Frames the encoder has given out and the movie has taken.
    int64_t framesEncoded() const { return framesEncoded_; }
    // Of those, the frames in complete fragments on disk (all of them once finished).
    int64_t framesInFile() const { return framesInFile_; }

private:
    explicit MovieWriter(std::filesystem::path path) : path_(std::move(path)) {}
    bool drain(bool flushing);
    bool writeHeld();
    void fail(const std::string& what, int code);
    void release();

    std::filesystem::path path_;
    Status status_ = Status::unknown;
    std::string error_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPacket* held_ = nullptr;  // the newest packet, written when its duration is known
    int64_t lastDuration_ = 0;
    AVFrame* converted_ = nullptr;
    SwsContext* sws_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    uint32_t pixelFormat_ = 0;
    int64_t lastPts_ = INT64_MIN;
    int64_t framesEncoded_ = 0;
    int64_t framesInFile_ = 0;
    bool fileOpen_ = false;
};

}  // namespace varn
