/*
 * Steps a motor backend by hand and checks which lines reach a recording transport. A step
 * advances simulated time, runs the transport tick, lets the client resend what is due and, when a
 * send slot has come, writes the latest velocity. The tests set the pace through step lengths
 * alone, without waiting on a real clock. The last test builds a complete mock rig instead and
 * checks what its start-up exchange left behind.
 */
#include "core/rig/SerialMotorBackend.hpp"
#include "core/rig/SerialProtocol.hpp"
#include "tests/rig/RecordingTransport.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace varn {
namespace {

using test::RecordingTransport;

struct BackendFixture : ::testing::Test {
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<SerialLinkClient> client = SerialLinkClient::create(transport, 100, 100);
    int transportTicks = 0;
    SerialMotorBackend backend{client, [this](double) { ++transportTicks; }};

    BackendFixture() { transport->open = true; }

    std::vector<std::int64_t> sentSeqs() const
    {
        std::vector<std::int64_t> seqs;
        for (const std::string& line : transport->written) {
            if (auto c = SerialProtocol::parseCommand(line); c && c->is<HostCommand::Velocity>())
                seqs.push_back(c->get<HostCommand::Velocity>()->seq);
        }
        return seqs;
    }
};

TEST_F(BackendFixture, FirstStepSendsAndSixtyHertzSendsEverySecondStep)
{
    std::vector<int> sendingSteps;
    for (int i = 1; i <= 9; ++i) {
        const std::size_t before = transport->written.size();
        backend.step(1.0 / 60);
        if (transport->written.size() > before) sendingSteps.push_back(i);
    }
    // With a gap of 0.02 s, step 2 comes 0.0167 s after the first send and waits, while step 3
    // comes after 0.033 s and sends. The gap runs from the last send; a fixed grid would already
    // send again at step 4.
    EXPECT_EQ(sendingSteps, (std::vector<int>{1, 3, 5, 7, 9}));
    EXPECT_EQ(transport->written.front(), "V 0 0 1\n");
    EXPECT_EQ(transportTicks, 9);
    EXPECT_DOUBLE_EQ(client->clockTime(), backend.simTime());

    transport->written.clear();
    for (int i = 0; i < 4; ++i) backend.step(0.02);
    EXPECT_EQ(transport->written.size(), 4u);
}

TEST_F(BackendFixture, ZeroStepDoesNothingAndOnlyDueValuesAreSent)
{
    backend.step(0);
    EXPECT_TRUE(transport->written.empty());
    EXPECT_EQ(backend.simTime(), 0);
    EXPECT_EQ(transportTicks, 0);

    backend.setVelocity(1, 2);
    backend.step(0.02);
    backend.setVelocity(3, 4);
    backend.step(0.01);  // not due: 3, 4 is replaced before the next slot
    backend.setVelocity(5, 6);
    backend.step(0.01);
    // At 100 steps per degree 1 and 2 become 100 and 200. The step that was not due used up no
    // sequence number.
    EXPECT_EQ(transport->written, (std::vector<std::string>{"V 100 200 1\n", "V 500 600 2\n"}));

    backend.rezeroPan(123);
    EXPECT_EQ(backend.panVelocity(), 0);
    EXPECT_EQ(backend.tiltVelocity(), 0);
    // Rezeroing goes out as a home command, and its argument 123 does not appear in the line.
    EXPECT_EQ(transport->written.back(), "H\n");
    backend.step(0.02);
    EXPECT_EQ(transport->written.back(), "V 500 600 3\n");  // pending values unchanged
}

TEST_F(BackendFixture, StepDrivesRetransmission)
{
    client->setEnabled(true);
    for (int i = 0; i < 6; ++i) backend.step(1.0 / 60);
    EXPECT_EQ(client->pendingAttempts(HostCommand::enable(true)), 1);
    backend.step(1.0 / 60);  // 0.1167 s since the first send
    EXPECT_EQ(client->pendingAttempts(HostCommand::enable(true)), 2);
}

TEST(MakeMockRigTest, NegativeDelayAndInitialPan)
{
    auto rig = SerialMotorBackend::makeMockRig(-4, 100, 100, -90, 0.2, 200, 30, 50);
    // -90 is reported as -90 + 360 = 270, because pan angles run from 0 up to 360.
    EXPECT_DOUBLE_EQ(rig->panAngleDeg(), 270);  // from the first status frame
    EXPECT_EQ(rig->client()->statusCount(), 1);
    // Delay 0: the enable sent at connect was answered at once.
    EXPECT_EQ(rig->client()->ackCount(), 1);
    EXPECT_EQ(rig->sendRateHz(), 50);
}

}  // namespace
}  // namespace varn
