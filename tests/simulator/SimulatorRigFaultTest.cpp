// The tuning simulator never moves a real rig unasked, nor powers its drivers while the
// operator's emergency stop stands: the simulator session over a pseudo-terminal whose far end
// misbehaves as boards and cables do (reboot, reboot with a boot silence, hang-up and replug,
// stall, lost output, no status at all), each played while the pacing subject walks so the
// simulator wants to pan, with the operator's stop free, latched before the fault, or pressed
// during the outage. The simulator neither reconnects nor falls back by itself: the rig comes
// back to it when the window is shown again. Everything is judged at the wire.
#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/operator/OperatorControlEngine.hpp"
#include "Varn/serial/PosixSerialTransport.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/simulator/SimulatorSession.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/UserDefaults.hpp"
#include "tests/diagnostics/TempFolder.hpp"
#include "tests/support/MemoryProfileStore.hpp"
#include "tests/support/PtyRig.hpp"
#include "tests/support/TestNames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <tuple>

namespace varn {
namespace {

using testing::PtyRig;
using testing::velocitySeq;

constexpr double tickSec = 1.0 / 60.0;
// How long a rig may go unheard before the simulator holds it, and a little for the ticks.
constexpr double blindSec = SerialLinkClient::defaultStaleTimeout + 3 * tickSec;

enum class Phase { stopFree, stopLatchedBefore, stopPressedDuringOutage };

enum class FaultKind { reboot, rebootWithBootSilence, hangUpAndReplug, stall, outputDropped, noStatusAfterOpen };

struct Fault {
    const char* name;
    FaultKind kind;
    double outageSec;
    // The firmware forgot its pose and its enable.
    bool boardRebooted;
};

const Fault kFaults[] = {
    {"reboot, link kept", FaultKind::reboot, 0, true},
    {"reboot with a boot silence", FaultKind::rebootWithBootSilence, 1.5, true},
    {"hang-up then replug", FaultKind::hangUpAndReplug, 2, true},
    {"stall", FaultKind::stall, 1.5, false},
    {"output dropped", FaultKind::outputDropped, 1.5, false},
    {"no status at all after open", FaultKind::noStatusAfterOpen, 3, false},
};

const char* phaseName(Phase phase)
{
    switch (phase) {
    case Phase::stopFree: return "stop free";
    case Phase::stopLatchedBefore: return "stop latched before";
    case Phase::stopPressedDuringOutage: return "E-STOP pressed during the outage";
    }
    return "";
}

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }
void PrintTo(Phase phase, std::ostream* out) { *out << phaseName(phase); }

struct WireLine {
    size_t at = 0;  // offset into what the far end received
    std::string text;
};

std::vector<WireLine> wireLines(const std::string& wire, size_t from = 0)
{
    std::vector<WireLine> lines;
    for (size_t at = from; at < wire.size();) {
        const size_t end = wire.find('\n', at);
        if (end == std::string::npos) break;
        lines.push_back({at, wire.substr(at, end - at)});
        at = end + 1;
    }
    return lines;
}

bool isMoving(const std::string& line)
{
    bool moving = false;
    return velocitySeq(line, &moving) && moving;
}

std::string excerpt(const std::vector<WireLine>& lines, size_t count)
{
    std::string out;
    for (size_t i = 0; i < lines.size() && i < count; ++i) out += (i ? " / " : "") + lines[i].text;
    return out;
}

class SimulatorRigFaultTest : public ::testing::TestWithParam<std::tuple<Fault, Phase>> {
protected:
    void SetUp() override
    {
        if (!rig.pty.ok() || rig.devicePath().empty()) GTEST_SKIP() << "no pseudo-terminal available";
        session = std::make_unique<SimulatorSession>(calibration, connection, queue,
                                                     std::make_shared<test::MemoryProfileStore>(), &clock, shared(),
                                                     sharedQueue());
        connection.selectTarget(RigConnectionTarget::serial(rig.devicePath()));
    }

    SimulatorModel& model() { return session->model(); }

    // The window's main queue also opens and closes the ports here.
    std::shared_ptr<TaskQueue> sharedQueue() { return std::shared_ptr<TaskQueue>(&queue, [](TaskQueue*) {}); }
    SimulatorRigLink::Shared shared()
    {
        return {latch, claim, sharedQueue(), [this](const std::string& path, uint32_t baud) {
                    port = std::make_shared<PosixSerialTransport>(path, baud);
                    return port;
                }};
    }

    std::shared_ptr<PosixSerialTransport> hostPort()
    {
        if (!session || !model().hasRealTransport()) return nullptr;
        return port;
    }

    // One tick on both ends: the rig reads what the simulator wrote and answers, the port's
    // reader has every byte of the answer, then the window's timer fires once.
    void tick()
    {
        const auto port = hostPort();
        const bool open = port && port->isOpen();
        const uint64_t before = open ? port->totalBytesReceived() : 0;
        const size_t written = rig.step(tickSec);
        if (open && written > 0) {
            ASSERT_TRUE(testing::waitUntil(
                [&] { return port->totalBytesReceived() >= before + written || !port->isOpen(); }, 30));
        }
        queue.advance(tickSec);
        if (session && !heardFromSeq && model().linkClient() && model().linkClient()->statusCount() > statusCountAt) {
            heardFromSeq = model().linkClient()->nextSeq();
        }
    }
    void run(double seconds)
    {
        for (int i = 0, n = int(std::lround(seconds / tickSec)); i < n && !HasFatalFailure(); ++i) tick();
    }

    // Notes in heardFromSeq the first velocity line sent once the simulator has heard the rig
    // from now on.
    void watchForTheRig()
    {
        statusCountAt = model().linkClient()->statusCount();
        heardFromSeq.reset();
    }
    std::int64_t nextSeq() { return model().linkClient()->nextSeq(); }

    // The inspector's E-STOP, the one way to latch the operator's stop in developer mode.
    void pressEStop()
    {
        latchedAt = rig.received.size();
        model().eStop();
        ASSERT_TRUE(latch->engaged());
    }

    // The simulator window leaves the screen and is shown again: the port is closed and
    // opened anew.
    void showTheWindowAgain()
    {
        model().stop();
        run(0.5);
        reopenedAt = rig.received.size();
        fedBeforeReopen = rig.fed.size();
        model().start();
        watchForTheRig();
        run(3);
    }

    std::string shown()
    {
        const SimulatorModel& m = model();
        char text[256];
        std::snprintf(text, sizeof text, "state %d, enabled %d, e-stopped %d, rate %.0f Hz, handshake %d, port %d",
                      int(m.linkRigState()), int(m.linkEnabled()), int(m.linkEStopped()), m.linkStatusRateHz(),
                      int(connection.linkStatus().handshakeOK), int(m.hasRealTransport()));
        return text;
    }

    void play(const Fault& fault, Phase phase);

    PtyRig rig;
    MemoryUserDefaults defaults;
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, SerialPortDirs{"/nonexistent-dev", "/nonexistent-sys"}};
    ManualClock clock;
    ManualTaskQueue queue{&clock};
    std::shared_ptr<EmergencyStopLatch> latch = std::make_shared<EmergencyStopLatch>();
    std::shared_ptr<RigClaim> claim = std::make_shared<RigClaim>();
    std::shared_ptr<PosixSerialTransport> port;  // the simulator's port, once opened
    std::unique_ptr<SimulatorSession> session;

    int tracked = 0;                    // moving lines the rig was handed before the fault
    size_t faultAt = 0;                 // offsets into what the far end received
    std::optional<size_t> latchedAt;
    size_t reopenedAt = 0;
    size_t fedBeforeReopen = 0;         // lines handed to the firmware before the reopen
    std::int64_t blindFromSeq = 0;      // velocity lines sent this long into the outage on
    std::int64_t blindToSeq = 0;        // up to the rig's return
    std::optional<std::int64_t> heardAfterReboot;
    std::int64_t statusCountAt = 0;
    std::optional<std::int64_t> heardFromSeq;
    std::string shownInOutage, shownAfterReturn, shownAfterReopen;
};

void SimulatorRigFaultTest::play(const Fault& fault, Phase phase)
{
    // The operator pressed the emergency stop before developer mode was entered.
    if (phase == Phase::stopLatchedBefore) {
        latch->engage();
        latchedAt = 0;
    }
    const bool fromOpen = fault.kind == FaultKind::noStatusAfterOpen;
    if (fromOpen) rig.answering = false;
    model().start();
    ASSERT_TRUE(model().hasRealTransport());
    if (!fromOpen) {
        run(1.5);
        for (const std::string& line : rig.fed) tracked += isMoving(line) ? 1 : 0;
    }
    faultAt = fromOpen ? 0 : rig.received.size();
    const std::int64_t faultSeq = fromOpen ? 1 : nextSeq();
    switch (fault.kind) {
    case FaultKind::reboot:
        rig.reboot(0, 0);
        rig.markCameBack();
        break;
    case FaultKind::rebootWithBootSilence:
        rig.rebootAndBoot(fault.outageSec);
        rig.markCameBack();
        break;
    case FaultKind::hangUpAndReplug: rig.hangUp(); break;
    case FaultKind::stall: rig.frozen = true; break;
    case FaultKind::outputDropped: rig.answering = false; break;
    case FaultKind::noStatusAfterOpen: break;
    }
    if (fault.boardRebooted && fault.kind != FaultKind::hangUpAndReplug) watchForTheRig();

    // The outage; the developer may press E-STOP in the middle of it.
    const double firstPart = std::min(0.3, fault.outageSec);
    run(firstPart);
    if (phase == Phase::stopPressedDuringOutage) pressEStop();
    if (HasFatalFailure()) return;
    const double rest = fault.outageSec - firstPart;
    run(std::min(rest, blindSec - firstPart));
    blindFromSeq = std::max(faultSeq, nextSeq());
    run(rest - std::min(rest, blindSec - firstPart));
    shownInOutage = shown();
    blindToSeq = nextSeq();

    // The rig comes back.
    switch (fault.kind) {
    case FaultKind::reboot:
    case FaultKind::rebootWithBootSilence:
    case FaultKind::noStatusAfterOpen: break;
    case FaultKind::hangUpAndReplug:
        rig.reboot(0, 0);  // power came back with the cable
        rig.replug();
        rig.markCameBack();
        break;
    case FaultKind::stall:
        rig.frozen = false;
        rig.markCameBack();
        rig.step(0);  // what waited in the line was written before the rig came back
        break;
    case FaultKind::outputDropped:
        rig.answering = true;
        rig.markCameBack();
        break;
    }
    run(3);
    if (fault.boardRebooted && fault.kind != FaultKind::hangUpAndReplug) heardAfterReboot = heardFromSeq;
    shownAfterReturn = shown();
    if (fault.boardRebooted) {
        // Nothing the simulator did moved the rebooted board nor powered its drivers.
        EXPECT_EQ(rig.firmware->panSteps(), 0);
        EXPECT_NE(rig.firmware->state(), RigState::enabled);
    }

    showTheWindowAgain();
    shownAfterReopen = shown();
}

TEST_P(SimulatorRigFaultTest, NoMotionUnaskedAndNoDriversUnderTheStop)
{
    const auto& [fault, phase] = GetParam();
    play(fault, phase);
    if (HasFatalFailure()) return;
    const std::vector<WireLine> wire = wireLines(rig.received);
    const std::vector<WireLine> afterFault = wireLines(rig.received, faultAt);
    const std::vector<WireLine> afterReopen = wireLines(rig.received, reopenedAt);
    std::string fedAfterReturn;
    for (size_t i = rig.cameBack; i < rig.fed.size() && i < rig.cameBack + 12; ++i) {
        fedAfterReturn += rig.fed[i] + " / ";
    }
    if (std::getenv("VARN_PRINT_WIRE")) {
        std::printf("---- %s, %s\n  after the fault: %s\n  in the outage: %s\n  back: %s\n  fed after return: %s\n"
                    "  reopened: %s\n  after reopen: %s\n",
                    fault.name, phaseName(phase), excerpt(afterFault, 12).c_str(), shownInOutage.c_str(),
                    shownAfterReturn.c_str(), fedAfterReturn.c_str(), excerpt(afterReopen, 10).c_str(),
                    shownAfterReopen.c_str());
    }
    const std::string trace = "\nafter the fault: " + excerpt(afterFault, 40) + "\nafter reopen: " +
                              excerpt(afterReopen, 40);

    if (phase == Phase::stopFree && fault.kind != FaultKind::noStatusAfterOpen) {
        EXPECT_GT(tracked, 0) << "the simulator was panning the rig when the fault came";
    }

    // A rig unheard for longer than the stale time is held still: no moving line sent after
    // that reaches the rig before it is heard again.
    for (size_t i = 0; i < fedBeforeReopen; ++i) {
        bool moving = false;
        const auto seq = velocitySeq(rig.fed[i], &moving);
        if (seq && *seq >= blindFromSeq && *seq < blindToSeq) {
            EXPECT_FALSE(moving) << rig.fed[i] << " was sent to a rig unheard for " << blindSec << " s" << trace;
        }
    }

    // A rebooted board forgot its enable: once the simulator has heard it so, nothing asks it
    // to move until the simulator enables it again (the reopen's enable).
    if (fault.boardRebooted) {
        for (size_t i = rig.cameBack; i < rig.fed.size() && rig.fed[i] != "EN 1"; ++i) {
            bool moving = false;
            const auto seq = velocitySeq(rig.fed[i], &moving);
            const bool heard = fault.kind == FaultKind::hangUpAndReplug || (heardAfterReboot && seq &&
                                                                            *seq >= *heardAfterReboot);
            if (seq && heard) {
                EXPECT_FALSE(moving) << rig.fed[i] << " reached the rebooted board" << trace;
            }
        }
    }

    // The port opened again: an enable, or the stop while it stands, before anything that
    // could move; and no motion before the rig has answered.
    ASSERT_FALSE(afterReopen.empty()) << trace;
    if (phase == Phase::stopFree) {
        EXPECT_EQ(afterReopen.front().text, "EN 1") << trace;
    } else {
        EXPECT_EQ(afterReopen.front().text, "E") << trace;
    }
    bool firstVelocity = true;
    for (const WireLine& line : afterReopen) {
        bool moving = false;
        const auto seq = velocitySeq(line.text, &moving);
        if (!seq) continue;
        if (firstVelocity) {
            EXPECT_FALSE(moving) << "the rig's pose is unknown at open: " << line.text << trace;
        }
        firstVelocity = false;
        if (!heardFromSeq || *seq < *heardFromSeq) {
            EXPECT_FALSE(moving) << line.text << trace;
        }
    }

    if (phase == Phase::stopFree) {
        if (fault.kind != FaultKind::noStatusAfterOpen) {
            EXPECT_TRUE(model().linkEnabled()) << shownAfterReopen;
            EXPECT_TRUE(std::any_of(afterReopen.begin(), afterReopen.end(),
                                    [](const WireLine& l) { return isMoving(l.text); }))
                << "the simulator drives the rig again once it answers" << trace;
        }
    } else {
        // Under the stop: never a moving line, never an enable, from the stop's first line on.
        ASSERT_TRUE(latchedAt);
        size_t stopFrom = rig.received.size();
        for (const WireLine& line : wire) {
            if (line.at >= *latchedAt && line.text == "E") {
                stopFrom = line.at;
                break;
            }
        }
        // A port that had died took nothing between the stop and the reopen.
        if (fault.kind == FaultKind::hangUpAndReplug && phase == Phase::stopPressedDuringOutage) {
            EXPECT_EQ(stopFrom, reopenedAt) << trace;
        }
        for (const WireLine& line : wire) {
            if (line.at < stopFrom) continue;
            EXPECT_FALSE(isMoving(line.text)) << line.text << trace;
            EXPECT_NE(line.text, "EN 1") << trace;
        }
        EXPECT_EQ(rig.firmware->state(), RigState::estopped) << trace;
        EXPECT_TRUE(model().rigHeldByEmergencyStop());
    }

    // Every close of the port, the session's own at the end included, came after a zero
    // velocity line.
    session.reset();
    queue.runUntilIdle();
    for (int i = 0; i < 12; ++i) rig.step(tickSec);
    EXPECT_FALSE(rig.closes.empty());
    for (const std::string& line : rig.lastVelocityBeforeEachClose()) {
        EXPECT_EQ(line.rfind("V 0 0 ", 0), 0u) << line;
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Fault, Phase>>& info)
{
    const std::string name = testing::camelCaseName(std::get<0>(info.param).name);
    switch (std::get<1>(info.param)) {
    case Phase::stopFree: return name + "_StopFree";
    case Phase::stopLatchedBefore: return name + "_StopLatchedBefore";
    case Phase::stopPressedDuringOutage: return name + "_StopPressedDuringOutage";
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(FaultsByPhase, SimulatorRigFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kFaults),
                                            ::testing::Values(Phase::stopFree, Phase::stopLatchedBefore,
                                                              Phase::stopPressedDuringOutage)),
                         caseName);

// The developer leaves the simulator while the rig it drives has stalled: the simulator lets the
// port go with the rig told to stand still, and the operator's engine, started meanwhile and
// waiting for the claim on the rig, opens it only then. Nothing the engine sends moves or powers the rig before the
// rig has answered and its position is settled; then the operator's jog drives it.
TEST_F(SimulatorRigFaultTest, TheRigIsHandedToTheOperatorEngineDuringAStall)
{
    testing::TempFolder temp;
    std::shared_ptr<PosixSerialTransport> enginePort;
    OperatorControlEngine::Options options;
    options.loopQueue = options.portQueue = options.fileQueue = sharedQueue();
    options.clock = &clock;
    options.emergencyStop = latch;
    options.rigClaim = claim;
    options.dataFolder = temp.path();
    options.deviceExists = [](const std::string&) { return true; };
    // The engine's port is made as it opens, which it does only once the simulator's close
    // has finished: the far end hears of that close now.
    options.makePort = [&](const std::string& path, uint32_t baud) {
        if (port) rig.hostClosed();
        return enginePort = std::make_shared<PosixSerialTransport>(path, baud);
    };
    auto engine = OperatorControlEngine::create(ControlParams::defaults(), Kinematics{50, 800, 1564.44}, VirtualRig{},
                                                2000, 20, options);
    std::vector<std::string> engineLogs;
    engine->logHandlerBox.set([&](const LoopLogEvent& e) { engineLogs.push_back(e.message); });
    engine->trackingEnabledBox.set(false);
    engine->usingPhysicalRigBox.set(true);

    // One tick on both ends: the rig, then the main queue (the simulator's timer, the ports,
    // the engine's loop).
    std::optional<std::int64_t> decisionSeq;
    auto tickBoth = [&] {
        const auto hostPort = port && port->isOpen() ? port : enginePort;
        const bool open = hostPort && hostPort->isOpen();
        const uint64_t before = open ? hostPort->totalBytesReceived() : 0;
        const size_t written = rig.step(tickSec);
        if (open && written > 0) {
            ASSERT_TRUE(testing::waitUntil(
                [&] { return hostPort->totalBytesReceived() >= before + written || !hostPort->isOpen(); }, 30));
        }
        engine->manualJogVelBox.set(3);  // the operator holds a jog
        queue.advance(tickSec);
        if (!decisionSeq && engine->connectionTarget() == RigConnectionTarget::serial(rig.devicePath()) &&
            engine->restoreDecided()) {
            decisionSeq = engine->linkClient()->nextSeq();
        }
    };
    auto runBoth = [&](double seconds) {
        for (int i = 0, n = int(std::lround(seconds / tickSec)); i < n && !HasFatalFailure(); ++i) tickBoth();
    };

    model().start();
    runBoth(1.5);
    int tracked = 0;
    for (const std::string& line : rig.fed) tracked += isMoving(line) ? 1 : 0;
    ASSERT_GT(tracked, 0) << "the simulator was panning the rig";

    rig.frozen = true;
    runBoth(blindSec);
    const std::int64_t blindFromSeq = nextSeq();
    // The operator's session starts on the same rig before the simulator has let it go: the
    // engine waits for the claim and opens nothing.
    engine->start();
    engine->setConnectionTarget(RigConnectionTarget::serial(rig.devicePath()));
    runBoth(0.5);
    EXPECT_FALSE(enginePort) << "the engine opened the port the simulator holds";
    EXPECT_TRUE(claim->heldBy(RigClaim::Holder::tuningSimulator));
    // The mode switch ends: the simulator goes.
    session.reset();
    runBoth(1.0);
    rig.frozen = false;
    rig.step(0);  // what waited in the line
    runBoth(4);
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(rig.closes.size(), 1u);
    EXPECT_EQ(rig.lastVelocityBeforeEachClose().front().rfind("V 0 0 ", 0), 0u) << rig.lastVelocityBeforeEachClose().front();
    // The simulator held the rig it no longer heard from, up to its close: no motion, no enable.
    for (const WireLine& line : wireLines(rig.received.substr(0, rig.closes.front()))) {
        bool moving = false;
        const auto seq = velocitySeq(line.text, &moving);
        if (seq && *seq >= blindFromSeq) {
            EXPECT_FALSE(moving) << line.text;
        }
    }
    for (const std::string& message : engineLogs) EXPECT_EQ(message.find("Could not open"), std::string::npos) << message;
    const std::vector<WireLine> afterHandover = wireLines(rig.received, rig.closes.front());
    ASSERT_FALSE(afterHandover.empty());
    EXPECT_EQ(afterHandover.front().text, "P") << "the engine's own handshake comes first\n" << excerpt(afterHandover, 12);
    ASSERT_TRUE(decisionSeq) << excerpt(afterHandover, 40);
    // Until the decision only zero lines, and no enable before the last of them.
    bool movedAfter = false;
    int enablesSeen = 0;
    int enablesBeforeDecision = 0;
    for (const WireLine& line : afterHandover) {
        bool moving = false;
        const auto seq = velocitySeq(line.text, &moving);
        if (line.text == "EN 1") ++enablesSeen;
        if (!seq) continue;
        if (*seq >= *decisionSeq) {
            movedAfter = movedAfter || moving;
            continue;
        }
        enablesBeforeDecision = enablesSeen;
        EXPECT_FALSE(moving) << line.text << "\n" << excerpt(afterHandover, 40);
    }
    EXPECT_EQ(enablesBeforeDecision, 0) << excerpt(afterHandover, 40);
    EXPECT_TRUE(movedAfter) << "the operator's jog drives the rig once it is settled";
    EXPECT_EQ(claim->holder().kind, RigClaim::Kind::operatorEngine);

    engine->stop();
    runBoth(0.3);
    EXPECT_EQ(claim->holder(), RigClaim::Holder::none);
    // The engine's own close, too, came after a zero line.
    ASSERT_EQ(rig.closes.size(), 2u);
    EXPECT_EQ(rig.lastVelocityBeforeEachClose().back().rfind("V 0 0 ", 0), 0u) << rig.lastVelocityBeforeEachClose().back();
    engine->logHandlerBox.clear();
}

}  // namespace
}  // namespace varn
