// The link lifecycle on its own: what each event does in each phase, with the time-outs,
// pings and retries of the failure streak.
#include "Varn/operator/RigLinkLifecycle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace varn {
namespace {

using Phase = RigLinkLifecycle::Phase;
const RigConnectionTarget kRig = RigConnectionTarget::serial("/dev/ttyACM0");

// A lifecycle brought to `phase` the way the engine brings it there, at engine time 10.
RigLinkLifecycle inPhase(Phase phase)
{
    RigLinkLifecycle l;
    if (phase == Phase::emulation) return l;
    l.select(kRig, 10, 0);
    if (phase == Phase::opening) return l;
    l.portOpened(10);
    if (phase == Phase::handshaking) return l;
    if (phase == Phase::fallback) {
        l.fallBack(10);
        return l;
    }
    l.answered();
    if (phase == Phase::restoring) return l;
    l.settled();
    if (phase == Phase::stale) l.lost(10, 7);
    return l;
}

TEST(RigLinkLifecycleTest, EventsMoveThePhaseAsDrawn)
{
    struct Case {
        const char* name;
        Phase from;
        std::function<void(RigLinkLifecycle&)> event;
        Phase to;
    };
    const Case cases[] = {
        {"a serial rig selected", Phase::emulation, [](auto& l) { l.select(kRig, 10, 0); }, Phase::opening},
        {"its port opened", Phase::opening, [](auto& l) { l.portOpened(11); }, Phase::handshaking},
        {"a status answers", Phase::handshaking, [](auto& l) { l.answered(); }, Phase::restoring},
        {"the position settled", Phase::restoring, [](auto& l) { l.settled(); }, Phase::ready},
        {"the rig goes quiet", Phase::ready, [](auto& l) { l.lost(11, 7); }, Phase::stale},
        {"quiet while restoring", Phase::restoring, [](auto& l) { l.lost(11, 7); }, Phase::stale},
        {"quiet before it ever answered", Phase::handshaking, [](auto& l) { l.lost(11, 7); }, Phase::handshaking},
        {"the stale rig answers", Phase::stale, [](auto& l) { l.answered(); }, Phase::restoring},
        {"drivers dropped unasked", Phase::ready, [](auto& l) { l.rehandshake(11, 7); }, Phase::handshaking},
        {"drivers dropped, emulation", Phase::emulation, [](auto& l) { l.rehandshake(11, 7); }, Phase::emulation},
        {"time-out", Phase::handshaking, [](auto& l) { l.fallBack(15); }, Phase::fallback},
        {"time-out of the stale rig", Phase::stale, [](auto& l) { l.fallBack(11); }, Phase::fallback},
        {"the emulation chosen in fallback", Phase::fallback,
         [](auto& l) { l.select(RigConnectionTarget::mock(), 11, 0); }, Phase::emulation},
        {"a scale change reopens", Phase::ready, [](auto& l) { l.reopen(11, 0); }, Phase::opening},
        {"a scale change on the emulation", Phase::emulation, [](auto& l) { l.reopen(11, 0); }, Phase::emulation},
        {"settled twice", Phase::ready, [](auto& l) { l.settled(); }, Phase::ready},
    };
    for (const Case& c : cases) {
        RigLinkLifecycle l = inPhase(c.from);
        c.event(l);
        EXPECT_EQ(l.phase(), c.to) << c.name;
    }
}

TEST(RigLinkLifecycleTest, WhatEachPhaseLetsThrough)
{
    struct Case {
        Phase phase;
        bool realRig, pending, decided;
    };
    const Case cases[] = {
        {Phase::emulation, false, false, true},  {Phase::opening, true, true, false},
        {Phase::handshaking, true, true, false}, {Phase::restoring, true, false, false},
        {Phase::ready, true, false, true},       {Phase::stale, true, true, false},
        {Phase::fallback, false, false, true},
    };
    for (const Case& c : cases) {
        const RigLinkLifecycle l = inPhase(c.phase);
        ASSERT_EQ(l.phase(), c.phase);
        EXPECT_EQ(l.realRig(), c.realRig) << int(c.phase);
        EXPECT_EQ(l.handshakePending(), c.pending) << int(c.phase);
        EXPECT_EQ(l.handshakeOK(), !c.pending) << int(c.phase);
        EXPECT_EQ(l.restoreDecided(), c.decided) << int(c.phase);
    }
}

TEST(RigLinkLifecycleTest, HandshakesRunOutAtTheirDeadlinesAndPingEveryQuarterSecond)
{
    // Selected at 10: the board's boot and the time-out give it until 15, moved on by the open.
    RigLinkLifecycle l;
    l.select(kRig, 10, 3);
    EXPECT_EQ(l.handshakeStatusCount(), 3);
    EXPECT_DOUBLE_EQ(l.handshakeDeadline(), 15);
    EXPECT_FALSE(l.pingDue(10.2));
    EXPECT_TRUE(l.pingDue(10.25));
    EXPECT_FALSE(l.pingDue(10.4));
    EXPECT_TRUE(l.pingDue(10.5));
    l.portOpened(11);
    EXPECT_DOUBLE_EQ(l.handshakeDeadline(), 16);
    EXPECT_FALSE(l.timedOut(15.9));
    EXPECT_TRUE(l.timedOut(16));

    // A port that cannot open ends the handshake at once.
    RigLinkLifecycle failed;
    failed.select(kRig, 10, 0);
    failed.portFailed(10.5);
    EXPECT_TRUE(failed.timedOut(10.5));

    // A rig gone quiet gets half a second.
    RigLinkLifecycle stale = inPhase(Phase::ready);
    stale.lost(20, 40);
    EXPECT_DOUBLE_EQ(stale.handshakeDeadline(), 20.5);
    EXPECT_EQ(stale.handshakeStatusCount(), 40);
    EXPECT_FALSE(stale.timedOut(20.49));
    EXPECT_TRUE(stale.timedOut(20.5));
}

TEST(RigLinkLifecycleTest, AFailureStreakRetriesWhileThePortIsPresentAndTellsOnce)
{
    RigLinkLifecycle l = inPhase(Phase::handshaking);
    l.fallBack(15);
    ASSERT_EQ(l.lostTarget(), kRig);
    EXPECT_TRUE(l.firstFallbackOfStreak());
    EXPECT_FALSE(l.firstFallbackOfStreak());

    // Every 5 s a slot; with the device node absent it is spent without an attempt.
    EXPECT_FALSE(l.retrySlotDue(19.9));
    ASSERT_TRUE(l.retrySlotDue(20));
    EXPECT_FALSE(l.retry(false, 20, 0));
    EXPECT_EQ(l.phase(), Phase::fallback);
    EXPECT_FALSE(l.retrySlotDue(24.9));
    ASSERT_TRUE(l.retrySlotDue(25));
    EXPECT_TRUE(l.retry(true, 25, 0));
    EXPECT_EQ(l.phase(), Phase::opening);
    EXPECT_TRUE(l.firstRetryOfStreak());

    // The retry times out too: the streak goes on, its messages are not repeated.
    l.fallBack(30);
    EXPECT_FALSE(l.firstFallbackOfStreak());
    l.retryNow();
    ASSERT_TRUE(l.retrySlotDue(30));
    EXPECT_TRUE(l.retry(true, 30, 0));
    EXPECT_FALSE(l.firstRetryOfStreak());

    // An answer ends the streak: the next failure is told again.
    l.portOpened(30);
    l.answered();
    EXPECT_FALSE(l.lostTarget());
    l.settled();
    l.lost(40, 0);
    l.fallBack(40.5);
    EXPECT_TRUE(l.firstFallbackOfStreak());

    // Choosing a rig forgets the streak.
    l.select(kRig, 41, 0);
    EXPECT_FALSE(l.lostTarget());
    EXPECT_FALSE(l.reconnectPolicy().isArmed);
}

}  // namespace
}  // namespace varn
