// The control loop driving the emulated rig end to end: observations in, velocity
// lines out, the emulated stepper moving.
#include "core/control/AxisMotionGate.hpp"
#include "core/control/ControlLoop.hpp"
#include "core/rig/MockArduinoTransport.hpp"
#include "core/rig/SerialMotorBackend.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace varn {
namespace {

constexpr double kPanStepsPerDeg = 800;
constexpr double kTiltStepsPerDeg = 1564.44;

struct VLine {
    long long pan;
    long long tilt;
    long long seq;
};

// Sits between the link client and the emulated rig and keeps every line the host writes.
class TapTransport : public SerialTransport {
public:
    explicit TapTransport(std::shared_ptr<MockArduinoTransport> inner) : inner_(std::move(inner))
    {
        inner_->onReceive = [this](ByteView bytes) {
            if (onReceive) onReceive(bytes);
        };
    }
    void openPort() override { inner_->openPort(); }
    void closePort() override { inner_->closePort(); }
    bool isOpen() const override { return inner_->isOpen(); }
    void sendBytes(ByteView bytes) override
    {
        written_.append(bytes.begin(), bytes.end());
        inner_->sendBytes(bytes);
    }

    std::vector<VLine> velocityLines() const
    {
        std::vector<VLine> out;
        std::istringstream in(written_);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("V ", 0) != 0) continue;
            std::istringstream fields(line.substr(2));
            VLine v{};
            fields >> v.pan >> v.tilt >> v.seq;
            EXPECT_TRUE(fields && fields.peek() == EOF) << line;
            out.push_back(v);
        }
        return out;
    }

    MockArduinoTransport& inner() { return *inner_; }

private:
    std::shared_ptr<MockArduinoTransport> inner_;
    std::string written_;
};

// The same chain the mock-rig factory builds, with the tap in front of the emulated rig.
struct TappedRig {
    std::shared_ptr<TapTransport> tap;
    std::shared_ptr<SerialMotorBackend> backend;

    TappedRig()
    {
        auto firmware = std::make_unique<MockArduinoFirmware>(kPanStepsPerDeg, kTiltStepsPerDeg, 0.2, 50, false, 5,
                                                              200, 30, 0.0, 0.0);
        auto inner = std::make_shared<MockArduinoTransport>(std::move(firmware), 1);
        tap = std::make_shared<TapTransport>(inner);
        auto client = SerialLinkClient::create(tap, kPanStepsPerDeg, kTiltStepsPerDeg, false);
        client->connect();
        backend = std::make_shared<SerialMotorBackend>(
            client, [inner](double dt) { inner->tick(dt); }, SerialMotorBackend::defaultSendRateHz);
    }
};

std::unique_ptr<ControlLoop> makeLoop(std::shared_ptr<MotorBackend> backend)
{
    return std::make_unique<ControlLoop>(std::move(backend), ControlParams::defaults(), ControlParams::tiltDefault(),
                                         Kinematics{50, kPanStepsPerDeg, kTiltStepsPerDeg},
                                         SubjectObservation::centered());
}

TEST(ControlLoopRigTest, ObservationBecomesVelocityLines)
{
    TappedRig rig;
    auto loop = makeLoop(rig.backend);
    // A subject right of and above the centre: pan right (positive), tilt up (negative).
    loop->latestObservation = SubjectObservation{0.8, 0.3, 0.2, 0.5, 0.9, true, 0, std::nullopt, std::nullopt, std::nullopt};

    std::vector<std::pair<double, double>> sentCommands;
    for (int tick = 1; tick <= 120; ++tick) {
        loop->tick(std::nullopt, std::nullopt, std::nullopt, kTick);
        // With 1/60 s steps and a 50 Hz send slot a line goes out on every second step.
        if (tick % 2 == 1) sentCommands.emplace_back(loop->panVelocityCommand(), loop->tiltVelocityCommand());
    }

    const auto lines = rig.tap->velocityLines();
    ASSERT_EQ(lines.size(), sentCommands.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].seq, static_cast<long long>(i + 1));
        EXPECT_EQ(lines[i].pan, std::llround(sentCommands[i].first * kPanStepsPerDeg)) << i;
        EXPECT_EQ(lines[i].tilt, std::llround(sentCommands[i].second * kTiltStepsPerDeg)) << i;
    }
    EXPECT_GT(lines.back().pan, 0);
    EXPECT_LT(lines.back().tilt, 0);

    // The emulated rig took the last line and is moving; its status frames report the pose.
    const MockArduinoFirmware& firmware = rig.tap->inner().firmware();
    EXPECT_EQ(firmware.lastSeq(), lines.back().seq);
    EXPECT_EQ(firmware.panSetpointStepsPerSec(), double(lines.back().pan));
    EXPECT_FALSE(firmware.watchdogTripped());
    EXPECT_GT(rig.backend->panAngleDeg(), 1.0);
    EXPECT_LT(rig.backend->panAngleDeg(), 180.0);
    EXPECT_LT(rig.backend->tiltAngleDeg(), -0.1);
}

TEST(ControlLoopRigTest, MotionGateRampsThePanAxisDown)
{
    TappedRig rig;
    auto loop = makeLoop(rig.backend);
    loop->latestObservation.centerX = 0.95;
    AxisMotionGate panGate;
    const double aMax = loop->panParams.aMax;

    // Enabled: the gate passes the law's command through as an override.
    for (int tick = 0; tick < 60; ++tick) {
        const auto law = ControlLaw::step(loop->panState(), loop->latestObservation.errorX(), true, loop->panParams,
                                          std::nullopt, kTick, loop->kinematics.hfovDegrees * 0.5);
        loop->tick(std::nullopt, std::nullopt, std::nullopt, kTick);
        ASSERT_EQ(panGate.gate(true, loop->panVelocityCommand(), aMax, kTick), law.command);
    }
    const double cruising = loop->panVelocityCommand();
    ASSERT_GT(cruising, 10);
    const std::size_t linesBefore = rig.tap->velocityLines().size();

    // Disabled: the gate ramps the last command down at aMax whatever the law asks.
    std::vector<double> emitted;
    for (int tick = 0; tick < 60; ++tick) {
        const double gated = panGate.gate(false, loop->panVelocityCommand(), aMax, kTick);
        emitted.push_back(gated);
        loop->tick(std::nullopt, gated, std::nullopt, kTick);
    }
    EXPECT_NEAR(emitted.front(), cruising - aMax * kTick, 1e-9);
    for (std::size_t i = 1; i < emitted.size(); ++i) EXPECT_LE(emitted[i], emitted[i - 1]);
    EXPECT_EQ(emitted.back(), 0);

    const auto lines = rig.tap->velocityLines();
    ASSERT_GT(lines.size(), linesBefore + 10);
    for (std::size_t i = linesBefore + 1; i < lines.size(); ++i) EXPECT_LE(lines[i].pan, lines[i - 1].pan);
    EXPECT_EQ(lines.back().pan, 0);
    EXPECT_EQ(rig.tap->inner().firmware().panSetpointStepsPerSec(), 0);

    // Enabling again reports the re-enable once, so the owner can restart the axis.
    panGate.gate(true, 0, aMax, kTick);
    EXPECT_TRUE(panGate.didJustReenable);
}

TEST(ControlLoopRigTest, FactoryBuiltMockRigFollowsTheLoop)
{
    auto backend = SerialMotorBackend::makeMockRig(1, kPanStepsPerDeg, kTiltStepsPerDeg, 0, 0.2, 200, 30, 50);
    auto loop = makeLoop(backend);
    loop->latestObservation.centerX = 0.2;  // subject left of centre: pan left, the angle wraps below 360
    for (int tick = 0; tick < 120; ++tick) loop->tick(std::nullopt, std::nullopt, std::nullopt, kTick);

    auto transport = std::dynamic_pointer_cast<MockArduinoTransport>(backend->client()->transport());
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->firmware().lastSeq(), 60);
    EXPECT_EQ(transport->firmware().panSetpointStepsPerSec(),
              double(std::llround(backend->pendingPan() * kPanStepsPerDeg)));
    EXPECT_LT(backend->pendingPan(), 0);
    EXPECT_GT(backend->panAngleDeg(), 180.0);
    EXPECT_LT(backend->panAngleDeg(), 359.0);
}

}  // namespace
}  // namespace varn
