/*
 * Drives the camera engine against a fake backend and a hand-run task queue, so that device
 * choice, hot plugging, permissions, restarts and frame delivery happen in a fixed order without
 * hardware. A test changes the backend or calls the engine, then runs the queue, and reads the
 * outcome from the states the engine published and from its count of discontinuities. Time moves
 * only when a test advances it, which makes the retry delays measurable. A check made before the
 * queue has run would still see the old state.
 */
#include "Varn/camera/CameraEngine.hpp"
#include "Varn/camera/FakeCameraBackend.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varn {
namespace {

using Status = CameraBackend::AuthorizationStatus;

FakeCameraBackend::Camera camera(const std::string& id, bool builtIn = false, FrameSize size = {1920, 1080})
{
    FakeCameraBackend::Camera c;
    c.info = {id, "Camera " + id, builtIn};
    c.size = size;
    return c;
}

// The highest rate has the shortest frame duration, so it comes first of the two: range(15, 25)
// carries 1/25 s, then 1/15 s. The casts cut off fractions, so rates have to be whole numbers of
// at least 1.
FrameRateRange range(double minRate, double maxRate)
{
    return {minRate, maxRate, FrameDuration{1, int32_t(maxRate)}, FrameDuration{1, int32_t(minRate)}};
}

class CameraEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        engine = CameraEngine::create(backend, queue, clock);
        // The handlers are set before any start, so the record begins with the first state the
        // engine publishes.
        engine->stateBox().set([this](const CameraEngineState& s) { states.push_back(s); });
        engine->discontinuityBox().set([this] { ++discontinuities; });
    }

    void startAndSettle()
    {
        engine->start();
        queue->runUntilIdle();
    }
    // Needs at least one published state. openID() checks for that first and can be used at any
    // time.
    const CameraEngineState& last() const { return states.back(); }
    std::optional<std::string> openID() const { return states.empty() ? std::nullopt : last().activeDeviceID; }

    // The queue's initializer takes the address of this clock, so the clock has to be declared
    // before it. Members are destroyed in reverse order, so the clock also outlives the queue
    // pointer held here.
    ManualClock clock;
    std::shared_ptr<ManualTaskQueue> queue = std::make_shared<ManualTaskQueue>(&clock);
    std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
    std::shared_ptr<CameraEngine> engine;
    std::vector<CameraEngineState> states;
    int discontinuities = 0;
};

TEST_F(CameraEngineTest, ChoosesTheDesiredThenTheBuiltInThenTheFirstCamera)
{
    backend->attach(camera("usb-a"));
    backend->attach(camera("usb-b"));
    startAndSettle();
    EXPECT_EQ(openID(), "usb-a");  // no built-in camera: the first one
    EXPECT_EQ(last().authState, CameraAuthState::authorized);
    EXPECT_TRUE(last().isRunning);
    EXPECT_EQ(last().availableDevices.size(), 2u);
    EXPECT_EQ(discontinuities, 0);  // the first open after construction

    // No camera has been asked for yet, so the choice is made again when the list changes, and an
    // open camera can lose its place to a new arrival.
    backend->attach(camera("internal", true));
    queue->runUntilIdle();
    EXPECT_EQ(openID(), "internal");  // a built-in camera wins over the first
    EXPECT_EQ(discontinuities, 1);

    // An explicit wish outranks the built-in camera. The old stream has to end as well, or two
    // cameras would run at once.
    engine->selectDevice("usb-b");
    queue->runUntilIdle();
    EXPECT_EQ(openID(), "usb-b");
    EXPECT_EQ(discontinuities, 2);
    EXPECT_TRUE(backend->isStreaming("usb-b"));
    EXPECT_FALSE(backend->isStreaming("internal"));

    // The same desire again does nothing at all.
    size_t published = states.size();
    engine->selectDevice("usb-b");
    queue->runUntilIdle();
    // Comparing the number of published states shows that not even an unchanged state was sent out
    // again.
    EXPECT_EQ(states.size(), published);
}

TEST_F(CameraEngineTest, AMissingDesiredCameraFallsBackAndIsOpenedWhenItArrives)
{
    backend->attach(camera("internal", true));
    backend->attach(camera("usb-a"));
    // The wish is given before the start and for a camera that is not attached. It does not block
    // the start; the built-in camera is opened instead.
    engine->selectDevice("usb-late");
    startAndSettle();
    EXPECT_EQ(openID(), "internal");

    // Selecting the fallback that is already open only republishes.
    engine->selectDevice("internal");
    queue->runUntilIdle();
    EXPECT_EQ(openID(), "internal");
    EXPECT_EQ(discontinuities, 0);
    // An open count of 1 proves that the camera was kept, not closed and opened again with the
    // same result.
    EXPECT_EQ(backend->openCount("internal"), 1);

    // Asking for the absent camera again leaves the open one running; the switch follows only once
    // that camera is attached, and counts as a discontinuity.
    engine->selectDevice("usb-late");
    queue->runUntilIdle();
    EXPECT_EQ(openID(), "internal");
    backend->attach(camera("usb-late"));
    queue->runUntilIdle();
    EXPECT_EQ(openID(), "usb-late");
    EXPECT_EQ(discontinuities, 1);
}

TEST_F(CameraEngineTest, HotPlugRemoval)
{
    backend->attach(camera("usb-a"));
    backend->attach(camera("usb-b"));
    startAndSettle();
    ASSERT_EQ(openID(), "usb-a");

    // A camera that is not open: only the list changes.
    backend->detach("usb-b");
    queue->runUntilIdle();
    EXPECT_EQ(openID(), "usb-a");
    EXPECT_EQ(last().availableDevices.size(), 1u);
    EXPECT_EQ(discontinuities, 0);

    backend->attach(camera("usb-b"));
    queue->runUntilIdle();
    // Losing the open camera moves the engine to the remaining one by itself. The picture now
    // comes from another device, hence the discontinuity.
    backend->detach("usb-a");
    queue->runUntilIdle();
    EXPECT_EQ(openID(), "usb-b");
    EXPECT_TRUE(last().isRunning);
    EXPECT_EQ(discontinuities, 1);

    backend->detach("usb-b");
    queue->runUntilIdle();
    EXPECT_EQ(last().authState, CameraAuthState::noDevice);
    EXPECT_FALSE(last().activeDeviceID);
    EXPECT_FALSE(last().isRunning);
    EXPECT_TRUE(last().availableDevices.empty());
}

TEST_F(CameraEngineTest, NoCameraOrOneThatWillNotOpenIsNoDevice)
{
    startAndSettle();
    EXPECT_EQ(last().authState, CameraAuthState::noDevice);
    EXPECT_EQ(last().frameSize, kDefaultFrameSize);

    // The failure is set before the camera is attached, so the open triggered by its arrival
    // already fails. The camera stays in the list although the state says noDevice.
    backend->setOpenFails("usb-a", true);
    backend->attach(camera("usb-a"));
    queue->runUntilIdle();
    EXPECT_EQ(last().authState, CameraAuthState::noDevice);
    ASSERT_EQ(last().availableDevices.size(), 1u);

    backend->setOpenFails("usb-a", false);
    // Until now no camera was asked for, so this is a new wish, and it leads to another attempt to
    // open.
    engine->selectDevice("usb-a");
    queue->runUntilIdle();
    EXPECT_EQ(last().authState, CameraAuthState::authorized);
    EXPECT_EQ(openID(), "usb-a");
}

TEST_F(CameraEngineTest, StopPublishesAnEmptyStateAndRestartingTheSameCameraIsNoDiscontinuity)
{
    backend->attach(camera("usb-a", false, {1280, 960}));
    startAndSettle();
    EXPECT_EQ(last().frameSize, (FrameSize{1280, 960}));
    EXPECT_TRUE(backend->eventsRegistered());

    engine->stop();
    queue->runUntilIdle();
    // The permission is unchanged by a stop, so the state stays authorized although the name and
    // the list are empty. This tells a stop apart from noDevice.
    EXPECT_EQ(last().authState, CameraAuthState::authorized);
    EXPECT_FALSE(last().activeDeviceName);
    EXPECT_FALSE(last().isRunning);
    EXPECT_TRUE(last().availableDevices.empty());
    EXPECT_FALSE(backend->isStreaming("usb-a"));
    EXPECT_FALSE(backend->eventsRegistered());

    startAndSettle();
    EXPECT_TRUE(last().isRunning);
    EXPECT_EQ(last().frameSize, (FrameSize{1280, 960}));  // the real size on this path too
    EXPECT_EQ(discontinuities, 0);
    // The camera stays open over the stop: the second start opens nothing, which is why it is no
    // discontinuity.
    EXPECT_EQ(backend->openCount("usb-a"), 1);
}

TEST_F(CameraEngineTest, RefusedPermissionsOnlyPublish)
{
    struct Case {
        Status status;
        CameraAuthState expected;
    };
    // A status the engine does not know is treated as a refusal.
    for (const Case& c : {Case{Status::denied, CameraAuthState::denied}, Case{Status::restricted, CameraAuthState::restricted},
                          Case{Status::unknown, CameraAuthState::denied}}) {
        backend->setAuthorizationStatus(c.status);
        backend->attach(camera("usb-" + std::to_string(int(c.status))));
        // The record is emptied for each case, so the count below covers this start alone: exactly
        // one state, and no registration for device events.
        states.clear();
        startAndSettle();
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(last().authState, c.expected);
        EXPECT_FALSE(backend->eventsRegistered());
    }
}

TEST_F(CameraEngineTest, PermissionAnswerAfterAStopDoesNotStartTheSession)
{
    backend->setAuthorizationStatus(Status::notDetermined);
    backend->attach(camera("usb-a"));
    startAndSettle();
    EXPECT_EQ(last().authState, CameraAuthState::notDetermined);
    ASSERT_TRUE(backend->accessRequested());

    // The stop comes while the question is still open. The later grant may update the permission,
    // but must not open a camera that is no longer wanted.
    engine->stop();
    queue->runUntilIdle();
    ASSERT_TRUE(backend->answerAccess(true));
    queue->runUntilIdle();
    EXPECT_EQ(last().authState, CameraAuthState::authorized);
    EXPECT_FALSE(last().activeDeviceID);
    EXPECT_EQ(backend->openCount("usb-a"), 0);

    // Without a stop in between, the grant opens the camera.
    backend->setAuthorizationStatus(Status::notDetermined);
    startAndSettle();
    ASSERT_TRUE(backend->answerAccess(true));
    queue->runUntilIdle();
    EXPECT_EQ(openID(), "usb-a");
}

TEST_F(CameraEngineTest, RefusedPermissionAnswerPublishesDenied)
{
    backend->setAuthorizationStatus(Status::notDetermined);
    startAndSettle();
    ASSERT_TRUE(backend->answerAccess(false));
    queue->runUntilIdle();
    EXPECT_EQ(last().authState, CameraAuthState::denied);
}

TEST_F(CameraEngineTest, RuntimeErrorRestartsWithADoublingDelay)
{
    backend->attach(camera("usb-a", false, {640, 480}));
    startAndSettle();
    ASSERT_TRUE(last().isRunning);

    // Starting is made to fail before the error is raised, so the engine's attempts to recover
    // fail too and the delays can build up.
    backend->setStartFails("usb-a", true);
    backend->failRunning("usb-a");
    double failedAt = queue->now();
    int starts = backend->startCount("usb-a");
    queue->runUntilIdle();
    // Published as not running, with the open camera and its real size.
    auto notRunning = std::find_if(states.rbegin(), states.rend(), [](const auto& s) { return !s.isRunning; });
    ASSERT_NE(notRunning, states.rend());
    EXPECT_EQ(notRunning->activeDeviceID, "usb-a");
    EXPECT_EQ(notRunning->frameSize, (FrameSize{640, 480}));

    std::vector<double> attempts;
    // Read again after the queue has run, so starts made while the error was handled are not taken
    // for timed attempts.
    starts = backend->startCount("usb-a");
    while (queue->now() - failedAt < 100) {
        // A quarter of a second is exact in binary, so the gaps can be compared for equality. The
        // attempts fall at 1, 3, 7, 15, 31, 61 and 91 s after the failure; the next would be due
        // at 121 s.
        queue->advance(0.25);
        if (backend->startCount("usb-a") != starts) {
            attempts.push_back(queue->now() - failedAt);
            starts = backend->startCount("usb-a");
        }
    }
    std::vector<double> gaps;
    // The first gap counts from the failure itself, each later one from the attempt before it.
    for (size_t i = 0; i < attempts.size(); ++i) gaps.push_back(attempts[i] - (i ? attempts[i - 1] : 0));
    EXPECT_EQ(gaps, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));

    // A successful attempt resets the delay: the next failure retries after 1 s.
    backend->setStartFails("usb-a", false);
    // The loop ended at 100 s with the next attempt due at 121 s, so 30 s more are enough to reach
    // it.
    queue->advance(30);
    ASSERT_TRUE(last().isRunning);
    backend->setStartFails("usb-a", true);
    backend->failRunning("usb-a");
    queue->runUntilIdle();
    starts = backend->startCount("usb-a");
    // Had the delay not been reset, the next attempt would be 30 s away and this single second
    // would show no start.
    queue->advance(1.0);
    EXPECT_GT(backend->startCount("usb-a"), starts);

    // A stop ends the attempts.
    engine->stop();
    queue->runUntilIdle();
    starts = backend->startCount("usb-a");
    // Two minutes are four times the longest delay, so an attempt still pending would show up
    // here.
    queue->advance(120);
    EXPECT_EQ(backend->startCount("usb-a"), starts);
}

TEST_F(CameraEngineTest, WakeRestartsAStoppedSession)
{
    backend->attach(camera("usb-a"));
    startAndSettle();
    backend->setStartFails("usb-a", true);
    backend->failRunning("usb-a");
    queue->runUntilIdle();
    ASSERT_FALSE(last().isRunning);
    backend->setStartFails("usb-a", false);
    // The clock is not advanced in this test, so the 1 s retry never comes due and the restart can
    // only come from the wake event.
    backend->raiseWake();
    queue->runUntilIdle();
    EXPECT_TRUE(last().isRunning);
}

TEST_F(CameraEngineTest, FramesCarryTheirStampOrTheArrivalTime)
{
    backend->attach(camera("usb-a"));
    std::vector<CameraFrame> frames, previewed;
    engine->frameHandlerBox().set([&](const CameraFrame& f) { frames.push_back(f); });
    engine->session().previewBox().set([&](const CameraFrame& f) { previewed.push_back(f); });
    startAndSettle();

    auto pixels = PixelBufferPool::makeUnpooled(64, 48, pixfmt::k420v);
    ASSERT_TRUE(backend->deliverFrame("usb-a", pixels, 12.5));
    // The clock starts at 1000 s. The second frame has no stamp and arrives one second later, so
    // its timestamp and its arrival time are both 1001.
    clock.advance(1);
    ASSERT_TRUE(backend->deliverFrame("usb-a", pixels));
    ASSERT_TRUE(backend->deliverFrame("usb-a", nullptr));  // a sample without an image is dropped

    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].pixelBuffer.get(), pixels.get());  // shared, not copied
    EXPECT_DOUBLE_EQ(frames[0].timestamp, 12.5);
    EXPECT_DOUBLE_EQ(frames[0].hostArrivalTime, 1000.0);
    EXPECT_DOUBLE_EQ(frames[1].timestamp, 1001.0);
    EXPECT_DOUBLE_EQ(frames[1].hostArrivalTime, 1001.0);
    // The preview handler receives the same two frames, so the sample without an image is held
    // back from it as well.
    EXPECT_EQ(previewed.size(), 2u);
}

TEST_F(CameraEngineTest, FrameRatePinning)
{
    struct Case {
        const char* name;
        bool builtIn;
        std::vector<FrameRateRange> ranges;
        std::optional<FrameDuration> expected;
    };
    // For a built-in camera the range with the highest maximum is taken and 60 is fitted into it:
    // 1-60 gives 60, 1-30 wins over 15-25 and gives 30, 90-120 gives 90. External cameras and
    // empty lists get no duration at all.
    const Case cases[] = {
        {"external keeps its rate", false, {range(1, 60)}, std::nullopt},
        {"built-in at 60", true, {range(1, 30), range(1, 60)}, FrameDuration{1, 60}},
        {"best range tops out below 60", true, {range(1, 30), range(15, 25)}, FrameDuration{1, 30}},
        {"best range starts above 60", true, {range(90, 120)}, FrameDuration{1, 90}},
        {"no ranges", true, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = camera(c.name, c.builtIn);
        cam.frameRateRanges = c.ranges;
        backend->attach(cam);
        engine->selectDevice(std::string(c.name));
        // All cases share one engine, started once. Each later case reaches its camera through the
        // new selection, which also replaces the camera of the case before.
        if (states.empty()) engine->start();
        queue->runUntilIdle();
        ASSERT_EQ(openID(), std::string(c.name));
        auto got = backend->lastFrameDuration(c.name);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->value, c.expected->value);
            EXPECT_EQ(got->timescale, c.expected->timescale);
        }
    }
}

TEST_F(CameraEngineTest, DestroyingTheEngineDropsLatePostsAndStopsDelivery)
{
    backend->attach(camera("usb-a"));
    startAndSettle();
    engine->stop();
    // The stop has only been posted when the engine goes away. Its posted step must cope with a
    // missing engine, and ending the stream and the event registration falls to the destruction.
    engine.reset();
    queue->runUntilIdle();  // the stop step finds no engine
    EXPECT_FALSE(backend->isStreaming("usb-a"));
    EXPECT_FALSE(backend->eventsRegistered());
}

}  // namespace
}  // namespace varn
