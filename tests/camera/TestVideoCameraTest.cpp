// The test camera: listed after the system's cameras when the environment names a video
// file, it plays the file in a loop as '420v' frames at the file's frame rate.
#include "Varn/camera/CameraEngine.hpp"
#include "Varn/camera/FakeCameraBackend.hpp"
#include "Varn/camera/MovieWriter.hpp"
#include "Varn/camera/TestVideoCamera.hpp"
#include "Varn/camera/VideoFileReader.hpp"
#include "core/base/ManualTaskQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace varn {
namespace {

namespace fs = std::filesystem;

// A short movie whose frames are numbered by their brightness.
fs::path makeClip(const fs::path& path, int frames, double fps)
{
    std::string error;
    auto writer = MovieWriter::create(path, &error);
    EXPECT_TRUE(writer) << error;
    EXPECT_TRUE(writer->addVideoInput(64, 48, pixfmt::k420v, &error)) << error;
    EXPECT_TRUE(writer->startWriting(&error)) << error;
    for (int i = 0; i < frames; ++i) {
        auto buffer = PixelBufferPool::makeUnpooled(64, 48, pixfmt::k420v);
        // Frame i gets luma 40 + 30 * i, so a four-frame clip holds 40, 70, 100 and 130. A byte
        // holds this up to frame 7 (250); frame 8 would give 280 and wrap to 24, so keep clips
        // short or lower the step.
        std::fill(buffer->mutablePlane(0), buffer->mutablePlane(0) + 48 * buffer->bytesPerRow(), uint8_t(40 + 30 * i));
        // The interleaved chroma plane of a 4:2:0 picture has half the rows, 24 for 48, and 128 is
        // its neutral value, which leaves the frames grey.
        std::fill(buffer->mutablePlane(1), buffer->mutablePlane(1) + 24 * buffer->bytesPerRow(), uint8_t(128));
        // The time is in seconds and fps is a double, so the division keeps fractions: at 100 fps
        // the frames fall at 0, 0.01, 0.02 and 0.03.
        EXPECT_TRUE(writer->append(buffer, i / fps));
    }
    EXPECT_TRUE(writer->finish(&error)) << error;
    return path;
}

class TestVideoCameraTest : public ::testing::Test {
protected:
    // The process id in the name keeps test processes that run at the same time out of each
    // other's clips.
    fs::path dir = fs::temp_directory_path() / ("varn-testvideo-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    // The environment belongs to the whole process, so a variable left set would carry over into
    // later tests along with a path that has just been deleted.
    void TearDown() override
    {
        ::unsetenv(TestVideoCamera::environmentVariable);
        fs::remove_all(dir);
    }
};

TEST_F(TestVideoCameraTest, ListedAfterTheSystemCamerasOnlyWhenTheEnvironmentNamesAFile)
{
    auto fake = std::make_shared<FakeCameraBackend>();
    FakeCameraBackend::Camera desk;
    desk.info = {"desk", "Desk camera", false};
    fake->attach(desk);
    EXPECT_EQ(TestVideoCamera::wrapIfConfigured(fake), fake);
    ::setenv(TestVideoCamera::environmentVariable, (dir / "missing.mov").c_str(), 1);
    // A path to a file that does not exist counts as no configuration: the very same backend
    // pointer comes back, not a wrapper.
    EXPECT_EQ(TestVideoCamera::wrapIfConfigured(fake), fake);

    const fs::path clip = makeClip(dir / "clip.mov", 3, 30);
    ::setenv(TestVideoCamera::environmentVariable, clip.c_str(), 1);
    const auto backend = TestVideoCamera::wrapIfConfigured(fake);
    ASSERT_NE(backend, fake);
    EXPECT_EQ(backend->authorizationStatus(), CameraBackend::AuthorizationStatus::authorized);
    const auto devices = backend->discoverDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uniqueID, "desk");
    EXPECT_EQ(devices[1], (CameraDeviceInfo{"test-video", "Test video", false}));
}

TEST_F(TestVideoCameraTest, PlaysTheFileInALoopAtItsFrameRate)
{
    // Four frames at 100 fps make a loop of 40 ms, so the ten frames awaited below cover two and a
    // half rounds in about a tenth of a second. The 20 second limit only bounds a failing run.
    const fs::path clip = makeClip(dir / "clip.mov", 4, 100);
    std::string error;
    auto input = TestVideoCamera::openInput(clip, &error);
    ASSERT_TRUE(input) << error;
    EXPECT_EQ(input->activeFormatSize(), (FrameSize{64, 48}));
    ASSERT_EQ(input->frameRateRanges().size(), 1u);
    EXPECT_NEAR(input->frameRateRanges()[0].maxFrameRate, 100, 0.5);

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> brightness;
    std::vector<double> stamps;
    ASSERT_TRUE(input->startRunning(
        [&](PixelBufferPtr pixels, std::optional<double> stamp) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(pixels->pixelFormat(), pixfmt::k420v);
            brightness.push_back(pixels->plane(0)[0]);
            // A frame without a stamp is recorded as -1, and two of those in a row fail the
            // strictly increasing check below.
            stamps.push_back(stamp.value_or(-1));
            arrived.notify_all();
        },
        [](const std::string& e) { ADD_FAILURE() << e; }));
    {
        // The inner scope gives up the lock before stopRunning is called. The frame callback takes
        // the same mutex, so a stop that waits for a running callback while the lock is held would
        // hang.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return brightness.size() >= 10; }));
    }
    input->stopRunning();
    EXPECT_FALSE(input->isRunning());

    // Frames 0..3 then 0 again: the file loops; the stamps are the monotonic clock's.
    for (size_t i = 0; i + 4 < brightness.size(); ++i) EXPECT_NEAR(brightness[i], brightness[i + 4], 2);
    // Frames 0 and 1 were written 30 apart, and asking for only 15 leaves room for coding loss.
    // Without this check a constant picture would pass the loop comparison above.
    EXPECT_GT(brightness[1], brightness[0] + 15);
    // Times taken from the file would fall back to 0 at each new round, so strict growth across
    // the wrap shows that they are not used.
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]);
    EXPECT_LE(stamps.back(), hostTimeSec());
}

TEST_F(TestVideoCameraTest, AFileThatIsNoVideoCannotBeOpened)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openInput reads it.
    std::ofstream(dir / "notes.txt") << "not a movie";
    std::string error;
    EXPECT_FALSE(TestVideoCamera::openInput(dir / "notes.txt", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(TestVideoCameraTest, TheEngineOpensTheTestCameraWhenItIsTheOnlyOne)
{
    const fs::path clip = makeClip(dir / "clip.mov", 2, 30);
    auto fake = std::make_shared<FakeCameraBackend>();
    ManualClock clock;
    auto queue = std::make_shared<ManualTaskQueue>(&clock);
    // The clip is handed over directly, so the environment plays no part here, and the fake has no
    // camera attached, which leaves the test camera as the only candidate.
    auto engine = CameraEngine::create(TestVideoCamera::wrap(fake, clip), queue, clock);
    std::optional<CameraEngineState> last;
    engine->stateBox().set([&](const CameraEngineState& s) { last = s; });
    engine->start();
    // The engine's work is driven through the manual queue, so the state is read only after the
    // queue has been drained.
    queue->runUntilIdle();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->activeDeviceName, std::optional<std::string>("Test video"));
    EXPECT_TRUE(last->isRunning);
    engine->stop();
    queue->runUntilIdle();
}

}  // namespace
}  // namespace varn
