/*
 * Checks the main-thread view of the camera engine: states published by the engine are queued to
 * the main thread, applied there, and reported to observers as a list of changed properties. Most
 * tests feed states straight into the engine's state box, which needs no camera; the last one runs
 * a real engine on a fake backend. Since two queues are involved, a change is visible only after
 * the session queue, where used, and then the main queue have run.
 */
#include "Varn/camera/CameraVideoSource.hpp"
#include "Varn/camera/FakeCameraBackend.hpp"
#include "core/base/ManualTaskQueue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varn {
namespace {

using Property = CameraVideoSource::Property;

class CameraVideoSourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The source is given an engine on a separate queue, so work for the session and for the
        // main thread can be run apart and in a chosen order.
        source = CameraVideoSource::create(mainQueue, CameraEngine::create(backend, sessionQueue));
        source->addObserver([this](Property p) { changes.push_back(p); });
    }

    // Publishes as the engine would, from its own thread, and lets the main thread run.
    void publish(const CameraEngineState& state)
    {
        // This invokes the handler the source has set on the engine's box, so it takes the same
        // path as a state from a running engine.
        source->engine().stateBox().call(state);
        mainQueue.runUntilIdle();
    }

    static CameraEngineState running()
    {
        CameraEngineState s;
        s.authState = CameraAuthState::authorized;
        s.activeDeviceName = "Desk Camera";
        s.activeDeviceID = "usb-desk";
        s.isRunning = true;
        s.frameSize = {1920, 1080};
        s.availableDevices = {{"usb-desk", "Desk Camera", false}, {"usb-room", "Room Camera", false}};
        return s;
    }

    // Declared before the source, so it is destroyed after it: the source posts its updates to
    // this queue.
    ManualTaskQueue mainQueue;
    std::shared_ptr<ManualTaskQueue> sessionQueue = std::make_shared<ManualTaskQueue>();
    std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
    std::shared_ptr<CameraVideoSource> source;
    std::vector<Property> changes;
};

TEST_F(CameraVideoSourceTest, StartsWithItsInitialValues)
{
    EXPECT_EQ(source->authState(), CameraAuthState::notDetermined);
    EXPECT_FALSE(source->activeDeviceName());
    EXPECT_TRUE(source->availableDevices().empty());
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(source->frameSize(), (FrameSize{1280, 720}));
}

TEST_F(CameraVideoSourceTest, AppliesStatesOnTheMainThreadAndNotifiesOnlyChanges)
{
    source->engine().stateBox().call(running());
    EXPECT_FALSE(source->isRunning());  // nothing until the main thread runs
    mainQueue.runUntilIdle();
    EXPECT_TRUE(source->isRunning());
    EXPECT_EQ(source->activeDeviceID(), "usb-desk");
    EXPECT_EQ(source->frameSize(), (FrameSize{1920, 1080}));
    // The whole list is compared, so the order of the notices is fixed too, and each property is
    // reported once per state.
    EXPECT_EQ(changes, (std::vector<Property>{Property::authState, Property::activeDeviceName, Property::activeDeviceID,
                                              Property::availableDevices, Property::isRunning, Property::frameSize}));

    changes.clear();
    // An equal state is applied without a single notice, so observers do no work for repeated
    // publishing.
    publish(running());
    EXPECT_TRUE(changes.empty());

    auto renamed = running();
    // Only a flag inside one list entry differs. The list is compared by all it holds, not by size
    // or IDs alone.
    renamed.availableDevices[1].isBuiltIn = true;
    publish(renamed);
    EXPECT_EQ(changes, (std::vector<Property>{Property::availableDevices}));
}

TEST_F(CameraVideoSourceTest, StopStateKeepsTheListAndUnknownSizesAreIgnored)
{
    publish(running());
    // The default state has an empty list, as the engine publishes on a stop. While the state is
    // authorized, the source takes this as stopped and keeps the cameras it knew.
    CameraEngineState stopped;
    stopped.authState = CameraAuthState::authorized;
    stopped.frameSize = {0, 0};
    publish(stopped);
    EXPECT_EQ(source->availableDevices().size(), 2u);
    EXPECT_FALSE(source->activeDeviceName());
    EXPECT_FALSE(source->activeDeviceID());
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(source->frameSize(), (FrameSize{1920, 1080}));

    // One missing side is enough to ignore the size; the last usable one stays.
    stopped.frameSize = {640, 0};
    publish(stopped);
    EXPECT_EQ(source->frameSize(), (FrameSize{1920, 1080}));

    // With noDevice the empty list is meant literally, so the kept cameras are cleared.
    CameraEngineState none;
    none.authState = CameraAuthState::noDevice;
    publish(none);
    EXPECT_TRUE(source->availableDevices().empty());
    EXPECT_EQ(source->authState(), CameraAuthState::noDevice);
}

TEST_F(CameraVideoSourceTest, AStateArrivingAfterTheSourceIsGoneIsDropped)
{
    // Holding the engine separately keeps it alive past the source. The update is already waiting
    // in the main queue when the source goes, so it runs without a target and must notify nobody.
    auto engine = source->enginePtr();
    engine->stateBox().call(running());
    source.reset();
    EXPECT_NO_FATAL_FAILURE(mainQueue.runUntilIdle());
    EXPECT_TRUE(changes.empty());
}

TEST_F(CameraVideoSourceTest, FollowsTheEngine)
{
    FakeCameraBackend::Camera cam;
    cam.info = {"usb-desk", "Desk Camera", false};
    cam.size = {1280, 960};
    backend->attach(cam);
    source->engine().start();
    // The session queue has to run first: its work posts the state that the main queue then
    // applies.
    sessionQueue->runUntilIdle();
    mainQueue.runUntilIdle();
    EXPECT_EQ(source->authState(), CameraAuthState::authorized);
    EXPECT_EQ(source->activeDeviceName(), "Desk Camera");
    EXPECT_TRUE(source->isRunning());
    EXPECT_EQ(source->frameSize(), (FrameSize{1280, 960}));

    source->engine().stop();
    sessionQueue->runUntilIdle();
    mainQueue.runUntilIdle();
    EXPECT_FALSE(source->isRunning());
    // The engine's stop state lists no cameras; the source still shows the one it had.
    EXPECT_EQ(source->availableDevices().size(), 1u);
}

}  // namespace
}  // namespace varn
