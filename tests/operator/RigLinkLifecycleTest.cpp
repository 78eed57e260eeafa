// The link lifecycle on its own: what each event does in each phase, with the time-outs,
// pings and retries of the failure streak.
#include "Varn/operator/RigLinkLifecycle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace varn {
namespace {

using LinkPhase = RigLinkLifecycle::Phase;
const RigConnectionTarget kRig = RigConnectionTarget::serial("/dev/ttyACM0");

// A lifecycle brought to `phase` the way the engine brings it there, at engine time 10.
RigLinkLifecycle inPhase(LinkPhase phase)
{
    RigLinkLifecycle l;
    if (phase == LinkPhase::emulation) return l;
    l.select(kRig, 10, 0);
    if (phase == LinkPhase::opening) return l;
    l.portOpened(10);
    if (phase == LinkPhase::handshaking) return l;
    if (phase == LinkPhase::fallback) {
        l.fallBack(10);
        return l;
    }
    l.answered();
    if (phase == LinkPhase::restoring) return l;
    l.settled();
    if (phase == LinkPhase::stale) l.lost(10, 7);
    return l;
}

TEST(RigLinkLifecycleTest, EventsMoveThePhaseAsDrawn)
{
    struct Case {
        const char* name;
        LinkPhase from;
        std::function<void(RigLinkLifecycle&)> event;
        LinkPhase to;
    };
    const Case cases[] = {
        {"a serial rig selected", LinkPhase::emulation, [](auto& l) { l.select(kRig, 10, 0); }, LinkPhase::opening},
        {"its port opened", LinkPhase::opening, [](auto& l) { l.portOpened(11); }, LinkPhase::handshaking},
        {"a status answers", LinkPhase::handshaking, [](auto& l) { l.answered(); }, LinkPhase::restoring},
        {"the position settled", LinkPhase::restoring, [](auto& l) { l.settled(); }, LinkPhase::ready},
        {"the rig goes quiet", LinkPhase::ready, [](auto& l) { l.lost(11, 7); }, LinkPhase::stale},
        {"quiet while restoring", LinkPhase::restoring, [](auto& l) { l.lost(11, 7); }, LinkPhase::stale},
        {"quiet before it ever answered", LinkPhase::handshaking, [](auto& l) { l.lost(11, 7); }, LinkPhase::handshaking},
        {"the stale rig answers", LinkPhase::stale, [](auto& l) { l.answered(); }, LinkPhase::restoring},
        {"drivers dropped unasked", LinkPhase::ready, [](auto& l) { l.rehandshake(11, 7); }, LinkPhase::handshaking},
        {"drivers dropped, emulation", LinkPhase::emulation, [](auto& l) { l.rehandshake(11, 7); }, LinkPhase::emulation},
        {"time-out", LinkPhase::handshaking, [](auto& l) { l.fallBack(15); }, LinkPhase::fallback},
        {"time-out of the stale rig", LinkPhase::stale, [](auto& l) { l.fallBack(11); }, LinkPhase::fallback},
        {"the emulation chosen in fallback", LinkPhase::fallback,
         [](auto& l) { l.select(RigConnectionTarget::mock(), 11, 0); }, LinkPhase::emulation},
        {"a scale change reopens", LinkPhase::ready, [](auto& l) { l.reopen(11, 0); }, LinkPhase::opening},
        {"a scale change on the emulation", LinkPhase::emulation, [](auto& l) { l.reopen(11, 0); }, LinkPhase::emulation},
        {"settled twice", LinkPhase::ready, [](auto& l) { l.settled(); }, LinkPhase::ready},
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
        LinkPhase phase;
        bool realRig, pending, decided;
    };
    const Case cases[] = {
        {LinkPhase::emulation, false, false, true},  {LinkPhase::opening, true, true, false},
        {LinkPhase::handshaking, true, true, false}, {LinkPhase::restoring, true, false, false},
        {LinkPhase::ready, true, false, true},       {LinkPhase::stale, true, true, false},
        {LinkPhase::fallback, false, false, true},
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
    RigLinkLifecycle stale = inPhase(LinkPhase::ready);
    stale.lost(20, 40);
    EXPECT_DOUBLE_EQ(stale.handshakeDeadline(), 20.5);
    EXPECT_EQ(stale.handshakeStatusCount(), 40);
    EXPECT_FALSE(stale.timedOut(20.49));
    EXPECT_TRUE(stale.timedOut(20.5));
}

TEST(RigLinkLifecycleTest, AFailureStreakRetriesWhileThePortIsPresentAndTellsOnce)
{
    RigLinkLifecycle l = inPhase(LinkPhase::handshaking);
    l.fallBack(15);
    ASSERT_EQ(l.lostTarget(), kRig);
    EXPECT_TRUE(l.firstFallbackOfStreak());
    EXPECT_FALSE(l.firstFallbackOfStreak());

    // Every 5 s a slot; with the device node absent it is spent without an attempt.
    EXPECT_FALSE(l.retrySlotDue(19.9));
    ASSERT_TRUE(l.retrySlotDue(20));
    EXPECT_FALSE(l.retry(false, 20, 0));
    EXPECT_EQ(l.phase(), LinkPhase::fallback);
    EXPECT_FALSE(l.retrySlotDue(24.9));
    ASSERT_TRUE(l.retrySlotDue(25));
    EXPECT_TRUE(l.retry(true, 25, 0));
    EXPECT_EQ(l.phase(), LinkPhase::opening);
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
