/*
 * Plays the host towards an emulated firmware: protocol lines go in as bytes, time is advanced by
 * explicit ticks, and the text queued for the host is compared with what the protocol should say.
 * Nothing moves and no timeout runs between ticks, so a test can place a command exactly between
 * two moments. Replies, events and periodic status frames share one outbox, which each read
 * empties; a test therefore reads it once to discard what it does not care about before provoking
 * the output it checks. Motion is judged through the stepper model behind the firmware.
 */
#include "core/rig/MockArduinoFirmware.hpp"
#include "core/rig/SerialProtocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace varn {
namespace {

// Googletest builds a fresh fixture for every test, so each one starts disabled, at position 0 and
// with an empty outbox.
struct FirmwareFixture : ::testing::Test {
    // 100 steps per degree, watchdog 0.2 s, 50 Hz status, acceleration 100 deg/s^2,
    // tilt limit 30 degrees.
    MockArduinoFirmware fw{100, 100, 0.2, 50, false, 5, 100, 30, 0, 0};

    void send(const std::string& lines)
    {
        fw.receive(ByteView(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
    }
    // Draining empties the outbox, so a result holds just the text queued since the previous call;
    // a bare output() throws that text away.
    std::string output()
    {
        const Bytes bytes = fw.drainOutbox();
        return std::string(bytes.begin(), bytes.end());
    }
    // Sends no velocity lines, so a run longer than 0.2 s also lets the watchdog expire. The tick
    // count is rounded, as a quotient just under a whole number would otherwise lose a tick.
    void run(double seconds, double dt = 0.01)
    {
        for (int i = 0; i < static_cast<int>(std::lround(seconds / dt)); ++i) fw.tick(dt);
    }
    // Feeds the watchdog with one velocity line per 0.01 s tick.
    void drive(std::int64_t pan, std::int64_t tilt, double seconds)
    {
        for (int i = 0; i < static_cast<int>(std::lround(seconds / 0.01)); ++i) {
            send("V " + std::to_string(pan) + " " + std::to_string(tilt) + " " + std::to_string(++seq) + "\n");
            fw.tick(0.01);
        }
    }
    // The last sequence number drive() used. A test that sends a velocity line by hand sets it to
    // match, so that the numbering continues.
    std::int64_t seq = 0;
};

TEST_F(FirmwareFixture, FirstStatusIsDisabledWithWatchdogTripped)
{
    fw.sendStatus();
    // The fields are pan steps, tilt steps, state, flags and last sequence number; flag 1 is the
    // tripped watchdog.
    EXPECT_EQ(output(), "S 0 0 0 1 0\n");
    MockArduinoFirmware turned{100, 100, 0.2, 50, false, 5, 100, 30, -90, 45};
    turned.sendStatus();
    const Bytes b = turned.drainOutbox();
    // Pan -90 wraps to 270 degrees, hence 27000 steps. Flags 5 is the watchdog (1) plus the tilt
    // limit (4).
    EXPECT_EQ(std::string(b.begin(), b.end()), "S 27000 3000 0 5 0\n");  // tilt clamped to its limit
}

TEST_F(FirmwareFixture, VelocityAboveSixtyStepsMoves)
{
    send("EN 1\nV 120 0 1\n");
    EXPECT_EQ(output(), "A 0\nA 1\n");
    seq = 1;
    drive(120, 0, 0.5);
    // 120 steps per second at 100 steps per degree.
    EXPECT_DOUBLE_EQ(fw.backend().panFollowedVelocity(), 1.2);
    EXPECT_FALSE(fw.watchdogTripped());

    // A velocity too small to move still counts as a sign of life: it is recorded as the last
    // sequence number and feeds the watchdog.
    drive(59, 0, 0.1);
    EXPECT_DOUBLE_EQ(fw.backend().panFollowedVelocity(), 0);  // below 60 steps per second
    EXPECT_EQ(fw.lastSeq(), seq);
    EXPECT_FALSE(fw.watchdogTripped());
}

TEST_F(FirmwareFixture, WatchdogTripsAfterTimeout)
{
    send("EN 1\nV 1000 0 1\n");
    fw.tick(0.125);
    fw.tick(0.075);
    EXPECT_FALSE(fw.watchdogTripped());  // exactly 0.2 s
    fw.tick(0.001);
    EXPECT_TRUE(fw.watchdogTripped());
    // Drops the acknowledgements and periodic frames, so the parser below gets a single status
    // line.
    output();
    fw.sendStatus();
    const auto status = SerialProtocol::parseMessage(output());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->get<DeviceMessage::Status>()->flags.contains(RigFlags::watchdogTripped));
    run(1);
    EXPECT_DOUBLE_EQ(fw.backend().panFollowedVelocity(), 0);  // ramped down and held
}

TEST_F(FirmwareFixture, EmergencyStopLatchesUntilCleared)
{
    send("EN 1\n");
    output();
    send("E\n");
    EXPECT_EQ(output(), "A 0\n! 1 E-STOP latched\n");
    // Commands without a sequence number are acknowledged with 0, a velocity line with its own.
    send("EN 1\nH\nV 500 500 9\nZ 0 0\n");
    EXPECT_EQ(output(), "A 0\nA 0\nA 9\n");  // acknowledged, no effect; Z gets silence
    EXPECT_EQ(fw.state(), RigState::estopped);
    EXPECT_EQ(fw.lastSeq(), 9);
    EXPECT_TRUE(fw.watchdogTripped());
    // Clearing leads to disabled, not back to enabled: motion needs a new EN 1.
    send("C\n");
    EXPECT_EQ(fw.state(), RigState::disabled);
}

TEST_F(FirmwareFixture, SetPositionRefusalRules)
{
    send("EN 1\n");
    drive(1000, 0, 0.5);
    output();
    send("EN 0\nZ 5 6\n");
    EXPECT_EQ(output(), "A 0\n");  // setpoints still non-zero: refused
    // No tick has passed since the axis ran at 10 deg/s, so zeroing the setpoints alone is not
    // enough. At 100 deg/s^2 it needs 0.1 s to stop, which the run below covers.
    send("V 0 0 2\nZ 5 6\n");
    EXPECT_EQ(output(), "A 2\n");  // axis still decelerating: refused
    run(0.2);
    output();
    send("Z 5 6\n");
    EXPECT_EQ(output(), "A 0\n");
    fw.sendStatus();
    // The last sequence number is 2 although drive() had reached 50: it is the latest received,
    // not the highest.
    EXPECT_EQ(output(), "S 5 6 0 1 2\n");
    // Saturated targets are taken as they come.
    send("Z -9223372036854775808 -9223372036854775808\n");
    fw.tick(0.01);
    EXPECT_EQ(fw.tiltSteps(), -3000);
}

TEST_F(FirmwareFixture, HomingDrivesTiltToZeroAndRaisesEvent)
{
    send("EN 1\n");
    drive(0, 2000, 1);
    drive(0, 0, 0.3);
    ASSERT_GT(fw.tiltAngleDeg(), 10);
    output();
    send("EN 0\nH\n");
    EXPECT_EQ(fw.state(), RigState::homing);
    double maxSpeed = 0;
    int ticks = 0;
    // No velocity lines are sent here, so homing has to carry on past the watchdog time. The cap
    // of 2000 ticks, 20 s, keeps a homing that never ends from hanging the test.
    while (fw.state() == RigState::homing && ticks < 2000) {
        fw.tick(0.01);
        maxSpeed = std::max(maxSpeed, std::fabs(fw.backend().tiltFollowedVelocity()));
        ++ticks;
    }
    EXPECT_EQ(fw.state(), RigState::enabled);
    EXPECT_LE(maxSpeed, 5.0);
    EXPECT_NE(output().find("! 4 HOME complete\n"), std::string::npos);
    run(0.1);
    EXPECT_LE(std::llabs(fw.tiltSteps()), 10);  // the last of the motion ramps down past 0

    MockArduinoFirmware level{100, 100, 0.2, 50, false, 5, 100, 30, 0, 0.01};
    const std::string home = "H\n";
    level.receive(ByteView(reinterpret_cast<const std::uint8_t*>(home.data()), home.size()));
    EXPECT_EQ(level.state(), RigState::homing);  // from disabled
    level.tick(0.01);  // already within one step: completes at the next tick
    EXPECT_EQ(level.state(), RigState::enabled);
}

TEST_F(FirmwareFixture, StatusCadence)
{
    int frames = 0;
    for (int i = 0; i < 60; ++i) {
        fw.tick(1.0 / 60);
        const std::string out = output();
        // With no commands sent, the outbox holds status frames alone, and each contains one
        // capital S.
        frames += static_cast<int>(std::count(out.begin(), out.end(), 'S'));
    }
    EXPECT_GE(frames, 49);
    EXPECT_LE(frames, 51);
    fw.tick(1.0);
    EXPECT_EQ(output(), "S 0 0 0 1 0\n");  // a long pause yields one frame
    fw.tick(0);
    fw.tick(-1);
    EXPECT_EQ(output(), "");
}

TEST_F(FirmwareFixture, EdgeEventsAreRaisedOnRisingEdgesOnly)
{
    send("EN 1\n");
    drive(5000, 0, 0.8);  // 50 deg/s at 100 deg/s^2: over-demand while ramping up
    std::string out = output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '!'), 1);
    EXPECT_NE(out.find("! 2 slip-risk: over-demand\n"), std::string::npos);
    drive(5000, 0, 0.5);
    EXPECT_EQ(output().find('!'), std::string::npos);  // cleared, no repeat
    // Going from 50 to -50 deg/s takes a full second, so demand outruns the axis again and a new
    // rising edge appears.
    drive(-5000, 0, 0.2);
    EXPECT_NE(output().find("! 2 slip-risk: over-demand\n"), std::string::npos);

    drive(0, 3000, 2);  // tilt into its soft limit
    out = output();
    EXPECT_NE(out.find("! 3 tilt soft limit\n"), std::string::npos);
    EXPECT_EQ(fw.tiltSteps(), 3000);
    fw.sendStatus();
    const auto status = SerialProtocol::parseMessage(output());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->get<DeviceMessage::Status>()->flags.contains(RigFlags::tiltAtSoftLimit));
}

}  // namespace
}  // namespace varn
