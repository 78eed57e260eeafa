/*
 * Checks the decision table that says whether a command may go to the rig and, if not, which
 * reason the operator is shown. A test fills in a set of facts, asks for the verdict on one kind
 * of command and compares the hold returned. Facts are first tried one at a time against the kinds
 * of command, then in combination to fix which reason wins. Separate tests cover how protocol
 * lines map to those kinds and that each hold has a text.
 */
#include "core/rig/RigGate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace varn {
namespace {

using K = RigCommandKind;
using H = RigHold;

// A real rig that answered, whose position is settled and whose drivers are on: nothing held.
RigFacts clear()
{
    // The defaults hold nothing, so a case has to set just the facts it is about. Marking the rig
    // as real matters: without it a lost link, an unfinished handshake or an undecided restore
    // holds nothing.
    RigFacts f;
    f.realRig = true;
    return f;
}

// The cases fill this by position, so the order of the fields is the order of the columns in the
// table below. Swapping two would still compile, as they share one type.
struct Verdicts {
    H velocity, enable, setPosition, home, clearStop, close;
};

// The case name and the command go into the message, since one failing line here serves the whole
// table.
void expectVerdicts(const RigFacts& facts, const Verdicts& v, const std::string& name)
{
    EXPECT_EQ(RigGate::decide(facts, K::velocity), v.velocity) << name << ": V";
    EXPECT_EQ(RigGate::decide(facts, K::enable), v.enable) << name << ": EN 1";
    EXPECT_EQ(RigGate::decide(facts, K::setPosition), v.setPosition) << name << ": Z";
    EXPECT_EQ(RigGate::decide(facts, K::home), v.home) << name << ": H";
    EXPECT_EQ(RigGate::decide(facts, K::clear), v.clearStop) << name << ": C";
    EXPECT_EQ(RigGate::decide(facts, K::close), v.close) << name << ": close";
}

TEST(RigGateTest, EachFactAloneHoldsWhatItMust)
{
    struct Case {
        const char* name;
        std::function<void(RigFacts&)> fact;
        Verdicts verdicts;
    };
    // Short name for "not held", so that the held columns stand out in the table.
    const H n = H::none;
    // Columns are velocity, enable, set-position, home, clear and close. The lock-out row, for
    // example, holds velocity, enable and home, but lets set-position, clear and close through.
    // The last column is not held in any row: the rig can be let go whatever its state.
    const Case cases[] = {
        {"nothing", [](RigFacts&) {}, {n, n, n, n, n, n}},
        {"another client holds the rig", [](RigFacts& f) { f.owner = false; },
         {H::notOwner, H::notOwner, H::notOwner, H::notOwner, H::notOwner, n}},
        {"stop latched", [](RigFacts& f) { f.stopLatched = true; },
         {H::stopLatched, H::stopLatched, H::stopLatched, H::stopLatched, H::stopLatched, n}},
        // Cleared, not resumed: the rig's own stop may come off and be re-zeroed, nothing powered.
        {"locked out", [](RigFacts& f) { f.lockedOut = true; }, {H::lockedOut, H::lockedOut, n, H::lockedOut, n, n}},
        {"link lost", [](RigFacts& f) { f.linkLost = true; }, {H::linkLost, H::linkLost, H::linkLost, H::linkLost, n, n}},
        {"handshaking", [](RigFacts& f) { f.handshakeDone = false; },
         {H::handshaking, H::handshaking, H::handshaking, H::handshaking, n, n}},
        // The re-zero and the restore are what send the set-position.
        {"re-zero hold", [](RigFacts& f) { f.rezeroHold = true; }, {H::rezeroHold, H::rezeroHold, n, H::rezeroHold, n, n}},
        {"restore not confirmed", [](RigFacts& f) { f.restoreDecided = false; },
         {H::restoreConfirming, H::restoreConfirming, n, H::restoreConfirming, n, n}},
        {"restore prompt open",
         [](RigFacts& f) {
             // The restore is still undecided in this case too; waiting for the operator changes
             // the reason shown, not which commands are held.
             f.restoreDecided = false;
             f.restoreAwaitsOperator = true;
         },
         {H::restorePrompt, H::restorePrompt, n, H::restorePrompt, n, n}},
        // Parked drivers wake on activity: motion is what wakes them.
        {"parked", [](RigFacts& f) { f.parked = true; }, {n, H::parked, n, H::parked, n, n}},
        {"drivers off", [](RigFacts& f) { f.rigPowered = false; }, {H::driversOff, n, n, n, n, n}},
    };
    for (const Case& c : cases) {
        // Fresh facts for each case, so nothing set by one row leaks into the next.
        RigFacts facts = clear();
        c.fact(facts);
        expectVerdicts(facts, c.verdicts, c.name);
    }
}

TEST(RigGateTest, TheBuiltInEmulationIsHeldOnlyByWhatTheOperatorAsked)
{
    // Its link never fails and it is never restored; the stop, the re-zero and parking hold it.
    struct Case {
        const char* name;
        std::function<void(RigFacts&)> fact;
        H velocity;
    };
    const Case cases[] = {
        {"link lost", [](RigFacts& f) { f.linkLost = true; }, H::none},
        {"handshaking", [](RigFacts& f) { f.handshakeDone = false; }, H::none},
        {"restore not decided", [](RigFacts& f) { f.restoreDecided = false; }, H::none},
        {"stop latched", [](RigFacts& f) { f.stopLatched = true; }, H::stopLatched},
        {"re-zero hold", [](RigFacts& f) { f.rezeroHold = true; }, H::rezeroHold},
    };
    for (const Case& c : cases) {
        // Left at the defaults, without realRig, which is what makes these facts describe the
        // emulation. Starting from clear() would turn the first three expectations into holds.
        RigFacts facts;
        c.fact(facts);
        EXPECT_EQ(RigGate::decide(facts, K::velocity), c.velocity) << c.name;
        // One expected value serves both commands because none of these facts treats velocity and
        // enable differently.
        EXPECT_EQ(RigGate::decide(facts, K::enable), c.velocity) << c.name;
    }
}

TEST(RigGateTest, SeveralFactsGiveTheOneTheOperatorMustDealWithFirst)
{
    struct Case {
        const char* name;
        std::function<void(RigFacts&)> facts;
        K kind;
        H expected;
    };
    // Most rows pit neighbours in the order of precedence against each other, so together they
    // chain: owner, stop, lock-out, lost link, handshake, re-zero hold, restore, parking. A new
    // hold needs a row against the one before it and the one after it.
    const Case cases[] = {
        {"owner before the stop",
         [](RigFacts& f) {
             f.owner = false;
             f.stopLatched = true;
         },
         K::velocity, H::notOwner},
        {"the stop before the lock-out and a lost link",
         [](RigFacts& f) {
             f.stopLatched = true;
             f.lockedOut = true;
             f.linkLost = true;
         },
         K::enable, H::stopLatched},
        {"the lock-out before a lost link",
         [](RigFacts& f) {
             f.lockedOut = true;
             f.linkLost = true;
             f.handshakeDone = false;
         },
         K::velocity, H::lockedOut},
        {"a lost link before its re-handshake",
         [](RigFacts& f) {
             f.linkLost = true;
             f.handshakeDone = false;
         },
         K::enable, H::linkLost},
        {"the handshake before the re-zero hold",
         [](RigFacts& f) {
             f.handshakeDone = false;
             f.rezeroHold = true;
         },
         K::velocity, H::handshaking},
        {"the re-zero hold before the restore",
         [](RigFacts& f) {
             f.rezeroHold = true;
             f.restoreDecided = false;
         },
         K::enable, H::rezeroHold},
        {"the restore before parking",
         [](RigFacts& f) {
             f.restoreDecided = false;
             f.parked = true;
         },
         K::enable, H::restoreConfirming},
        {"parking before drivers off",
         [](RigFacts& f) {
             f.parked = true;
             f.rigPowered = false;
         },
         K::home, H::parked},
        {"a lost link holds the set-position although the lock-out does not",
         [](RigFacts& f) {
             // Precedence counts only among facts that hold the command in question. The lock-out
             // ranks above a lost link but does not hold a set-position, so the lost link is the
             // reason given.
             f.lockedOut = true;
             f.linkLost = true;
         },
         K::setPosition, H::linkLost},
        {"the clear waits only for the stop",
         [](RigFacts& f) {
             // None of these three holds a clear on its own, and together they must not either.
             f.lockedOut = true;
             f.linkLost = true;
             f.parked = true;
         },
         K::clear, H::none},
        {"a close is never held",
         [](RigFacts& f) {
             // Even the two highest-ranking holds do not apply to a close.
             f.owner = false;
             f.stopLatched = true;
             f.linkLost = true;
         },
         K::close, H::none},
    };
    for (const Case& c : cases) {
        RigFacts facts = clear();
        c.facts(facts);
        EXPECT_EQ(RigGate::decide(facts, c.kind), c.expected) << c.name;
    }
}

TEST(RigGateTest, LinesAreGatedByWhatTheyCanDo)
{
    // An empty kind means the line is not gated at all and goes out whatever the facts are.
    struct Case {
        HostCommand command;
        std::optional<K> kind;
    };
    // The arguments matter as much as the command. A velocity is gated as motion when either axis
    // is non-zero, so (0, -1) counts, while (0, 0) is a stop and passes freely. In the same way EN
    // 1 is gated and EN 0 is not: lines that take motion or power away must not be held back.
    const Case cases[] = {
        {HostCommand::velocity(1, 0, 7), K::velocity},
        {HostCommand::velocity(0, -1, 8), K::velocity},
        {HostCommand::velocity(0, 0, 9), std::nullopt},
        {HostCommand::enable(true), K::enable},
        {HostCommand::enable(false), std::nullopt},
        {HostCommand::setPosition(0, 0), K::setPosition},
        {HostCommand::home(), K::home},
        {HostCommand::clearEStop(), K::clear},
        {HostCommand::eStop(), std::nullopt},
        {HostCommand::ping(), std::nullopt},
    };
    // The kind is printed as a number to tell which row failed, as the rows carry no name.
    for (const Case& c : cases) EXPECT_EQ(RigGate::kindOf(c.command), c.kind) << int(c.command.kind());
}

TEST(RigGateTest, EveryHoldHasAReasonToShow)
{
    // Walks the enumerators as consecutive integers, so a new hold is covered only if it is
    // declared between notOwner and driversOff.
    for (int h = int(H::notOwner); h <= int(H::driversOff); ++h) {
        EXPECT_FALSE(std::string(RigGate::text(H(h))).empty()) << h;
    }
    // No hold means nothing to show, so the text is empty rather than a word such as "none".
    EXPECT_EQ(std::string(RigGate::text(H::none)), "");
}

}  // namespace
}  // namespace varn
