/*
 * Runs short sequences of acts on a fresh EmergencyStopLatch and compares the state they leave and
 * what the last act returned. Three flags make up the state: engaged, locked out and awaiting a
 * resume. The way back from an operator's stop is clear first, then resume.
 */
#include "core/rig/EmergencyStopLatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace varn {
namespace {

using Origin = EmergencyStopLatch::Origin;

// The latch after a sequence of the operator's, the MIDI control's and the simulator's acts, and
// what the last act returned where it returns something. A resume lifts only a cleared stop.
TEST(EmergencyStopLatchTest, EachActChangesOnlyWhatItIsFor)
{
    using Act = std::function<bool(EmergencyStopLatch&)>;
    // Acts whose result is not looked at return true here, so that all fit one signature. Only
    // resume and clearFromSimulator pass on an answer of their own.
    const Act engage = [](EmergencyStopLatch& l) { l.engage(); return true; };
    const Act simulatorStop = [](EmergencyStopLatch& l) { l.engage(Origin::simulatorStop); return true; };
    const Act clear = [](EmergencyStopLatch& l) { l.clear(); return true; };
    const Act resume = [](EmergencyStopLatch& l) { return l.resume(); };
    const Act lockOut = [](EmergencyStopLatch& l) { l.lockOut(); return true; };
    const Act simulatorClear = [](EmergencyStopLatch& l) { return l.clearFromSimulator(); };
    struct Case {
        std::string name;
        std::vector<Act> acts;
        EmergencyStopLatch::State state;
        bool lastReturned;
    };
    const EmergencyStopLatch::State free{};
    const EmergencyStopLatch::State latched{.engaged = true, .lockedOut = true};
    // Clearing ends the stop itself but keeps the lock-out until the resume.
    const EmergencyStopLatch::State cleared{.lockedOut = true, .awaitingResume = true};
    // A stop engaged after a clear cancels the awaited resume, so resume returns false and the
    // stop holds. In the last row the operator's stop came first: the simulator's clear returns
    // false, and the latch still waits for a resume.
    const std::vector<Case> cases = {
        {"engage", {engage}, latched, true},
        {"engage, clear", {engage, clear}, cleared, true},
        {"engage, clear, resume", {engage, clear, resume}, free, true},
        {"resume while latched does nothing", {engage, resume}, latched, false},
        {"a stop engaged after the clear outlives the resume", {engage, clear, engage, resume}, latched, false},
        {"clear while normal asks for a resume, drivers kept", {clear}, {.awaitingResume = true}, true},
        {"clear while normal, resume", {clear, resume}, free, true},
        {"lock-out, resume", {lockOut, resume}, free, true},
        {"the simulator clears its own stop", {simulatorStop, simulatorClear}, free, true},
        {"the simulator's clear leaves the operator's stop to the operator",
         {engage, simulatorStop, simulatorClear},
         cleared,
         false},
    };
    for (const Case& c : cases) {
        EmergencyStopLatch latch;
        bool returned = false;
        // Each act overwrites the result, so only the last one is compared.
        for (const Act& act : c.acts) returned = act(latch);
        EXPECT_EQ(latch.state(), c.state) << c.name;
        EXPECT_EQ(returned, c.lastReturned) << c.name;
    }
}

}  // namespace
}  // namespace varn
