// The control engine over a real serial port for tests: a pseudo-terminal whose far end runs
// the firmware emulation, stepped tick by tick with the engine, with the bytes of each tick
// handed over before the engine's tick so every run sees the same traffic.
#pragma once

#include "tests/operator/EngineHarness.hpp"
#include "tests/support/PtyRig.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace varn::testing {

class SerialRigFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
        EngineHarness::Setup setup;
        setup.options.makePort = [this](const std::string& path, uint32_t baud) {
            port = std::make_shared<PosixSerialTransport>(path, baud);
            ports.push_back({port, false});
            ++portsMade;
            return port;
        };
        setup.options.deviceExists = [this](const std::string&) { return devicePresent; };
        h = std::make_unique<EngineHarness>(setup);
        // The port queue is run here, so that a close followed at once by a new open is seen.
        h->pumpPortQueue = false;
        h->cameraRunning = false;
        h->engine->trackingEnabledBox.set(false);
        target = RigConnectionTarget::serial(rig.pty.slavePath());
    }

    // For a test that unplugs and replugs the rig: the rig is reached by a name that stays the
    // same across a replug. False when the test is skipped or there is no such name (a failure).
    bool targetStableDeviceName()
    {
        if (IsSkipped()) return false;
        EXPECT_FALSE(rig.devicePath().empty()) << "no stable device name for the rig";
        if (rig.devicePath().empty()) return false;
        target = RigConnectionTarget::serial(rig.devicePath());
        return true;
    }

    // The rig, reached by its stable device name, stands where it was left (pan, tilt), the
    // pose saved last time; the harness's camera sees it. False as targetStableDeviceName.
    bool rigLeftAt(double panDeg, double tiltDeg)
    {
        if (!targetStableDeviceName()) return false;
        rig.reboot(panDeg, tiltDeg);
        h->engine->setPersistedAngles(panDeg, tiltDeg);
        h->farRig = [this] { return rig.firmware.get(); };
        return true;
    }

    // One tick on both ends; the host's reader is given every byte the rig wrote first.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            const bool open = port && port->isOpen();
            const uint64_t before = open ? port->totalBytesReceived() : 0;
            const size_t written = rig.step(kTickSec);
            if (open && written > 0) {
                waitUntil([&] { return port->totalBytesReceived() >= before + written || !port->isOpen(); });
            }
            runPortQueue();
            h->tick();
            afterTick();
        }
    }
    // Opens and closes the ports; tells the far end of each close of an open port.
    void runPortQueue()
    {
        h->portQueue->runUntilIdle();
        for (MadePort& p : ports) {
            const bool open = p.port->isOpen();
            // A port that failed (the line hung up) was not closed by the host.
            if (p.wasOpen && !open && !p.port->lastError()) rig.hostClosed();
            p.wasOpen = open;
        }
    }
    // What the test plays after each tick (an operator model's answers, a far end's faults).
    virtual void afterTick() {}
    void tickFor(double seconds) { tick(int(std::lround(seconds / kTickSec))); }

    void connect()
    {
        h->engine->setConnectionTarget(target);
        tick();
    }
    void connectAndHandshake()
    {
        connect();
        tickFor(0.5);
        ASSERT_TRUE(h->engine->handshakeOK());
        ASSERT_FALSE(h->engine->handshakePending());
    }

    PtyRig rig;
    std::unique_ptr<EngineHarness> h;
    std::shared_ptr<PosixSerialTransport> port;
    struct MadePort {
        std::shared_ptr<PosixSerialTransport> port;
        bool wasOpen;
    };
    std::vector<MadePort> ports;
    int portsMade = 0;
    bool devicePresent = true;
    RigConnectionTarget target;
};

}  // namespace varn::testing
