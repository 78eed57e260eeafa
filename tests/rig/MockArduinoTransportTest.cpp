/*
 * Checks when bytes cross between a host and the firmware emulation behind the transport. Writes
 * wait a set number of ticks before the firmware sees them, and its answers reach the receive
 * handler as batches. Opening hands over a status at once, while closing discards whatever is
 * still waiting.
 */
#include "core/rig/MockArduinoTransport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace varn {
namespace {

struct TransportFixture {
    // The status rate of 0 turns periodic frames off, so the batches hold just the opening status
    // and replies to writes.
    explicit TransportFixture(int delay)
        : transport(std::make_unique<MockArduinoFirmware>(100, 100, 0.2, 0, false, 5, 100, 30, 0, 0), delay)
    {
        // The handler captures this, so the fixture must stay where it was built.
        transport.onReceive = [this](ByteView b) { batches.emplace_back(b.begin(), b.end()); };
    }
    void write(const std::string& s)
    {
        transport.sendBytes(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    }

    MockArduinoTransport transport;
    std::vector<std::string> batches;
};

TEST(MockArduinoTransportTest, OpenDeliversOneStatusAndClosedDropsWrites)
{
    TransportFixture f(1);
    f.write("P\n");  // closed: dropped for good
    f.transport.openPort();
    EXPECT_EQ(f.batches, std::vector<std::string>{"S 0 0 0 1 0\n"});
    f.transport.openPort();
    EXPECT_EQ(f.batches.size(), 1u);
    f.transport.tick(0.01);
    EXPECT_EQ(f.batches.size(), 1u);  // no output, no call

    f.write("P\n");
    f.transport.closePort();  // drops the pending write
    f.transport.openPort();
    // Two ticks outlast the delay of 1; a ping that had survived the close would show up as A 0.
    f.transport.tick(0.01);
    f.transport.tick(0.01);
    EXPECT_EQ(f.batches, (std::vector<std::string>{"S 0 0 0 1 0\n", "S 0 0 0 1 0\n"}));
}

TEST(MockArduinoTransportTest, DelayCountsTicks)
{
    TransportFixture f(2);
    f.transport.openPort();
    f.batches.clear();
    f.write("P\n");
    f.transport.tick(0.01);
    EXPECT_TRUE(f.batches.empty());
    f.transport.tick(0.01);
    EXPECT_EQ(f.batches, std::vector<std::string>{"A 0\n"});

    TransportFixture now(-3);  // negative counts as 0: answered inside sendBytes
    EXPECT_EQ(now.transport.roundTripDelayTicks(), 0);
    now.transport.openPort();
    now.batches.clear();
    now.write("P\n");
    EXPECT_EQ(now.batches, std::vector<std::string>{"A 0\n"});
}

TEST(MockArduinoTransportTest, ReplyWrittenFromInsideTheHandlerWithZeroDelay)
{
    // A receiver that answers every acknowledgement with another ping, once.
    TransportFixture f(0);
    int replies = 0;
    // The first call is the opening status, and it triggers the ping. The batch is stored before
    // writing because the reply arrives in a nested call; without the counter each reply would
    // trigger another ping without end.
    f.transport.onReceive = [&](ByteView b) {
        f.batches.emplace_back(b.begin(), b.end());
        if (replies++ == 0) f.write("P\n");
    };
    f.transport.openPort();
    EXPECT_EQ(f.batches, (std::vector<std::string>{"S 0 0 0 1 0\n", "A 0\n"}));
}

}  // namespace
}  // namespace varn
