/*
 * Plays a video file as if it were a camera, and adds that camera to the list of a real backend.
 * When the environment names a file, the given backend is wrapped in one that appends the test
 * device and opens it by its id, passing other devices and event registration to the inner
 * backend. An opened input owns the file reader, a buffer pool and one thread, which decodes a
 * frame, delivers it through the callback and sleeps until the next is due. The stop flag and
 * condition variable end that sleep early, and the thread is joined before a restart or
 * destruction.
 */
#include "Varn/camera/TestVideoCamera.hpp"

#include "Varn/camera/VideoFileReader.hpp"
#include "core/base/Clock.hpp"
#include "core/base/Log.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace varn::TestVideoCamera {

namespace {

const log::Logger& testVideoCameraLog()
{
    static const log::Logger instance("camera", "testvideo");
    return instance;
}

CameraDeviceInfo deviceInfo() { return {uniqueID, name, false}; }

class VideoFileInput final : public CameraInput {
public:
    explicit VideoFileInput(std::unique_ptr<VideoFileReader> reader) : reader_(std::move(reader)) {}
    // The thread works on the reader, pool and condition variable through `this`, so it has to be
    // joined before those members are destroyed.
    ~VideoFileInput() override { stopRunning(); }

    const CameraDeviceInfo& device() const override { return info_; }
    FrameSize activeFormatSize() const override { return {double(reader_->width()), double(reader_->height())}; }
    std::vector<FrameRateRange> frameRateRanges() const override
    {
        const double fps = reader_->frameRate();
        // A rate of 29.97 becomes {1000, 29970}, which keeps three decimals of the rate in
        // integers. The range's two ends are equal because the file has a single rate.
        const FrameDuration d{1000, int32_t(std::lround(fps * 1000))};
        return {FrameRateRange{fps, fps, d, d}};
    }
    // The file plays at its own rate whatever is asked.
    bool setFrameDuration(FrameDuration) override { return true; }

    bool startRunning(FrameCallback onFrame, ErrorCallback onError) override
    {
        // Assigning to a thread that is still joinable would terminate the program, so an earlier
        // run is joined first. That also makes the unlocked write to stop_ below sound, as no
        // other thread is waiting on it then. The reader keeps its position, so a restart goes on
        // from there.
        stopRunning();
        stop_ = false;
        // Set before the thread exists, so that a playback failure, which clears it, cannot be
        // overwritten from here.
        running_ = true;
        thread_ = std::thread([this, onFrame = std::move(onFrame), onError = std::move(onError)] {
            pthread_setname_np(pthread_self(), "camera.video");
            play(onFrame, onError);
        });
        return true;
    }

    // Must not be called from the frame or error callback: those run on the very thread that is
    // joined here.
    void stopRunning() override
    {
        {
            // Setting the flag under the mutex closes the gap between the waiter's check and its
            // sleep, where the notification could be lost.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        // A thread that ended by itself after an error is still joinable and is collected here
        // too.
        if (thread_.joinable()) thread_.join();
        running_ = false;
    }

    bool isRunning() const override { return running_.load(); }

private:
    void play(const FrameCallback& onFrame, const ErrorCallback& onError)
    {
        using Clock = std::chrono::steady_clock;
        // The floor of 1 fps avoids dividing by zero when the file reports no rate; 25 fps gives a
        // period of 40 ms.
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            1.0 / std::max(1.0, reader_->frameRate())));
        auto due = Clock::now();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // Returns true as soon as a stop is asked for, false when the frame is due. The
                // first due time is already reached, so the first frame goes out without delay.
                if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
            }
            MutablePixelBufferPtr frame;
            std::string error;
            auto result = reader_->next(*pool_, &frame, &error);
            if (result == VideoFileReader::Result::endOfFile) {
                // Rewinds once per frame at most: if the file is at its end again straight away,
                // it has no frames, and the check below ends playback instead of looping forever.
                if (reader_->rewind(&error)) result = reader_->next(*pool_, &frame, &error);
            }
            if (result != VideoFileReader::Result::frame) {
                testVideoCameraLog().error("Test video stopped: " + (error.empty() ? std::string("no frames") : error));
                // Cleared before the callback, so that isRunning() is already false when the error
                // is reported.
                running_ = false;
                if (onError) onError(error.empty() ? "the test video has no frames" : error);
                return;
            }
            // Stamped at capture on the monotonic clock, as the kernel stamps a camera's frames.
            if (onFrame) onFrame(std::move(frame), hostTimeSec());
            due += period;
            // A consumer that held the thread up loses the late frames instead of catching up.
            const auto now = Clock::now();
            // With a 40 ms period and a frame due at 0, the next is due at 40. A callback
            // returning at 70 leaves that alone, and the schedule recovers; one returning at 100
            // is past 80, so the schedule restarts from 100.
            if (now > due + period) due = now;
        }
    }

    CameraDeviceInfo info_ = deviceInfo();
    std::unique_ptr<VideoFileReader> reader_;
    std::shared_ptr<PixelBufferPool> pool_ = PixelBufferPool::create();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class Backend final : public CameraBackend {
public:
    Backend(std::shared_ptr<CameraBackend> inner, std::filesystem::path file)
        : inner_(std::move(inner)), file_(std::move(file))
    {
    }

    // The test video needs no permission.
    AuthorizationStatus authorizationStatus() override { return AuthorizationStatus::authorized; }
    void requestAccess(std::function<void(bool)> done) override
    {
        if (done) done(true);
    }
    std::vector<CameraDeviceInfo> discoverDevices() override
    {
        std::vector<CameraDeviceInfo> devices;
        // This class reports itself authorized whatever the inner backend says, so the inner state
        // is checked here; when it is denied, the test camera is still listed.
        if (inner_->authorizationStatus() == AuthorizationStatus::authorized) devices = inner_->discoverDevices();
        devices.push_back(deviceInfo());
        return devices;
    }
    std::unique_ptr<CameraInput> openInput(const CameraDeviceInfo& device, std::string* error) override
    {
        if (device.uniqueID == uniqueID) return TestVideoCamera::openInput(file_, error);
        return inner_->openInput(device, error);
    }
    void registerEvents(CameraBackendEvents events) override { inner_->registerEvents(std::move(events)); }
    void unregisterEvents() override { inner_->unregisterEvents(); }

private:
    std::shared_ptr<CameraBackend> inner_;
    std::filesystem::path file_;
};

}  // namespace

std::optional<std::filesystem::path> configuredFile()
{
    const char* value = std::getenv(environmentVariable);
    if (!value || !*value) return std::nullopt;
    std::error_code ec;
    // The error_code overload answers false for a path that cannot be examined, where the other
    // one would throw.
    if (!std::filesystem::is_regular_file(value, ec)) {
        testVideoCameraLog().warning(std::string(environmentVariable) + " names no video file: " + value);
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::unique_ptr<CameraInput> openInput(const std::filesystem::path& file, std::string* error)
{
    auto reader = VideoFileReader::open(file, error);
    if (!reader) return nullptr;
    return std::make_unique<VideoFileInput>(std::move(reader));
}

std::shared_ptr<CameraBackend> wrap(std::shared_ptr<CameraBackend> inner, std::filesystem::path file)
{
    return std::make_shared<Backend>(std::move(inner), std::move(file));
}

std::shared_ptr<CameraBackend> wrapIfConfigured(std::shared_ptr<CameraBackend> inner)
{
    if (const auto file = configuredFile()) return wrap(std::move(inner), *file);
    return inner;
}

}  // namespace varn::TestVideoCamera
