// The latency step test judged at the wire: the rig is stepping at +3°/s when its link is lost
// (its reports lost, a board reboot, the cable pulled and plugged in again). Every close of the
// port comes after a zero velocity line; once the rig is back, nothing moves it and nothing
// powers it before the restore decision, and the step is not carried on after it.
#include "tests/operator/SerialRigHarness.hpp"
#include "tests/support/TestNames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace varn {
namespace {

using testing::kTickSec;
using testing::velocitySeq;

enum class LinkLoss { reportsLost, boardReboot, hangUpAndReplug };

class LatencyStepWireTest : public testing::SerialRigFixture, public ::testing::WithParamInterface<LinkLoss> {
protected:
    void SetUp() override
    {
        SerialRigFixture::SetUp();
        if (!rigLeftAt(12, 2)) return;
        h->engine->latencyEventHandlerBox.set([this](const LatencyTestEvent& e) { events.push_back(e); });
    }
    void TearDown() override
    {
        if (h) h->engine->latencyEventHandlerBox.clear();
    }

    // Ticks both ends; notes the velocity sequence number from which the restore decision on
    // the rig that came back stands.
    void run(double seconds)
    {
        for (int i = 0; i < int(std::lround(seconds / kTickSec)); ++i) {
            tick();
            const auto& e = *h->engine;
            if (cameBack && !decisionSeq && !e.connectionTarget().isMock() && e.handshakeOK() &&
                !e.handshakePending() && e.restoreDecided()) {
                decisionSeq = e.linkClient()->nextSeq();
            }
        }
    }
    void comeBack()
    {
        rig.markCameBack();
        cameBack = true;
    }

    void loseTheLink(LinkLoss loss)
    {
        switch (loss) {
        case LinkLoss::reportsLost:
            rig.answering = false;
            run(3);
            rig.answering = true;
            comeBack();
            break;
        case LinkLoss::boardReboot:
            rig.rebootAndBoot(2.5);
            run(2.5);
            comeBack();
            break;
        case LinkLoss::hangUpAndReplug:
            rig.hangUp();
            devicePresent = false;
            run(2);
            rig.reboot(0, 0);
            rig.replug();
            devicePresent = true;
            comeBack();
            break;
        }
    }

    std::vector<LatencyTestEvent> events;
    bool cameBack = false;
    std::optional<std::int64_t> decisionSeq;
};

TEST_P(LatencyStepWireTest, ALinkLostDuringTheStepEndsItAtTheWire)
{
    connectAndHandshake();
    run(0.5);
    ASSERT_TRUE(h->engine->restoreDecided());
    const size_t beforeStep = rig.fed.size();
    h->engine->startLatencyTest();
    run(0.9);  // half a second at rest, then stepping at +3°/s
    ASSERT_TRUE(h->engine->latencyTestRunning());
    int stepping = 0;
    for (size_t i = beforeStep; i < rig.fed.size(); ++i) {
        bool moving = false;
        if (velocitySeq(rig.fed[i], &moving) && moving) ++stepping;
    }
    ASSERT_GT(stepping, 0) << "the step was not moving the rig";

    loseTheLink(GetParam());
    run(12);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, LatencyTestEvent::Kind::failed);
    EXPECT_EQ(events.back().reason, "Rig link lost during the latency test");
    EXPECT_FALSE(h->engine->latencyTestRunning());

    // Back: no motion at all (the step is over and nothing else asks for any), and no enable
    // before the last velocity line ahead of the restore decision.
    std::string wire;
    int enablesSeen = 0;
    int enablesBeforeDecision = 0;
    for (size_t i = rig.cameBack; i < rig.fed.size(); ++i) {
        const std::string& line = rig.fed[i];
        wire += line + "\n";
        bool moving = false;
        const auto seq = velocitySeq(line, &moving);
        if (line == "EN 1") ++enablesSeen;
        EXPECT_FALSE(moving) << line;
        if (seq && decisionSeq && *seq < *decisionSeq) enablesBeforeDecision = enablesSeen;
    }
    ASSERT_TRUE(decisionSeq) << wire;
    EXPECT_EQ(enablesBeforeDecision, 0) << wire;
    EXPECT_EQ(rig.firmware->state(), RigState::enabled) << wire;

    // Every close of the port, the session stop's included, came after a zero velocity line.
    h->engine->stop();
    run(0.2);
    EXPECT_FALSE(rig.closes.empty());
    for (const std::string& line : rig.lastVelocityBeforeEachClose()) EXPECT_EQ(line.rfind("V 0 0 ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(LinkLosses, LatencyStepWireTest,
                         ::testing::Values(LinkLoss::reportsLost, LinkLoss::boardReboot, LinkLoss::hangUpAndReplug),
                         [](const ::testing::TestParamInfo<LinkLoss>& info) {
                             switch (info.param) {
                             case LinkLoss::reportsLost: return std::string("ReportsLost");
                             case LinkLoss::boardReboot: return std::string("BoardReboot");
                             case LinkLoss::hangUpAndReplug: return std::string("HangUpAndReplug");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace varn
