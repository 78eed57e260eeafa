#include "Varn/simulator/SimulatorRigLink.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/serial/PosixSerialTransport.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/UserDefaults.hpp"
#include "core/sim/SimAngles.hpp"
#include "core/sim/SimulatorModel.hpp"
#include "tests/serial/PtyPair.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

namespace varn {
namespace {

// The window's main queue, on which the simulator ticks, also serves as the port queue here:
// the ports open and close when the test runs it.
// The port last opened is kept, so that a test can wait for its reader.
struct Queues {
    ManualTaskQueue queue;
    std::shared_ptr<PosixSerialTransport> port;
    SimulatorRigLink::Shared shared(std::shared_ptr<EmergencyStopLatch> latch = nullptr)
    {
        return {std::move(latch), nullptr, std::shared_ptr<TaskQueue>(&queue, [](TaskQueue*) {}),
                [this](const std::string& path, uint32_t baud) {
                    return port = std::make_shared<PosixSerialTransport>(path, baud);
                }};
    }
};

// One tick of the window's timer and what it posted.
void tick(SimulatorModel& model, ManualTaskQueue& queue)
{
    model.advance(kTick);
    queue.runUntilIdle();
}

// Writes what the rig says and waits (simulated time standing still) until the port's reader
// has taken it in. Ticking while waiting would count a loaded machine's lag as the rig falling
// silent.
void rigWrites(const std::shared_ptr<PosixSerialTransport>& port, testing::PtyPair& pty, const std::string& line)
{
    ASSERT_TRUE(port && port->isOpen());
    const uint64_t before = port->totalBytesReceived();
    pty.write(line);
    ASSERT_TRUE(testing::waitUntil([&] { return port->totalBytesReceived() >= before + line.size(); }, 30));
}

// What the rig says, handed over by one tick.
void rigSays(SimulatorModel& model, ManualTaskQueue& queue, const std::shared_ptr<PosixSerialTransport>& port,
             testing::PtyPair& pty, const std::string& line)
{
    rigWrites(port, pty, line);
    tick(model, queue);
}

struct SimulatorRigLinkTest : ::testing::Test, Queues {
    MemoryUserDefaults defaults;
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, SerialPortDirs{"/nonexistent-dev", "/nonexistent-sys"}};
    SimulatorRigLink link{calibration, connection, queue, shared()};
};

TEST_F(SimulatorRigLinkTest, SerialRigThenBackToTheEmulation)
{
    testing::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SimulatorModel model(link, nullptr);
    model.advance(kTick);
    EXPECT_TRUE(connection.linkStatus().handshakeOK);  // the emulation needs no status first

    connection.selectTarget(RigConnectionTarget::serial(pty.slavePath()));
    model.rebuildRig();
    ASSERT_TRUE(model.hasRealTransport());
    EXPECT_FALSE(connection.linkStatus().handshakeOK);
    EXPECT_EQ(model.linkRigState(), RigState::disabled);
    EXPECT_EQ(pty.readAvailable(0), "");  // the port opens on the port queue
    queue.runUntilIdle();
    EXPECT_NE(pty.readAvailable().find("EN 1\n"), std::string::npos);

    // The rig answers at -30 degrees; the reader thread buffers, the tick drains.
    rigSays(model, queue, port, pty, "S -24000 0 1 0 5\n");
    ASSERT_EQ(model.linkClient()->statusCount(), 1);
    EXPECT_TRUE(connection.linkStatus().handshakeOK);
    EXPECT_TRUE(model.linkEnabled());
    EXPECT_EQ(model.linkLastSeq(), 5);

    // A second report gives a rate; a rig that then falls silent shows it dropping to 0.
    for (int i = 0; i < 3; ++i) tick(model, queue);
    rigSays(model, queue, port, pty, "S -24000 0 1 0 6\n");
    ASSERT_EQ(model.linkClient()->statusCount(), 2);
    EXPECT_GT(model.linkStatusRateHz(), 0);
    EXPECT_GT(connection.linkStatus().statusRateHz, 0);
    for (int i = 0; i < 40; ++i) tick(model, queue);
    EXPECT_EQ(model.linkStatusRateHz(), 0);
    EXPECT_EQ(connection.linkStatus().statusRateHz, 0);

    // Back to the emulation: the port closes and the emulated rig starts where the
    // serial rig stood (-30 becomes 330).
    connection.selectTarget(RigConnectionTarget::mock());
    model.rebuildRig();
    EXPECT_FALSE(model.hasRealTransport());
    for (int i = 0; i < 6; ++i) tick(model, queue);
    EXPECT_NEAR(simangles::wrap180(model.backend()->panAngleDeg()), -30, 0.5);
    EXPECT_TRUE(connection.linkStatus().handshakeOK);
}

TEST_F(SimulatorRigLinkTest, PortThatCannotOpenKeepsTheSimulationRunning)
{
    SimulatorModel model(link, nullptr);
    connection.selectTarget(RigConnectionTarget::serial("/nonexistent-dev/ttyACM9"));
    model.start();  // a serial target is connected at start
    ASSERT_TRUE(model.hasRealTransport());
    for (int i = 0; i < 60; ++i) tick(model, queue);
    EXPECT_FALSE(model.linkEnabled());
    EXPECT_EQ(model.linkStatusRateHz(), 0);
    EXPECT_FALSE(connection.linkStatus().handshakeOK);
    EXPECT_NE(model.scorecard().grade, "\u2014");
    model.stop();
    EXPECT_FALSE(model.hasRealTransport());
}

TEST_F(SimulatorRigLinkTest, CalibrationChangeRescalesTheRig)
{
    SimulatorModel model(link, nullptr);
    Calibration c = calibration.calibration();
    c.panStepsPerDegree = 1600;
    c.hfovDegrees = 70;
    calibration.apply(c);
    model.calibrationChanged();
    EXPECT_EQ(model.kinematics().stepsPerDegree, 1600);
    EXPECT_EQ(model.kinematics().hfovDegrees, 50);  // the field of view is the simulator's own
    EXPECT_EQ(model.linkClient()->panStepsPerDegree(), 1600);
}

// The lines the far end of the port received.
std::vector<std::string> linesOf(const std::string& wire)
{
    std::vector<std::string> lines;
    std::istringstream in(wire);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool isZeroVelocity(const std::string& line)
{
    std::istringstream in(line);
    std::string v;
    long pan = 1, tilt = 1;
    in >> v >> pan >> tilt;
    return v == "V" && pan == 0 && tilt == 0;
}

int countLines(const std::vector<std::string>& lines, const std::string& line)
{
    return int(std::count(lines.begin(), lines.end(), line));
}

// The far end reports the rig enabled, as a board does when it is told to, and the model ticks
// until it has the report: a serial rig is driven only while it says it is enabled. The ticks'
// lines are added to the wire.
void reportEnabled(testing::PtyPair& pty, const std::shared_ptr<PosixSerialTransport>& port, SimulatorModel& model,
                   ManualTaskQueue& queue, std::string& wire)
{
    const std::int64_t before = model.linkClient()->statusCount();
    rigSays(model, queue, port, pty, "S 0 0 1 0 0\n");
    wire += pty.readAvailable(0);
    ASSERT_GT(model.linkClient()->statusCount(), before);
}

// The far end reports the rig enabled now and then while the simulator runs `ticks` ticks.
void runEnabled(testing::PtyPair& pty, const std::shared_ptr<PosixSerialTransport>& port, SimulatorModel& model,
                ManualTaskQueue& queue, std::string& wire, int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        if (i % 3 == 0) rigWrites(port, pty, "S 0 0 1 0 0\n");
        tick(model, queue);
        wire += pty.readAvailable(0);
    }
}

bool anyMoving(const std::vector<std::string>& lines)
{
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.rfind("V ", 0) == 0 && !isZeroVelocity(l); });
}

// A simulator's services with a pseudo-terminal for its serial rig.
struct PtyServices : Queues {
    testing::PtyPair pty;
    MemoryUserDefaults defaults;
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, SerialPortDirs{"/nonexistent-dev", "/nonexistent-sys"}};
};

// The simulator drives whatever rig is selected, but the shared emergency stop holds a serial
// rig: no enable, only zero velocity, and a rig the stop stands for is stopped again. The
// inspector's Clear takes the rig's stop off; it resumes the drivers only when the stop was
// the simulator's own, never the operator's.
TEST(SimulatorRigLinkStop, TheSharedStopHoldsASerialRig)
{
    struct Case {
        const char* name;
        std::function<void(EmergencyStopLatch&, SimulatorModel&)> stop;
        bool stopSent;
        bool clearResumes;
    };
    const std::vector<Case> cases = {
        {"the operator's stop", [](EmergencyStopLatch& l, SimulatorModel&) { l.engage(); }, true, false},
        {"the operator's stop, cleared, not resumed",
         [](EmergencyStopLatch& l, SimulatorModel&) {
             l.engage();
             l.clear();
         },
         false, false},
        {"the simulator's own stop", [](EmergencyStopLatch&, SimulatorModel& m) { m.eStop(); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyServices s;
        ASSERT_TRUE(s.pty.ok());
        testing::PtyPair& pty = s.pty;
        auto latch = std::make_shared<EmergencyStopLatch>();
        SimulatorRigLink link{s.calibration, s.connection, s.queue, s.shared(latch)};
        SimulatorModel model(link, nullptr);
        s.connection.selectTarget(RigConnectionTarget::serial(pty.slavePath()));
        model.rebuildRig();
        c.stop(*latch, model);
        EXPECT_TRUE(model.rigHeldByEmergencyStop());
        // The rig never answers, so the pacing subject runs away from the still camera.
        std::string wire;
        for (int i = 0; i < 120; ++i) {
            tick(model, s.queue);
            wire += pty.readAvailable(0);
        }
        std::vector<std::string> lines = linesOf(wire);
        EXPECT_EQ(countLines(lines, "EN 1"), 0) << wire;
        // Resent until the rig confirms it, which this one never does.
        EXPECT_EQ(countLines(lines, "E") > 0, c.stopSent) << wire;
        int velocityLines = 0;
        for (const std::string& line : lines) {
            if (line.rfind("V ", 0) != 0) continue;
            ++velocityLines;
            EXPECT_TRUE(isZeroVelocity(line)) << line;
        }
        EXPECT_GE(velocityLines, 50);  // a line every other tick for 2 s

        // Clear: the rig's stop comes off; the drivers come back only after the simulator's
        // own stop. The operator's waits for the operator's resume.
        model.clearLinkEStop();
        EXPECT_FALSE(latch->engaged());
        EXPECT_EQ(latch->lockedOut(), !c.clearResumes);
        EXPECT_EQ(model.rigHeldByEmergencyStop(), !c.clearResumes);
        wire.clear();
        runEnabled(pty, s.port, model, s.queue, wire, 60);
        lines = linesOf(wire);
        EXPECT_GE(countLines(lines, "C"), 1) << wire;
        EXPECT_EQ(countLines(lines, "EN 1") >= 1, c.clearResumes) << wire;
        EXPECT_EQ(anyMoving(lines), c.clearResumes) << wire;
        if (c.clearResumes) continue;

        // The operator resumes; the simulator's Clear then powers the rig and drives it again.
        latch->resume();
        model.clearLinkEStop();
        wire.clear();
        runEnabled(pty, s.port, model, s.queue, wire, 60);
        lines = linesOf(wire);
        EXPECT_GE(countLines(lines, "EN 1"), 1) << wire;
        EXPECT_TRUE(anyMoving(lines)) << "the loop drives the rig again once the stop is lifted\n" << wire;
    }
}

// Every close of the simulator's port is preceded by a zero velocity line: the rig must not
// keep turning at its last rate until its own watchdog trips.
TEST(SimulatorRigLinkStop, ThePortIsHandedOverWithTheRigStill)
{
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<SimulatorModel>&, RigConnectionService&)> close;
    };
    const std::vector<Case> cases = {
        {"target changed to the emulation",
         [](std::unique_ptr<SimulatorModel>& m, RigConnectionService& connection) {
             connection.selectTarget(RigConnectionTarget::mock());
             m->rebuildRig();
         }},
        {"simulator stopped", [](std::unique_ptr<SimulatorModel>& m, RigConnectionService&) { m->stop(); }},
        {"simulator left", [](std::unique_ptr<SimulatorModel>& m, RigConnectionService&) { m.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyServices s;
        ASSERT_TRUE(s.pty.ok());
        testing::PtyPair& pty = s.pty;
        RigConnectionService& connection = s.connection;
        SimulatorRigLink link{s.calibration, connection, s.queue, s.shared()};
        auto model = std::make_unique<SimulatorModel>(link, nullptr);
        connection.selectTarget(RigConnectionTarget::serial(pty.slavePath()));
        model->rebuildRig();
        s.queue.runUntilIdle();  // the port opens before the far end answers
        std::string wire;
        reportEnabled(pty, s.port, *model, s.queue, wire);
        runEnabled(pty, s.port, *model, s.queue, wire, 90);
        ASSERT_TRUE(anyMoving(linesOf(wire))) << "the rig was turning before the close\n" << wire;
        // What the port carried after the last tick, once the port queue closed it. (A
        // rebuild onto the same port is left out: opening a pseudo-terminal again discards
        // what its far end has not read yet.)
        c.close(model, connection);
        s.queue.runUntilIdle();
        const std::vector<std::string> atClose = linesOf(pty.readAvailable(200));
        ASSERT_FALSE(atClose.empty());
        EXPECT_TRUE(isZeroVelocity(atClose.front())) << atClose.front();
    }
}

}  // namespace
}  // namespace varn
