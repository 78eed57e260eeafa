// Camera and bench clip costs on a machine held to two cores (the smallest the project
// runs on): recording 1280 x 720 at 30 fps in real time (frames offered, written and
// dropped), the H.264 encoder's cost per 720p frame, and the capture path's conversion of
// YUYV and Motion-JPEG camera frames.
#include "Varn/camera/ClipRecorder.hpp"
#include "Varn/camera/MovieWriter.hpp"
#include "Varn/camera/V4l2FrameConverter.hpp"
#include "core/base/Clock.hpp"
#include "tests/support/TestMaterial.hpp"

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace varn;
namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Holds this process (and the threads it starts later) to two cores.
int pinToTwoCores()
{
    // Starts from the CPUs the process may already use, since a container or taskset can exclude
    // CPU 0 and 1.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    cpu_set_t two;
    CPU_ZERO(&two);
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++count;
        }
    if (sched_setaffinity(0, sizeof two, &two) != 0) return 0;
    // Can be 1 when just one CPU is allowed; 0 is kept for a failed call, after which the process
    // is not pinned.
    return count;
}

// Converts BGR to planar I420 and then interleaves the two chroma planes into the NV12 layout.
// Width and height must be even, because chroma is halved both ways.
PixelBufferPtr toNv12(const cv::Mat& bgr)
{
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    auto buf = PixelBufferPool::makeUnpooled(bgr.cols, bgr.rows, pixfmt::k420v);
    const uint8_t* y = i420.ptr<uint8_t>(0);
    // The planes lie back to back without padding: at 1280 x 720, Y fills 921600 bytes, U starts
    // there and V starts at 1152000.
    const uint8_t* u = y + size_t(bgr.cols) * bgr.rows;
    const uint8_t* v = u + size_t(bgr.cols) * bgr.rows / 4;
    for (int row = 0; row < bgr.rows; ++row)
        std::copy_n(y + size_t(row) * bgr.cols, bgr.cols, buf->mutablePlane(0) + row * buf->bytesPerRow());
    // Rows are written one at a time because the target's bytesPerRow may exceed the width, while
    // the source is packed.
    for (int row = 0; row < bgr.rows / 2; ++row) {
        uint8_t* uv = buf->mutablePlane(1) + row * buf->bytesPerRow();
        for (int col = 0; col < bgr.cols / 2; ++col) {
            uv[2 * col] = u[size_t(row) * bgr.cols / 2 + col];
            uv[2 * col + 1] = v[size_t(row) * bgr.cols / 2 + col];
        }
    }
    return buf;
}

// Real footage (people walking on a plaza) scaled to 720p; a moving gradient without it.
const std::vector<cv::Mat>& sourceFrames()
{
    // Built once, on first use, and shared by the benchmarks. Ninety BGR frames at 720p hold about
    // 249 MB.
    static const std::vector<cv::Mat> frames = [] {
        std::vector<cv::Mat> out;
        cv::VideoCapture capture(test::vtestVideoPath());
        cv::Mat frame;
        while (out.size() < 90 && capture.read(frame)) {
            // Declared inside the loop so that each stored frame owns its pixels; cv::Mat copies
            // share data, and one reused Mat would leave the entries showing the same picture.
            cv::Mat scaled;
            cv::resize(frame, scaled, cv::Size(kWidth, kHeight));
            out.push_back(scaled);
        }
        // Also tops up a video shorter than 90 frames. The values wrap at 256, and red, green and
        // blue each vary differently across the picture.
        for (int i = 0; out.size() < 90; ++i) {
            cv::Mat synthetic(kHeight, kWidth, CV_8UC3);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    synthetic.at<cv::Vec3b>(y, x) = {uint8_t(x + i * 4), uint8_t(y + i), uint8_t(x ^ y)};
            out.push_back(synthetic);
        }
        return out;
    }();
    return frames;
}

// Converted once and kept, so the clip and encoder benchmarks do not time the colour conversion.
const std::vector<PixelBufferPtr>& nv12Frames()
{
    static const std::vector<PixelBufferPtr> frames = [] {
        std::vector<PixelBufferPtr> out;
        for (const auto& f : sourceFrames()) out.push_back(toNv12(f));
        return out;
    }();
    return frames;
}

// Plays a camera at its real pace: frames are offered on schedule whether or not the writer keeps
// up, and the sidecar then tells how many were dropped.
void BM_RecordClip720p30RealTime(benchmark::State& state)
{
    const auto& frames = nv12Frames();
    const int seconds = int(state.range(0));
    const int offered = seconds * 30;
    // The process id keeps two runs at the same time out of each other's folder.
    fs::path base = fs::temp_directory_path() / ("varn-bench-clips-" + std::to_string(::getpid()));
    int written = 0, dropped = 0;
    for (auto _ : state) {
        fs::remove_all(base);
        ClipRecorder::Options options;
        options.baseDir = base;
        auto recorder = ClipRecorder::create(options);
        auto started = recorder->start("bench", std::string("Bench Camera"));
        if (!started.ok()) {
            state.SkipWithError(started.error->description.c_str());
            return;
        }
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < offered; ++i) {
            // Deadlines are counted from t0, not from the previous frame, so a late wake-up does
            // not push back the later frames. Frame 1 is due at 33333 microseconds, frame 30 at
            // exactly one second.
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(i) * 1000000 / 30));
            double now = hostTimeSec();
            recorder->appendFrame(frames[size_t(i) % frames.size()], now, now);
        }
        recorder->stop();
        // The sidecar and movie are read next, so the recorder must have finished its work first.
        recorder->waitUntilIdle();
        std::ifstream in(fs::path(*started.path) / "clip.sidecar.json");
        std::stringstream text;
        text << in.rdbuf();
        auto doc = nlohmann::json::parse(text.str());
        dropped = doc["droppedByWriterCount"].get<int>();
        // The sidecar's frame list includes the dropped ones, hence the subtraction: 300 entries
        // with 4 dropped means 296 written.
        written = int(doc["frames"].size()) - dropped;
        state.counters["movieMB"] = double(fs::file_size(fs::path(*started.path) / "clip.mov")) / 1e6;
    }
    fs::remove_all(base);
    state.counters["offered"] = offered;
    state.counters["written"] = written;
    state.counters["dropped"] = dropped;
}
// The argument is the clip length in seconds, 300 frames for 10. One iteration is enough because
// it lasts that long, and real time is reported since the thread mostly sleeps.
BENCHMARK(BM_RecordClip720p30RealTime)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Feeds frames as fast as append accepts them, with no pacing, so the time per iteration reflects
// the writer's throughput.
void BM_EncodeFrame720p(benchmark::State& state)
{
    const auto& frames = nv12Frames();
    fs::path path = fs::temp_directory_path() / ("varn-bench-encode-" + std::to_string(::getpid()) + ".mov");
    std::string error;
    auto writer = MovieWriter::create(path, &error);
    // The order matters: the input is added before writing starts, and the first step that fails
    // leaves its reason in error.
    if (!writer || !writer->addVideoInput(kWidth, kHeight, pixfmt::k420v, &error) || !writer->startWriting(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    int64_t i = 0;
    for (auto _ : state) {
        // The timestamp grows by 1/30 s per frame even though the 90 pictures repeat, so the movie
        // time never runs backwards.
        if (!writer->append(frames[size_t(i) % frames.size()], double(i) / 30)) state.SkipWithError("append failed");
        ++i;
    }
    // Outside the timed loop, so closing the file is not part of the cost per frame.
    writer->finish(&error);
    state.SetItemsProcessed(i);
    state.SetLabel(writer->encoderName().empty() ? "libx264" : writer->encoderName());
    std::filesystem::remove(path);
}
// At least three seconds of running spreads start-up effects over many frames.
BENCHMARK(BM_EncodeFrame720p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_ConvertYuyv720p(benchmark::State& state)
{
    // YUYV packs two bytes per pixel, so a frame is 1843200 bytes with a row stride of 2560.
    std::vector<uint8_t> yuyv(size_t(kWidth) * 2 * kHeight);
    // A fixed pattern rather than random bytes keeps runs comparable; as 31 is odd, it passes
    // through all 256 byte values.
    for (size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = uint8_t(i * 31);
    V4l2FrameConverter converter(V4L2_PIX_FMT_YUYV, kWidth, kHeight, kWidth * 2, PixelBufferPool::create());
    for (auto _ : state) benchmark::DoNotOptimize(converter.convert(yuyv.data(), yuyv.size()));
}
BENCHMARK(BM_ConvertYuyv720p)->Unit(benchmark::kMicrosecond);

void BM_DecodeMjpeg720p(benchmark::State& state)
{
    std::vector<uint8_t> jpeg;
    // Encoded before the loop, so only decoding is timed. The picture matters here, because JPEG
    // decoding cost depends on the content.
    cv::imencode(".jpg", sourceFrames().front(), jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
    // The stride is 0 because compressed data has no fixed row length.
    V4l2FrameConverter converter(V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 0, PixelBufferPool::create());
    for (auto _ : state) benchmark::DoNotOptimize(converter.convert(jpeg.data(), jpeg.size()));
}
BENCHMARK(BM_DecodeMjpeg720p)->Unit(benchmark::kMicrosecond);

// Pins before any benchmark (and any thread) starts.
const int kPinnedCores = [] {
    int cores = pinToTwoCores();
    // Puts the core count in the report's header, where 0 shows that pinning failed.
    benchmark::AddCustomContext("cores", std::to_string(cores));
    return cores;
}();

}  // namespace

// main runs after the static initialisers above, so the pinning is already in force when the
// benchmarks start.
BENCHMARK_MAIN();
