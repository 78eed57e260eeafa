// Reads a video file frame by frame into '420v' pixel buffers (4:2:0 bi-planar, video range:
// what a camera delivers), optionally scaled to another size, on FFmpeg's libraries
// (libavformat to demux, libavcodec to decode, libswscale to convert). Used by the test
// camera and by tools that prepare test footage. Not thread-safe: one owner at a time.
#pragma once

#include "Varn/camera/PixelBuffer.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace varn {

class VideoFileReader {
public:
    // Opens the first video stream of `path`; nullptr with a reason when it cannot. With an
    // output size (even width and height) every frame is scaled to it.
    static std::unique_ptr<VideoFileReader> open(const std::filesystem::path& path, std::string* error,
                                                 std::optional<std::pair<int, int>> outputSize = std::nullopt);
    ~VideoFileReader();
    VideoFileReader(const VideoFileReader&) = delete;
    VideoFileReader& operator=(const VideoFileReader&) = delete;

    int width() const { return outWidth_; }
    int height() const { return outHeight_; }
    // The stream's frame rate; 30 when the file does not tell.
    double frameRate() const { return frameRate_; }

    enum class Result { frame, endOfFile, failed };
    // Decodes the next frame into a buffer from `pool`.
    Result next(PixelBufferPool& pool, MutablePixelBufferPtr* frame, std::string* error);
    // Back to the first frame.
    bool rewind(std::string* error);

private:
    VideoFileReader() = default;
    Result receive(PixelBufferPool& pool, MutablePixelBufferPtr* frame, std::string* error);

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    int outWidth_ = 0;
    int outHeight_ = 0;
    double frameRate_ = 30;
    bool draining_ = false;
};

}  // namespace varn
