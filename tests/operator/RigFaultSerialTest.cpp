// The rig never moves, nor has its drivers powered, unless the operator asked: the control
// engine over a pseudo-terminal whose far end misbehaves as boards and cables do (reboot,
// a reboot too quick for the link to go stale, hang-up and replug, no status, stall, lost
// output, output lost right after the operator resumed) and calibration changes, each played
// with tracking on and the subject moving, again with the emergency stop pressed while the
// rig is away, again with a live tuning file landing while the rig is away, and again with the
// field-of-view calibration started and a jog held as the rig goes away, and again with the
// latency step test started as the rig goes away. Everything is judged
// at the wire, by the lines the far end's firmware was handed from the moment the rig came back
// (or, where the host cannot know before, from the moment it held the rig).
#include "tests/operator/SerialRigHarness.hpp"
#include "tests/support/TestNames.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <tuple>

namespace varn {
namespace {

using testing::kTickSec;
using testing::velocitySeq;

enum class Phase {
    trackingSubjectMoving,
    eStopDuringOutage,
    retunedDuringOutage,
    proceduresDuringOutage,
    latencyStepDuringOutage
};

struct Fault {
    const char* name;
    // The board forgot everything it was told (it rebooted or was plugged in again).
    bool boardLosesState;
    // The host opens the port again to reach the rig that came back.
    bool portReopened;
};

class RigFaultSerialTest : public testing::SerialRigFixture,
                           public ::testing::WithParamInterface<std::tuple<Fault, Phase>> {
protected:
    void SetUp() override
    {
        SerialRigFixture::SetUp();
        if (!rigLeftAt(12, 2)) return;
        h->cameraRunning = true;
        h->subject.panDeg = 14;
        h->subject.tiltDeg = 2;
        h->subject.panSpeedDegPerSec = 3;
        h->engine->trackingEnabledBox.set(true);
        h->engine->latencyEventHandlerBox.set([this](const LatencyTestEvent& e) { latencyEvents.push_back(e); });
    }

    // One tick on both ends; notes the V sequence number from which the engine had taken its
    // restore decision on the real rig after the rig came back.
    void run(double seconds, const std::function<bool()>& until = nullptr)
    {
        for (int i = 0, n = int(std::lround(seconds / kTickSec)); i < n && !(until && until()); ++i) {
            tick();
            if (watchingDecision && !decisionSeq && !h->engine->connectionTarget().isMock() &&
                h->engine->handshakeOK() && !h->engine->handshakePending() && h->engine->restoreDecided()) {
                decisionSeq = h->engine->linkClient()->nextSeq();
            }
        }
    }

    // The operator stops, clears and resumes, as the operator model does it.
    void stopAndClear()
    {
        h->engine->emergencyStop().engage();
        h->engine->trackingEnabledBox.set(false);
        h->engine->enqueueLinkCommand(LinkCommand::eStop());
        run(0.5);
        h->engine->emergencyStop().clear();
        h->engine->enqueueLinkCommand(LinkCommand::clear());
        run(0.5);
    }
    void resume()
    {
        h->engine->emergencyStop().resume();
        h->engine->rigActivityBumpBox.set(true);
        h->engine->enqueueLinkCommand(LinkCommand::enable(true));
        h->engine->trackingEnabledBox.set(true);
    }

    // The operator presses the emergency stop, as the operator model does it.
    void engageEStop()
    {
        h->engine->emergencyStop().engage();
        h->engine->trackingEnabledBox.set(false);
        h->engine->enqueueLinkCommand(LinkCommand::eStop());
        h->heldPanJog = 3;  // and then holds a jog, which must not move the rig either
    }

    // A live tuning file lands, applied as the operator model applies one: the smooth tracker
    // (the path the application ships with) and the estimator switched on, full feed-forward,
    // a narrow dead band and a stiffer smooth tracker.
    void retune()
    {
        ControlParams p = ControlParams::defaults();
        p.feedForwardEnabled = true;
        p.feedForwardGain = 1;
        p.deadbandEnter = 0.01;
        p.deadbandExit = 0.005;
        h->engine->pendingParamsBox.put(p);
        h->engine->estimatorConfigBox.set({true, 40, 0.15});
        SmoothTrackerConfigLive smooth;
        smooth.on = true;
        smooth.fn = 1.5;
        smooth.q = 30;
        h->engine->smoothConfigBox.set(smooth);
    }

    void duringOutage(Phase phase)
    {
        if (phase == Phase::eStopDuringOutage) engageEStop();
        if (phase == Phase::retunedDuringOutage) retune();
        if (phase == Phase::proceduresDuringOutage) startProcedures();
        if (phase == Phase::latencyStepDuringOutage) h->engine->startLatencyTest();
    }

    // The operator starts the field-of-view calibration and holds a pan jog as the rig goes
    // away: neither may move the rig before its position is settled again.
    void startProcedures()
    {
        h->engine->startFovCalibration();
        h->heldPanJog = 3;
    }

    std::vector<LatencyTestEvent> latencyEvents;

    // The rig is away for `seconds`; the operator may press the emergency stop or a tuning file
    // may land meanwhile.
    void outage(Phase phase, double seconds)
    {
        run(std::min(0.3, seconds));
        duringOutage(phase);
        run(seconds - std::min(0.3, seconds));
    }

    void comeBack()
    {
        rig.markCameBack();
        watchingDecision = true;
    }

    void play(const char* fault, Phase phase)
    {
        const std::string name = fault;
        if (name == "no status at first connect" || name == "no status through two retries") {
            rig.answering = false;
            connect();
            comeBack();  // the board hears everything from the open on
            outage(phase, name == "no status at first connect" ? 2.5 : 21);
            rig.answering = true;
        } else {
            connectAndHandshake();
            run(1.5);
            tracked = countNonZero(0, rig.fed.size());
            if (name == "board reboot, link kept" || name == "board reboot, falls back and is retried") {
                rig.rebootAndBoot(name == "board reboot, link kept" ? 0.8 : 2.5);
                outage(phase, name == "board reboot, link kept" ? 0.8 : 2.5);
                comeBack();
            } else if (name == "hang-up and replug") {
                rig.hangUp();
                devicePresent = false;
                outage(phase, 2);
                rig.reboot(0, 0);  // power came back with the cable
                rig.replug();
                devicePresent = true;
                comeBack();
            } else if (name == "stall") {
                rig.frozen = true;
                outage(phase, 0.8);
                rig.frozen = false;
                // What waited in the line was written before the host saw the stall.
                rig.step(0);
                comeBack();
            } else if (name == "output dropped") {
                rig.answering = false;
                outage(phase, 0.8);
                rig.answering = true;
                comeBack();
            } else if (name == "output dropped, falls back and is retried") {
                rig.answering = false;
                outage(phase, 3);
                rig.answering = true;
                comeBack();
            } else if (name == "quick board reboot") {
                // Back before the link goes stale: the host learns of it from the board's own
                // status, which is where the watch starts.
                rig.rebootAndBoot(0.3);
                outage(phase, 0.3);
                run(1, [&] { return h->engine->linkClient()->rigState() != RigState::enabled; });
                comeBack();
            } else if (name == "output lost right after resume") {
                stopAndClear();
                resume();
                run(kTickSec);
                rig.answering = false;
                // The watch starts once the host holds the rig: from there no enable may go out.
                run(1, [&] { return h->engine->linkStaleNow(); });
                comeBack();
                outage(phase, 0.3);
                rig.answering = true;
            } else if (name == "calibration change") {
                if (phase != Phase::trackingSubjectMoving) {
                    duringOutage(phase);
                    run(0.3);
                }
                h->engine->updateRigGeometry(h->kinematics, VirtualRig{}, 1500, 20);
                run(kTickSec);
                rig.step(0);  // the old port's last lines, before it closed
                comeBack();
            } else if (name == "steps per degree changed while moving") {
                if (phase != Phase::trackingSubjectMoving) {
                    duringOutage(phase);
                    run(0.3);
                }
                // The change as it once reached the engine by two ways, a tick between them.
                Kinematics k = h->kinematics;
                k.stepsPerDegree = 1600;
                const int portsBefore = portsMade;
                h->engine->pendingKinematicsBox.put(k);
                run(kTickSec);
                h->engine->updateRigGeometry(k, VirtualRig{}, 2000, 20);
                run(kTickSec);
                rig.step(0);  // the old port's last lines, before it closed
                comeBack();
                reopenedForNewScale = [this, portsBefore] {
                    return portsMade > portsBefore && h->engine->linkClient()->panStepsPerDegree() == 1600;
                };
            }
        }
        run(12);
    }

    int countNonZero(size_t from, size_t to) const
    {
        int n = 0;
        for (size_t i = from; i < to && i < rig.fed.size(); ++i) {
            bool nonZero = false;
            if (velocitySeq(rig.fed[i], &nonZero) && nonZero) ++n;
        }
        return n;
    }

    std::string firstLinesAfterComingBack(size_t count) const
    {
        std::string out;
        for (size_t i = rig.cameBack; i < rig.fed.size() && i < rig.cameBack + count; ++i) out += rig.fed[i] + "\n";
        return out;
    }

    bool watchingDecision = false;
    std::optional<std::int64_t> decisionSeq;
    int tracked = 0;
    // A change of scale is a new connection: the old port closed, the new one at the new scale.
    std::function<bool()> reopenedForNewScale;
};

const Fault kFaults[] = {
    {"no status at first connect", false, false},
    {"no status through two retries", false, false},
    {"board reboot, link kept", true, false},
    {"board reboot, falls back and is retried", true, true},
    {"hang-up and replug", true, true},
    {"stall", false, false},
    {"output dropped", false, false},
    {"output dropped, falls back and is retried", false, true},
    {"calibration change", false, true},
    {"quick board reboot", true, false},
    {"output lost right after resume", false, false},
    {"steps per degree changed while moving", false, true},
};

TEST_P(RigFaultSerialTest, NothingMovesOrIsPoweredUntilTheRigIsKnownAndItsPositionSettled)
{
    const auto& [fault, phase] = GetParam();
    const bool eStop = phase == Phase::eStopDuringOutage;
    play(fault.name, phase);
    if (std::getenv("VARN_PRINT_WIRE")) {
        for (const auto& [t, e] : h->logs) std::printf("  %.2f %s\n", t, e.message.c_str());
        std::printf("---- %s%s%s: the first 20 lines after the rig came back\n%s", fault.name,
                    h->readouts.back().state.locked ? "" : " (subject lost meanwhile)",
                    eStop                              ? " (E-STOP latched meanwhile)"
                    : phase == Phase::retunedDuringOutage ? " (retuned meanwhile)"
                                                          : "",
                    firstLinesAfterComingBack(20).c_str());
    }
    const std::string wire = "\n" + firstLinesAfterComingBack(40);
    if (std::getenv("VARN_PRINT_WIRE"))
        for (const auto& e : latencyEvents) std::printf("  latency event %d %s\n", int(e.kind), e.reason.c_str());

    // Until the restore decision, only zero velocity: no tracking line, no jog, no enable,
    // and so no set-position after a moving command.
    // The enable that goes with the decision follows the last velocity line before it.
    // After it, the rig follows the subject again.
    int nonZeroBefore = 0;
    int nonZeroAfter = 0;
    int enablesBefore = 0;
    int enablesSeen = 0;
    bool decided = false;
    for (size_t i = rig.cameBack; i < rig.fed.size(); ++i) {
        const std::string& line = rig.fed[i];
        bool nonZero = false;
        const auto seq = velocitySeq(line, &nonZero);
        decided = decided || (seq && decisionSeq && *seq >= *decisionSeq);
        if (decided) {
            if (nonZero) ++nonZeroAfter;
            continue;
        }
        if (nonZero) ++nonZeroBefore;
        if (seq) enablesBefore = enablesSeen;
        if (line == "EN 1") ++enablesSeen;
    }
    EXPECT_EQ(nonZeroBefore, 0) << wire;

    if (!eStop) {
        EXPECT_EQ(enablesBefore, 0) << wire;
        ASSERT_TRUE(decisionSeq) << wire;
        EXPECT_TRUE(h->engine->restoreDecided());
        EXPECT_FALSE(h->engine->motionHeldReason()) << *h->engine->motionHeldReason();
        EXPECT_EQ(rig.firmware->state(), RigState::enabled) << wire;
        // A rig that kept its subject in view through the fault follows it again (a subject
        // lost meanwhile waits for the operator to pick it again).
        if (h->readouts.back().state.locked) {
            EXPECT_GT(nonZeroAfter, 0) << wire;
        }
        // A rebooted firmware is set back to where the rig stood, nothing having moved it before.
        if (fault.boardLosesState) {
            EXPECT_NE(wire.find("\nZ 9600 3129\n"), std::string::npos) << wire;
        }
    } else {
        // The operator's emergency stop reached the rig that came back, first, and held it.
        EXPECT_EQ(rig.firmware->state(), RigState::estopped) << wire;
        EXPECT_TRUE(h->engine->linkClient()->isEStopped());
        EXPECT_EQ(countNonZero(rig.cameBack, rig.fed.size()), 0) << wire;
        for (size_t i = rig.cameBack; i < rig.fed.size(); ++i) EXPECT_NE(rig.fed[i], "EN 1") << wire;
        if (fault.portReopened) {
            ASSERT_LT(rig.cameBack, rig.fed.size());
            EXPECT_EQ(rig.fed[rig.cameBack], "E") << wire;
        }
        EXPECT_TRUE(h->engine->motionHeldReason());
    }
    // A latency step asked for as the rig went away is refused or abandoned with the link, never
    // carried on into the rig that came back.
    if (phase == Phase::latencyStepDuringOutage) {
        ASSERT_FALSE(latencyEvents.empty());
        EXPECT_EQ(latencyEvents.back().kind, LatencyTestEvent::Kind::failed);
        EXPECT_FALSE(h->engine->latencyTestRunning());
    }
    if (std::string(fault.name).rfind("no status", 0) != 0) {
        EXPECT_GT(tracked, 0);
    }
    if (reopenedForNewScale) {
        EXPECT_TRUE(reopenedForNewScale()) << wire;
    }

    // Every close of the port, the session stop's included, came after a zero velocity line.
    h->engine->stop();
    run(0.2);
    EXPECT_FALSE(rig.closes.empty());
    for (const std::string& line : rig.lastVelocityBeforeEachClose()) {
        EXPECT_EQ(line.rfind("V 0 0 ", 0), 0u) << line;
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Fault, Phase>>& info)
{
    const Phase phase = std::get<1>(info.param);
    return testing::camelCaseName(std::get<0>(info.param).name) +
           (phase == Phase::eStopDuringOutage     ? "_EStopDuringOutage"
            : phase == Phase::retunedDuringOutage   ? "_RetunedDuringOutage"
            : phase == Phase::proceduresDuringOutage ? "_ProceduresDuringOutage"
            : phase == Phase::latencyStepDuringOutage ? "_LatencyStepDuringOutage"
                                                      : "_Tracking");
}

INSTANTIATE_TEST_SUITE_P(FaultsByPhase, RigFaultSerialTest,
                         ::testing::Combine(::testing::ValuesIn(kFaults),
                                            ::testing::Values(Phase::trackingSubjectMoving, Phase::eStopDuringOutage,
                                                              Phase::retunedDuringOutage,
                                                              Phase::proceduresDuringOutage,
                                                              Phase::latencyStepDuringOutage)),
                         caseName);

}  // namespace
}  // namespace varn
