// The real serial transport under the real link client and backend, with the firmware
// emulation answering on the far side of a pseudo-terminal.
#include "Varn/serial/PosixSerialTransport.hpp"

#include "core/rig/MockArduinoFirmware.hpp"
#include "core/rig/SerialLinkClient.hpp"
#include "core/rig/SerialMotorBackend.hpp"
#include "tests/serial/PtyPair.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <memory>

namespace varn {
namespace {

using testing::PtyPair;
using testing::waitUntil;

constexpr double kPanStepsPerDegree = 800;
constexpr double kTiltStepsPerDegree = 1564.44;

// The rig on the master side of the pty: reads command bytes, advances the emulation
// by the test's time step, writes its replies back.
class FarEndRig {
public:
    explicit FarEndRig(const PtyPair& pty)
        : pty_(pty),
          firmware_(kPanStepsPerDegree, kTiltStepsPerDegree, /*watchdogTimeout*/ 0.5, /*statusHz*/ 50,
                    /*useChecksum*/ true, /*homeTiltRate*/ 5, /*physicalMaxAccel*/ 2000, /*tiltLimit*/ 20,
                    /*initialPan*/ 0, /*initialTilt*/ 0)
    {
    }

    // Returns how many bytes were written back to the host.
    size_t step(double dt)
    {
        uint8_t buffer[4096];
        for (;;) {
            pollfd pfd{pty_.master(), POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
            const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
            if (n <= 0) break;
            received_.append(reinterpret_cast<const char*>(buffer), size_t(n));
            firmware_.receive(ByteView(buffer, size_t(n)));
        }
        firmware_.tick(dt);
        const Bytes out = firmware_.drainOutbox();
        pty_.write(std::string(out.begin(), out.end()));
        return out.size();
    }

    MockArduinoFirmware& firmware() { return firmware_; }
    const std::string& received() const { return received_; }

private:
    const PtyPair& pty_;
    MockArduinoFirmware firmware_;
    std::string received_;
};

class PosixSerialRigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
        transport = std::make_shared<PosixSerialTransport>(pty.slavePath(), 250000);
        client = SerialLinkClient::create(transport, kPanStepsPerDegree, kTiltStepsPerDegree);
        std::weak_ptr<PosixSerialTransport> weak = transport;
        backend = std::make_shared<SerialMotorBackend>(client, [weak](double) {
            if (auto t = weak.lock()) t->drainInbound();
        });
    }

    // One control tick on both ends; waits until the host's reader has taken every
    // byte the rig wrote, so each tick sees the same bytes on every run.
    void tick()
    {
        backend->step(kTick);
        sentToHost += rig->step(kTick);
        ASSERT_TRUE(waitUntil([&] { return transport->totalBytesReceived() >= sentToHost || !transport->isOpen(); }));
    }

    PtyPair pty;
    std::unique_ptr<FarEndRig> rig = std::make_unique<FarEndRig>(pty);
    std::shared_ptr<PosixSerialTransport> transport;
    std::shared_ptr<SerialLinkClient> client;
    std::shared_ptr<SerialMotorBackend> backend;
    uint64_t sentToHost = 0;
};

TEST_F(PosixSerialRigTest, HandshakeVelocityStreamAndStatus)
{
    client->connect();
    ASSERT_TRUE(transport->isOpen()) << transport->lastOpenError().value_or("");

    backend->setVelocity(5, -2);
    for (int i = 0; i < 60; ++i) tick();

    // The enable was confirmed by the rig's status and the stream reached it in order.
    EXPECT_TRUE(client->isEnabled());
    EXPECT_TRUE(client->pendingCommands().empty());
    EXPECT_EQ(rig->firmware().state(), RigState::enabled);
    EXPECT_EQ(rig->received().rfind("EN 1\n", 0), 0u) << rig->received().substr(0, 40);
    EXPECT_GE(client->statusCount(), 40);
    EXPECT_GT(rig->firmware().lastSeq(), 20);
    EXPECT_EQ(client->lastStatusSeq(), rig->firmware().lastSeq());
    EXPECT_FALSE(client->isWatchdogTripped());

    // The rig moved as commanded and reports it back (checksummed status lines).
    EXPECT_GT(client->panAngleDeg(), 2.0);
    EXPECT_LT(client->panAngleDeg(), 5.0);
    EXPECT_NEAR(client->panAngleDeg(), rig->firmware().panAngleDeg(), 0.2);
    EXPECT_LT(client->tiltAngleDeg(), -0.5);
    EXPECT_FALSE(transport->lastError());
}

TEST_F(PosixSerialRigTest, RigThatStopsReadingStallsTheLink)
{
    client->connect();
    for (int i = 0; i < 10; ++i) tick();
    ASSERT_TRUE(client->isEnabled());

    // The far end stops reading: flood until the transmit path wedges.
    const Bytes flood(1 << 20, ' ');
    for (int i = 0; i < 5 && transport->isOpen(); ++i) transport->sendBytes(flood);
    EXPECT_FALSE(transport->isOpen());
    EXPECT_EQ(transport->lastError().value_or(""),
              "write stalled: POLLOUT timed out on 5 consecutive sends (TX wedged)");
}

TEST_F(PosixSerialRigTest, UnpluggedRigIsReportedAsLost)
{
    client->connect();
    for (int i = 0; i < 10; ++i) tick();
    ASSERT_TRUE(client->isEnabled());

    pty.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return !transport->isOpen(); }));
    EXPECT_EQ(transport->lastError().value_or("").rfind("read failed: ", 0), 0u);
    backend->step(kTick);  // sends are dropped quietly now
    client->disconnect();
    EXPECT_FALSE(transport->isOpen());
}

}  // namespace
}  // namespace varn
