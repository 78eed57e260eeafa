// The control engine over a real serial port for tests: a pseudo-terminal whose far end runs
// the firmware emulation, stepped tick by tick with the engine, with the bytes of each tick
// handed over before the engine's tick so every run sees the same traffic.
#pragma once

#include "tests/operator/EngineHarness.hpp"

#include "core/rig/MockArduinoFirmware.hpp"
#include "tests/serial/PtyPair.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace varn::testing {

// The rig at the far end of the pseudo-terminal. It reads what the host wrote, advances its
// firmware by the tick and, while answering, writes its replies back.
class PtyRig {
public:
    PtyRig() { reboot(0, 0); }

    // A fresh firmware at the given pose, as after a power cycle.
    void reboot(double panDeg, double tiltDeg)
    {
        firmware = std::make_unique<MockArduinoFirmware>(800, 1564.44, /*watchdogTimeout*/ 0.5, /*statusHz*/ 50,
                                                         /*useChecksum*/ true, /*homeTiltRate*/ 5,
                                                         /*physicalMaxAccel*/ 2000, /*tiltLimit*/ 20, panDeg, tiltDeg);
    }

    // Returns the bytes written back.
    size_t step(double dt)
    {
        char buffer[4096];
        while (pty.master() >= 0) {
            pollfd pfd{pty.master(), POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, size_t(n));
            pendingLine_.append(buffer, size_t(n));
        }
        for (size_t end; (end = pendingLine_.find('\n')) != std::string::npos;) {
            const std::string line = pendingLine_.substr(0, end + 1);
            pendingLine_.erase(0, end + 1);
            if (ignoreVelocity && line.rfind("V ", 0) == 0) continue;
            firmware->receive(ByteView(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
        }
        firmware->tick(dt);
        const Bytes out = firmware->drainOutbox();
        if (!answering || pty.master() < 0) return 0;
        pty.write(std::string(out.begin(), out.end()));
        return out.size();
    }

    int countLines(const std::string& prefix) const
    {
        int n = 0;
        size_t at = 0;
        while (at < received.size()) {
            const size_t end = received.find('\n', at);
            const std::string line = received.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.rfind(prefix, 0) == 0) ++n;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return n;
    }

    PtyPair pty;
    std::unique_ptr<MockArduinoFirmware> firmware;
    bool answering = true;
    bool ignoreVelocity = false;  // the rig reports but its motors do not follow
    std::string received;

private:
    std::string pendingLine_;
};

class SerialRigFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
        EngineHarness::Setup setup;
        setup.options.makePort = [this](const std::string& path, uint32_t baud) {
            port = std::make_shared<PosixSerialTransport>(path, baud);
            ++portsMade;
            return port;
        };
        setup.options.deviceExists = [this](const std::string&) { return devicePresent; };
        h = std::make_unique<EngineHarness>(setup);
        h->cameraRunning = false;
        h->engine->trackingEnabledBox.set(false);
        target = RigConnectionTarget::serial(rig.pty.slavePath());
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
            h->tick();
        }
    }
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
    int portsMade = 0;
    bool devicePresent = true;
    RigConnectionTarget target;
};

}  // namespace varn::testing
