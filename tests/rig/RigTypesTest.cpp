/*
 * Pins down the value types that the rig link passes around: raw conversion of the state, set
 * operations on the flags, and equality of commands, messages and link status. The tests share no
 * fixture and can run in any order. Several expectations use literal raw numbers, so moving a flag
 * bit or renumbering the homing state fails here.
 */
#include "core/rig/DeviceMessage.hpp"
#include "core/rig/HostCommand.hpp"
#include "core/rig/MotorBackend.hpp"
#include "core/rig/RigFlags.hpp"
#include "core/rig/RigLinkStatus.hpp"
#include "core/rig/RigState.hpp"
#include "core/rig/SerialTransport.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(RigStateTest, RawValuesRoundTripAndOutOfRangeHasNoValue)
{
    for (RigState s : allRigStates) EXPECT_EQ(rigStateFromRaw(rawValue(s)), s);
    EXPECT_EQ(rawValue(RigState::homing), 3);
    // 4 and -1 lie just past the two ends of the valid range 0 to 3.
    EXPECT_FALSE(rigStateFromRaw(4).has_value());
    EXPECT_FALSE(rigStateFromRaw(-1).has_value());
}

TEST(RigFlagsTest, SetAlgebraKeepsUnknownBits)
{
    const RigFlags wd = RigFlags::watchdogTripped;
    const RigFlags od = RigFlags::overDemand;
    const RigFlags both{wd, od};
    EXPECT_EQ(both.rawValue, 3);
    EXPECT_TRUE(both.contains(wd));
    EXPECT_FALSE(both.contains(RigFlags::tiltAtSoftLimit));
    EXPECT_EQ(both.subtracting(wd), od);
    EXPECT_EQ(both.intersection(RigFlags{od, RigFlags::tiltAtSoftLimit}), od);
    // 3 holds bits 1 and 2, 6 holds bits 2 and 4; the shared 2 cancels and 1 + 4 = 5 remains.
    EXPECT_EQ(both.symmetricDifference(RigFlags(6)).rawValue, 5);
    EXPECT_TRUE(wd.isSubset(both));
    EXPECT_TRUE(both.isSuperset(od));
    EXPECT_TRUE(wd.isDisjoint(od));
    EXPECT_TRUE(RigFlags().isEmpty());

    RigFlags f(9);  // bit 8 is unknown and kept
    EXPECT_TRUE(f.contains(wd));
    EXPECT_TRUE(f.remove(wd));
    EXPECT_FALSE(f.remove(wd));
    EXPECT_EQ(f.rawValue, 8);
    EXPECT_TRUE(f.insert(od));
    EXPECT_FALSE(f.insert(od));
    f.update(RigFlags::tiltAtSoftLimit);
    // 8 + 2 + 4: the unknown bit has come through remove, insert and update.
    EXPECT_EQ(f.rawValue, 14);
}

TEST(RigMessageTypesTest, EqualityComparesKindAndPayload)
{
    EXPECT_EQ(HostCommand::enable(true), HostCommand::enable(true));
    EXPECT_NE(HostCommand::enable(true), HostCommand::enable(false));
    EXPECT_NE(HostCommand::home(), HostCommand::ping());
    EXPECT_EQ(HostCommand::setPosition(1, 2).kind(), HostCommand::Kind::setPosition);
    EXPECT_EQ(DeviceMessage::event(4, "HOME complete"), DeviceMessage::event(4, "HOME complete"));
    EXPECT_NE(DeviceMessage::ack(0), DeviceMessage::ack(1));
    EXPECT_EQ(RigLinkStatus::zero(), RigLinkStatus{});
}

}  // namespace
}  // namespace varn
