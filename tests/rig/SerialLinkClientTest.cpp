#include "core/rig/SerialLinkClient.hpp"
#include "core/rig/SerialProtocol.hpp"
#include "tests/rig/RecordingTransport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace varn {
namespace {

using test::RecordingTransport;

struct ClientFixture : ::testing::Test {
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<SerialLinkClient> client = SerialLinkClient::create(transport, 1000, 1000);

    ClientFixture() { transport->open = true; }

    void status(std::int64_t pan, std::int64_t tilt, int state, int flags = 0, std::int64_t seq = 0)
    {
        transport->deliver("S " + std::to_string(pan) + " " + std::to_string(tilt) + " " + std::to_string(state) +
                           " " + std::to_string(flags) + " " + std::to_string(seq) + "\n");
    }
};

TEST_F(ClientFixture, VelocityLinesRoundHalvesAwayAndNumberFromOne)
{
    struct Case {
        double pan;
        double tilt;
        std::string line;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {1.0625, -1.0625, "V 1063 -1063 1\n"},
        {0.0005, -0.0005, "V 1 -1 2\n"},
        {0.0004, 0, "V 0 0 3\n"},
        // Not finite is never a step rate; beyond the integer range saturates.
        {nan, inf, "V 0 0 4\n"},
        {-inf, 1e300, "V 0 9223372036854775807 5\n"},
        {-1e300, 0, "V -9223372036854775808 0 6\n"},
    };
    for (const Case& c : cases) {
        transport->written.clear();
        const std::int64_t seq = client->sendVelocity(c.pan, c.tilt);
        ASSERT_EQ(transport->written.size(), 1u);
        EXPECT_EQ(transport->written[0], c.line);
        EXPECT_EQ(seq, SerialProtocol::parseCommand(c.line)->get<HostCommand::Velocity>()->seq);
    }
    EXPECT_TRUE(client->pendingCommands().empty());  // velocity is never tracked
    EXPECT_EQ(stepRateFor(1, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST_F(ClientFixture, StatusUpdatesPoseStateAndRate)
{
    client->setClockTime(1.00);
    status(-1000, -1000, 1, 9, 2);
    EXPECT_DOUBLE_EQ(client->panAngleDeg(), 359);
    EXPECT_DOUBLE_EQ(client->tiltAngleDeg(), -1);
    EXPECT_EQ(client->lastStatusSeq(), 2);
    EXPECT_EQ(client->rigFlags().rawValue, 9);
    EXPECT_TRUE(client->isWatchdogTripped());
    EXPECT_TRUE(client->isEnabled());
    EXPECT_EQ(client->statusRateHz(), 0);

    client->setClockTime(1.02);
    status(0, 0, 3);
    EXPECT_NEAR(client->statusRateHz(), 50, 1e-9);
    client->setClockTime(1.04);
    status(0, 0, 3);
    EXPECT_NEAR(client->statusRateHz(), 50, 1e-9);
    status(0, 0, 3);  // same batch time: rate unchanged
    EXPECT_NEAR(client->statusRateHz(), 50, 1e-9);
    EXPECT_TRUE(client->isEnabled());  // homing counts as enabled
    EXPECT_EQ(client->statusCount(), 4);

    // A steps-per-degree factor of 0 keeps the angles finite.
    client->setPanStepsPerDegree(0);
    status(5, 0, 0);
    EXPECT_TRUE(std::isfinite(client->panAngleDeg()));
    EXPECT_GE(client->panAngleDeg(), 0);
    EXPECT_LT(client->panAngleDeg(), 360);

    // Lines that do not parse change nothing.
    transport->deliver("S 1 2 4 0 0\nA\n! x\n");
    EXPECT_EQ(client->statusCount(), 5);
    EXPECT_EQ(client->ackCount(), 0);
}

TEST_F(ClientFixture, StatusRateCountsFramesOverItsWindow)
{
    // A rig at 50 Hz read by a host whose reads fall on uneven times: 1/60 s apart
    // mostly, with a late read every so often that brings two frames at once.
    double t = 1.0;
    double emitted = 1.0;
    int seq = 0;
    while (t < 5.0) {
        t += (seq % 7 == 3) ? 2.5 / 60 : 1.0 / 60;
        client->setClockTime(t);
        for (; emitted <= t; emitted += 0.02) status(0, 0, 1, 0, ++seq);
        if (t > 1.0 + SerialLinkClient::statusRateWindow) {
            EXPECT_NEAR(client->statusRateHz(), 50, 1.5) << t;
        }
    }

    // Silence: the rate drops to 0; frames after it are counted from their own start.
    client->decayStatusRate(t + 0.6);
    EXPECT_EQ(client->statusRateHz(), 0);
    for (int i = 1; i <= 3; ++i) {
        client->setClockTime(t + 1.0 + 0.04 * i);
        status(0, 0, 1, 0, ++seq);
    }
    EXPECT_NEAR(client->statusRateHz(), 25, 1e-9);

    // A clock that goes back starts the count afresh instead of dividing by a negative span.
    client->setClockTime(2.0);
    status(0, 0, 1, 0, ++seq);
    client->setClockTime(2.02);
    status(0, 0, 1, 0, ++seq);
    EXPECT_NEAR(client->statusRateHz(), 50, 1e-9);
}

TEST_F(ClientFixture, StatusAgeAndDropout)
{
    auto age = client->statusAge(3);
    EXPECT_TRUE(age.stale);
    EXPECT_DOUBLE_EQ(age.age, 3);
    EXPECT_FALSE(client->statusDropout(3).lapsed);

    client->setClockTime(10);
    status(0, 0, 1);
    client->setClockTime(10.02);
    status(0, 0, 1);
    EXPECT_FALSE(client->statusAge(10.5).stale);
    EXPECT_TRUE(client->statusAge(10.53).stale);
    EXPECT_TRUE(client->statusDropout(10.53).lapsed);
    EXPECT_DOUBLE_EQ(client->statusDropout(11.02).age, 1.0);

    client->decayStatusRate(10.5);
    EXPECT_GT(client->statusRateHz(), 0);
    client->decayStatusRate(10.53);
    EXPECT_EQ(client->statusRateHz(), 0);

    transport->deliver("! 2 slip-risk: over-demand\nA 0\n");
    client->reset();
    EXPECT_EQ(client->statusCount(), 0);
    EXPECT_EQ(client->ackCount(), 0);
    EXPECT_FALSE(client->lastEvent().has_value());
    EXPECT_FALSE(client->lastStatusArrivalTime().has_value());
    EXPECT_EQ(client->rigState(), RigState::enabled);  // pose and state are kept
}

TEST_F(ClientFixture, SupersedeRules)
{
    using C = HostCommand;
    client->setEnabled(true);
    client->setEnabled(true);
    EXPECT_EQ(client->pendingAttempts(C::enable(true)), 2);
    client->setEnabled(false);
    EXPECT_EQ(client->pendingCommands(), std::vector<C>{C::enable(false)});

    client->setPosition(1, 2);
    client->home();
    client->clearEStop();
    client->ping();
    client->setPosition(3, 4);  // replaces the other set-position only
    EXPECT_EQ(client->pendingCommands(),
              (std::vector<C>{C::enable(false), C::home(), C::clearEStop(), C::ping(), C::setPosition(3, 4)}));

    client->eStop();  // drops enable, set-position, home and clear
    EXPECT_EQ(client->pendingCommands(), (std::vector<C>{C::ping(), C::eStop()}));
    client->clearEStop();
    EXPECT_EQ(client->pendingCommands(), (std::vector<C>{C::ping(), C::clearEStop()}));
    EXPECT_EQ(transport->written.size(), 10u);  // every request is written at once
}

TEST_F(ClientFixture, ConfirmationRules)
{
    using C = HostCommand;
    client->setPosition(100, 200);
    status(100, 199, 0);
    EXPECT_EQ(client->pendingCommands(), std::vector<C>{C::setPosition(100, 200)});
    status(100, 200, 0);
    EXPECT_TRUE(client->pendingCommands().empty());

    client->ping();
    transport->deliver("A 5\n");
    EXPECT_EQ(client->pendingCommands(), std::vector<C>{C::ping()});
    transport->deliver("A 0\n");
    EXPECT_TRUE(client->pendingCommands().empty());
    EXPECT_EQ(client->ackCount(), 2);

    client->home();
    status(0, 0, 1);
    EXPECT_EQ(client->pendingCommands(), std::vector<C>{C::home()});
    transport->deliver("! 4 HOME complete\n");
    EXPECT_TRUE(client->pendingCommands().empty());
    EXPECT_EQ(client->lastEvent(), (RigEvent{4, "HOME complete"}));

    struct Case {
        C command;
        int confirmingState;
        int otherState;
    };
    const Case cases[] = {
        {C::enable(true), 3, 0},
        {C::enable(false), 2, 1},
        {C::eStop(), 2, 0},
        {C::home(), 3, 1},
        {C::clearEStop(), 1, 2},
    };
    for (const Case& c : cases) {
        client->sendReliable(c.command);
        status(100, 200, c.otherState);
        EXPECT_EQ(client->pendingAttempts(c.command), 1) << SerialProtocol::encodeCommand(c.command, false);
        status(100, 200, c.confirmingState);
        EXPECT_EQ(client->pendingAttempts(c.command), 0) << SerialProtocol::encodeCommand(c.command, false);
    }
}

TEST_F(ClientFixture, GivesUpAfterTenSendsButNeverOnEmergencyStop)
{
    client->setEnabled(true);
    int sends = 1;
    double now = 0;
    for (; now < 1.2; now += 0.01) {
        const std::size_t before = transport->written.size();
        client->serviceRetransmits(now);
        sends += static_cast<int>(transport->written.size() - before);
        if (client->pendingCommands().empty()) break;
    }
    EXPECT_EQ(sends, 10);
    EXPECT_NEAR(now, 1.0, 0.011);  // the tenth send plus one more interval
    EXPECT_EQ(client->unconfirmedCommandFailure(), (UnconfirmedCommandFailure{HostCommand::enable(true), 10}));
    EXPECT_EQ(client->unconfirmedCommandFailureCount(), 1);

    transport->written.clear();
    client->setClockTime(2);
    client->eStop();
    client->serviceRetransmits(2.049);
    EXPECT_EQ(transport->written.size(), 1u);  // not due before 0.05 s
    for (int k = 1; k <= 20; ++k) client->serviceRetransmits(2 + k * 0.06);
    EXPECT_EQ(transport->written.size(), 21u);  // never given up
    EXPECT_EQ(client->pendingCommands(), std::vector<HostCommand>{HostCommand::eStop()});
    EXPECT_EQ(client->unconfirmedCommandFailure(), (UnconfirmedCommandFailure{HostCommand::eStop(), 10}));
    EXPECT_EQ(client->unconfirmedCommandFailureCount(), 2);  // reported once
}

TEST_F(ClientFixture, ConnectOpensAndEnablesDisconnectStillsTheRigThenCloses)
{
    transport->open = false;
    client->connect();
    EXPECT_TRUE(transport->open);
    EXPECT_EQ(transport->written, std::vector<std::string>{"EN 1\n"});
    bool closed = false;
    client->disconnect([&] { closed = true; });
    EXPECT_FALSE(transport->open);
    EXPECT_TRUE(closed);
    EXPECT_EQ(transport->written, (std::vector<std::string>{"EN 1\n", "V 0 0 1\n"}));
    client->disconnect();  // closed already: nothing more is written
    client->ping();        // dropped by the closed transport, still pending
    EXPECT_EQ(transport->written.size(), 2u);
    EXPECT_EQ(client->pendingCommands().size(), 2u);
}

// The close waits for the rig to have taken the zero line: its acknowledgement, or a status
// whose sequence number has reached it, in whatever pieces the bytes arrive.
TEST_F(ClientFixture, TheCloseAsksTheRigToConfirmTheZeroLine)
{
    for (int i = 0; i < 4; ++i) client->sendVelocity(1, 1);
    client->disconnect();
    ASSERT_EQ(transport->written.back(), "V 0 0 5\n");
    ASSERT_TRUE(transport->confirmation);
    EXPECT_EQ(transport->confirmation->line, "V 0 0 5");

    struct Case {
        const char* name;
        std::vector<std::string> batches;
        bool heard;
    };
    const std::vector<Case> cases = {
        {"an older status", {"S 0 0 1 0 4\n"}, false},
        {"an older acknowledgement", {"A 4\n", "A 0\n"}, false},
        {"an event", {"!1 E-STOP latched\n"}, false},
        {"a status echoing it", {"S 0 0 1 0 5\n"}, true},
        {"its acknowledgement", {"A 5\n"}, true},
        {"a status in two pieces", {"S 0 0 1", " 0 5\n"}, true},
        {"after older lines in the same batch", {"S 0 0 1 0 4\nA 4\nA 5\n"}, true},
        {"a garbled line", {"S 0 0 1 0 5*00\n"}, false},
    };
    for (const Case& c : cases) {
        // A fresh link each time: every close listens with a framer of its own.
        transport->open = true;
        client = SerialLinkClient::create(transport, 1000, 1000);
        for (int i = 0; i < 4; ++i) client->sendVelocity(1, 1);
        client->disconnect();
        bool heard = false;
        for (const std::string& batch : c.batches) {
            heard = transport->confirmation->heard(
                ByteView(reinterpret_cast<const std::uint8_t*>(batch.data()), batch.size()));
        }
        EXPECT_EQ(heard, c.heard) << c.name;
    }

    // A closed link writes no zero line and has nothing to confirm.
    transport->confirmation.reset();
    client->disconnect();
    EXPECT_FALSE(transport->confirmation);
}

TEST_F(ClientFixture, TheGateIsAskedBeforeEverySendAndResend)
{
    using C = HostCommand;
    std::optional<RigHold> hold;
    std::vector<RigCommandKind> asked;
    client->setGate([&](RigCommandKind kind) {
        asked.push_back(kind);
        return hold.value_or(RigHold::none);
    });
    client->setEnabled(true);
    client->setPosition(1, 2);
    client->home();
    client->clearEStop();
    EXPECT_EQ(asked, (std::vector<RigCommandKind>{RigCommandKind::enable, RigCommandKind::setPosition,
                                                  RigCommandKind::home, RigCommandKind::clear}));
    EXPECT_EQ(transport->written.size(), 4u);

    // Held now: what is pending is withdrawn at the next service, not resent, and a new
    // request is neither written nor kept. The stop, the disable and the ping always go.
    hold = RigHold::linkLost;
    client->ping();
    client->serviceRetransmits(1);
    EXPECT_EQ(client->pendingCommands(), std::vector<C>{C::ping()});
    transport->written.clear();
    EXPECT_FALSE(client->setEnabled(true));
    EXPECT_FALSE(client->setPosition(3, 4));
    EXPECT_TRUE(client->setEnabled(false));
    client->eStop();
    EXPECT_EQ(transport->written, (std::vector<std::string>{"EN 0\n", "E\n"}));

    // A velocity asking for motion goes out as a zero one, keeping its sequence number.
    transport->written.clear();
    client->sendVelocity(1, 0);
    client->sendVelocity(0, 0);
    hold.reset();
    client->sendVelocity(0, -1);
    EXPECT_EQ(transport->written, (std::vector<std::string>{"V 0 0 1\n", "V 0 0 2\n", "V 0 -1000 3\n"}));
}

TEST_F(ClientFixture, HandlerDoesNothingOnceTheClientIsGone)
{
    client.reset();
    transport->deliver("S 1 2 0 0 0\n");  // must not touch freed memory
    SUCCEED();
}

}  // namespace
}  // namespace varn
