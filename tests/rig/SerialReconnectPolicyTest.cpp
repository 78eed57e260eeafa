/*
 * Steps the reconnect policy through chosen clock values, so nothing here waits. Arming sets the
 * first due time, each tick at or past it uses up the slot and moves it on, and disarming silences
 * the policy until it is armed again.
 */
#include "core/rig/SerialReconnectPolicy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace varn {
namespace {

TEST(SerialReconnectPolicyTest, SpacesAttemptsByTheInterval)
{
    SerialReconnectPolicy p;
    EXPECT_FALSE(p.tick(true, 100));  // disarmed
    p.arm(10);
    // The default interval is 5, so arming at 10 makes the first attempt due at 15.
    EXPECT_FALSE(p.tick(true, 14.9));
    EXPECT_TRUE(p.tick(true, 15.0));
    EXPECT_EQ(p.attemptCount, 1);
    EXPECT_FALSE(p.tick(true, 15.1));
    EXPECT_FALSE(p.tick(false, 20.0));  // device absent: slot used up
    EXPECT_EQ(p.nextAttemptTime, 25.0);
    EXPECT_TRUE(p.tick(true, 25.0));
    EXPECT_EQ(p.attemptCount, 2);
    // A NaN time is not due.
    EXPECT_FALSE(p.tick(true, std::numeric_limits<double>::quiet_NaN()));
}

TEST(SerialReconnectPolicyTest, ArmRetryNowAndDisarm)
{
    SerialReconnectPolicy p;
    p.arm(0);
    EXPECT_TRUE(p.tick(true, 5));
    p.arm(12);  // while armed: postpones, keeps the count
    EXPECT_EQ(p.nextAttemptTime, 17);
    EXPECT_EQ(p.attemptCount, 1);
    p.retryNow();
    EXPECT_TRUE(p.tick(true, 12.5));
    EXPECT_EQ(p.attemptCount, 2);
    p.disarm();
    // A retry request does not re-arm a disarmed policy.
    p.retryNow();
    EXPECT_FALSE(p.tick(true, 1000));
    p.arm(20);
    EXPECT_EQ(p.attemptCount, 0);

    // Zero and NaN intervals become 0.1.
    EXPECT_EQ(SerialReconnectPolicy(0).retryInterval, 0.1);
    EXPECT_EQ(SerialReconnectPolicy(std::numeric_limits<double>::quiet_NaN()).retryInterval, 0.1);
    EXPECT_EQ(SerialReconnectPolicy(2).retryInterval, 2);
}

}  // namespace
}  // namespace varn
