/*
 * Covers the map from MIDI controls to actions: its JSON form, edits to bindings, dispatch of
 * messages and learning. A message passes through dispatch, which finds the bindings whose source
 * matches and yields a trigger or a jog for each; jogs go through the decoder kept inside the
 * binding, so dispatch changes the map. bind replaces bindings from an incoming message and leaves
 * the map alone if it can't. Encoding and decoding must carry all of this state, and one bad
 * binding rejects the whole text.
 */
#include "core/midi/MidiMap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

using K = MidiAction::Kind;
using M = MidiMessage;

// An exact text, so a change in key order, number format or omitted members fails here. An unset
// channel and an unset lastAbsolute are left out, while a slot is written under the key _0.
const char* kExample =
    R"({"bindings":[{"action":{"panRigJog":{}},"source":{"cc":{"number":16}},"jog":{"mode":"auto","autoResolved":"auto"},"jogStep":0.03125},)"
    R"({"action":{"storeSlot":{"_0":0}},"source":{"note":{"number":36}},"jog":{"mode":"auto","autoResolved":"auto"},"jogStep":0.02}]})";

TEST(MidiMapJson, RoundTripsAndWritesTheStoredForm)
{
    MidiMap empty;
    EXPECT_EQ(empty.encode(), R"({"bindings":[]})");
    EXPECT_EQ(MidiMap::decode(*empty.encode()), empty);

    // No steps are given, so the defaults apply: 0.03125 for the rig jog and 0.02 for the slot.
    MidiMap map;
    map.bindings.emplace_back(K::panRigJog, MidiSourceID::cc(16), JogMode::automatic);
    map.bindings.emplace_back(MidiAction::storeSlot(0), MidiSourceID::note(36), JogMode::automatic);
    EXPECT_EQ(map.encode(), kExample);
    EXPECT_EQ(MidiMap::decode(kExample), map);

    // Every field survives: channels (including 0), learned decoder state, odd steps.
    MidiMap full;
    // Channel 0 is a real channel and must not be confused with no channel; the negative slot must
    // survive as well.
    full.bindings.emplace_back(MidiAction::recallSlot(-1), MidiSourceID::note(60, 0), JogMode::absolute, 5.0);
    full.bindings.emplace_back(K::tiltTrimJog, MidiSourceID::cc(1, 15), JogMode::relativeBinOffset, 0.0125);
    full.bindings.emplace_back(K::panTrimJog, MidiSourceID::cc(2), JogMode::automatic);
    // Learned decoder state is saved, so an encoder that automatic mode has already recognised
    // needn't be recognised again after a restart.
    full.bindings.back().jog.lastAbsolute = 64;
    full.bindings.back().jog.autoResolved = JogMode::relativeTwosComplement;
    // Walks the kinds by number and gives each slot 3, which matters only to kinds that carry a
    // slot. Each gets its own controller number, 20 + i.
    for (int i = 0; i < MidiAction::kindCount; ++i)
        full.bindings.emplace_back(MidiAction(K(i), 3), MidiSourceID::cc(uint8_t(20 + i)), JogMode::absolute);
    const auto text = full.encode();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("note":{"channel":0,"number":60})"), std::string::npos);
    EXPECT_NE(text->find(R"({"mode":"auto","lastAbsolute":64,"autoResolved":"relativeTwosComplement"})"),
              std::string::npos);
    EXPECT_EQ(MidiMap::decode(*text), full);
}

TEST(MidiMapJson, ReadsWhatTheFormatAllows)
{
    auto read = [](const std::string& binding) {
        return MidiMap::decode(R"({"bindings":[)" + binding + "]}");
    };
    // Closes the binding object, so each test below only supplies the start with its action. The
    // step is written as the integer 1 and must still read as a number.
    const std::string rest = R"("source":{"cc":{"number":1}},"jog":{"mode":"auto","autoResolved":"auto"},"jogStep":1})";

    // comment is not a known kind, so it is ignored and eStop remains the single action.
    auto unknownMember = read(R"({"action":{"eStop":{},"comment":1},)" + rest);
    ASSERT_TRUE(unknownMember);
    EXPECT_EQ(unknownMember->bindings[0].action, MidiAction(K::eStop));
    EXPECT_EQ(unknownMember->bindings[0].jogStep, 1.0);

    auto negativeSlot = read(R"({"action":{"recallSlot":{"_0":-1}},)" + rest);
    ASSERT_TRUE(negativeSlot);
    EXPECT_EQ(negativeSlot->bindings[0].action, MidiAction::recallSlot(-1));

    // Members come in a different order, extra ones appear at three levels, and null stands for an
    // absent optional value.
    auto nulls = MidiMap::decode(
        R"({"extra":true,"bindings":[{"jogStep":0.5,"jog":{"autoResolved":"absolute","lastAbsolute":null,"mode":"absolute"},)"
        R"("source":{"note":{"channel":null,"number":5}},"action":{"trackToggle":{"ignored":[1]}}}]})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->bindings[0].jog.lastAbsolute);
    EXPECT_FALSE(nulls->bindings[0].source.channel);
    EXPECT_EQ(nulls->bindings[0].source, MidiSourceID::note(5));
}

TEST(MidiMapJson, RejectsTheWholeMapOnAnyFault)
{
    const std::string action = R"("action":{"eStop":{}})";
    const std::string source = R"("source":{"cc":{"number":1}})";
    const std::string jog = R"("jog":{"mode":"auto","autoResolved":"auto"})";
    const std::string step = R"("jogStep":0.02)";
    // Builds one binding from ready-made members, so a case can leave one out or swap one while
    // the rest stays valid. Once the text is longer than the opening brace, a comma goes before
    // the next part.
    auto binding = [](std::initializer_list<std::string> parts) {
        std::string out = "{";
        for (const auto& p : parts) out += (out.size() > 1 ? "," : "") + p;
        return out + "}";
    };
    const std::string good = binding({action, source, jog, step});
    struct Case {
        const char* name;
        std::string text;
        // Null means any message will do, as long as there is one.
        const char* error = nullptr;
    };
    // The missing-action case puts a good binding first, so a decoder that kept what it had read
    // so far would fail. An action or source must have exactly one known key: two known keys and
    // none at all give the same message. 256 is one more than an 8-bit number holds.
    const std::vector<Case> cases = {
        {"not json", "{bindings", nullptr},
        {"no bindings", "{}", nullptr},
        {"bindings not a list", R"({"bindings":{}})", nullptr},
        {"missing action", "{\"bindings\":[" + good + "," + binding({source, jog, step}) + "]}", nullptr},
        {"missing jogStep", "{\"bindings\":[" + binding({action, source, jog}) + "]}", nullptr},
        {"two actions",
         "{\"bindings\":[" + binding({R"("action":{"panRigJog":{},"eStop":{}})", source, jog, step}) + "]}",
         "Invalid number of keys found, expected one."},
        {"no known action", "{\"bindings\":[" + binding({R"("action":{"dance":{}})", source, jog, step}) + "]}",
         "Invalid number of keys found, expected one."},
        {"two sources",
         "{\"bindings\":[" + binding({action, R"("source":{"cc":{"number":1},"note":{"number":1}})", jog, step}) +
             "]}",
         "Invalid number of keys found, expected one."},
        {"action payload not an object", "{\"bindings\":[" + binding({R"("action":{"eStop":1})", source, jog, step}) + "]}",
         nullptr},
        {"slot without _0", "{\"bindings\":[" + binding({R"("action":{"storeSlot":{}})", source, jog, step}) + "]}",
         nullptr},
        {"fractional slot",
         "{\"bindings\":[" + binding({R"("action":{"storeSlot":{"_0":1.5}})", source, jog, step}) + "]}", nullptr},
        {"number out of range",
         "{\"bindings\":[" + binding({action, R"("source":{"cc":{"number":256}})", jog, step}) + "]}", nullptr},
        {"negative channel",
         "{\"bindings\":[" + binding({action, R"("source":{"cc":{"channel":-1,"number":1}})", jog, step}) + "]}",
         nullptr},
        {"missing number", "{\"bindings\":[" + binding({action, R"("source":{"note":{}})", jog, step}) + "]}", nullptr},
        {"unknown mode",
         "{\"bindings\":[" + binding({action, source, R"("jog":{"mode":"spin","autoResolved":"auto"})", step}) + "]}",
         nullptr},
        {"missing autoResolved", "{\"bindings\":[" + binding({action, source, R"("jog":{"mode":"auto"})", step}) + "]}",
         nullptr},
        {"jogStep as text", "{\"bindings\":[" + binding({action, source, jog, R"("jogStep":"0.1")"}) + "]}", nullptr},
    };
    // The unchanged binding has to decode, or the cases below could fail for a reason other than
    // their fault.
    ASSERT_TRUE(MidiMap::decode("{\"bindings\":[" + good + "]}"));
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(MidiMap::decode(c.text, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

TEST(MidiMapJson, NonFiniteStepIsNotEncoded)
{
    MidiMap map;
    map.bindings.emplace_back(K::panTrimJog, MidiSourceID::cc(1), JogMode::automatic,
                              std::numeric_limits<double>::infinity());
    // JSON has no notation for infinity, so encoding gives no text at all instead of one that
    // can't be read back.
    EXPECT_FALSE(map.encode());
}

TEST(MidiMap, SetJogStepClampsRigJogsOnly)
{
    MidiMap map;
    map.bindings.emplace_back(K::panRigJog, MidiSourceID::cc(1), JogMode::automatic);
    map.bindings.emplace_back(K::tiltRigJog, MidiSourceID::cc(2), JogMode::automatic);
    map.bindings.emplace_back(K::panTrimJog, MidiSourceID::cc(3), JogMode::automatic);
    map.bindings.emplace_back(K::eStop, MidiSourceID::note(4), JogMode::automatic);
    // A second eStop binding shows which one setJogStep changes and whether unbind stops at the
    // first.
    map.bindings.emplace_back(K::eStop, MidiSourceID::note(5), JogMode::automatic);

    struct Case {
        double step;
        MidiAction action;
        bool stored;
        double expected;
    };
    // Rig jogs are held between 0.005 and 1, while other actions take any finite step, even a
    // negative one. An unbound action and a non-finite step are refused. The cases share one map,
    // so a refused step must leave the value from an earlier case: 0.2 for panRigJog, -3 for
    // panTrimJog.
    const std::vector<Case> cases = {
        {5.0, K::panRigJog, true, 1.0},
        {0.0001, K::tiltRigJog, true, 0.005},
        {0.2, K::panRigJog, true, 0.2},
        {5.0, K::panTrimJog, true, 5.0},
        {-3.0, K::panTrimJog, true, -3.0},
        {0.3, K::eStop, true, 0.3},
        {0.3, K::trackToggle, false, 0},
        {std::nan(""), K::panRigJog, false, 0},
        {std::numeric_limits<double>::infinity(), K::panTrimJog, false, 0},
    };
    for (const auto& c : cases) {
        // Reads 0 if the action is unbound, so the pointer isn't followed when there is no
        // binding.
        const double before = map.binding(c.action) ? map.binding(c.action)->jogStep : 0;
        EXPECT_EQ(map.setJogStep(c.step, c.action), c.stored) << c.step;
        if (c.stored) {
            EXPECT_EQ(map.binding(c.action)->jogStep, c.expected) << c.step;
        } else if (map.binding(c.action)) {
            EXPECT_EQ(map.binding(c.action)->jogStep, before);
        }
    }
    // Only the first eStop binding changed; unbind removes both and keeps the order.
    EXPECT_EQ(map.bindings[3].jogStep, 0.3);
    EXPECT_EQ(map.bindings[4].jogStep, 0.02);
    map.unbind(K::eStop);
    ASSERT_EQ(map.bindings.size(), 3u);
    EXPECT_FALSE(map.hasBinding(K::eStop));
    EXPECT_EQ(map.bindings[2].action, MidiAction(K::panTrimJog));
    // Unbinding an action without a binding does nothing.
    map.unbind(K::trackToggle);
    EXPECT_EQ(map.bindings.size(), 3u);
}

TEST(MidiMap, DefaultStepsAndActionIdentity)
{
    EXPECT_EQ(MidiMap::defaultJogStep(K::panRigJog), 0.03125);
    EXPECT_EQ(MidiMap::defaultJogStep(K::tiltRigJog), 0.03125);
    EXPECT_EQ(MidiMap::defaultJogStep(K::panTrimJog), 0.02);
    EXPECT_EQ(MidiMap::defaultJogStep(MidiAction::recallSlot(2)), 0.02);
    EXPECT_EQ(MidiBinding(K::tiltRigJog, MidiSourceID::cc(1), JogMode::absolute).jogStep, 0.03125);

    EXPECT_NE(MidiAction::storeSlot(1), MidiAction::storeSlot(2));
    EXPECT_NE(MidiAction::storeSlot(1), MidiAction::recallSlot(1));
    // A slot given to a kind that has none is ignored in comparisons, so both are the same action.
    EXPECT_EQ(MidiAction(K::eStop, 7), MidiAction(K::eStop));
    EXPECT_EQ(MidiAction::storeSlot(0).printed(), "storeSlot(0)");
    EXPECT_EQ(MidiAction(K::panRigJog).printed(), "panRigJog");
    // The slot goes into the hash, so these two can be told apart in a hashed container.
    EXPECT_NE(std::hash<MidiAction>()(MidiAction::storeSlot(1)), std::hash<MidiAction>()(MidiAction::storeSlot(2)));
    // No channel matches any channel, while 0 matches only channel 0, so they are different
    // sources.
    EXPECT_NE(MidiSourceID::cc(1), MidiSourceID::cc(1, 0));
}

TEST(MidiDispatch, JogBindingsDecodeControlChanges)
{
    MidiMap map;
    map.bindings.emplace_back(K::panRigJog, MidiSourceID::cc(16), JogMode::relativeTwosComplement);
    // A jog action bound to a note, to show that jogs are driven by control changes alone.
    map.bindings.emplace_back(K::panTrimJog, MidiSourceID::note(40), JogMode::relativeTwosComplement);

    // 127 is -1 detent in two's complement, times the default step 0.03125. The message comes on
    // channel 3 and still matches, because the binding names no channel.
    EXPECT_EQ(map.dispatch(M::controlChange(3, 16, 127)),
              std::vector<MidiDispatch>{MidiDispatch::jog(K::panRigJog, -0.03125, -1)});
    EXPECT_EQ(map.dispatch(M::controlChange(3, 16, 3)),
              std::vector<MidiDispatch>{MidiDispatch::jog(K::panRigJog, 0.09375, 3)});
    // 64 decodes to no movement, and a jog of 0 detents is not dispatched.
    EXPECT_TRUE(map.dispatch(M::controlChange(3, 16, 64)).empty());
    EXPECT_TRUE(map.dispatch(M::controlChange(3, 17, 1)).empty());
    EXPECT_TRUE(map.dispatch(M::noteOn(0, 40, 100)).empty());  // a bound note does not jog
    EXPECT_TRUE(MidiMap().dispatch(M::controlChange(0, 16, 1)).empty());
}

TEST(MidiDispatch, DecoderStateLivesInTheMap)
{
    MidiMap map;
    map.bindings.emplace_back(K::tiltRigJog, MidiSourceID::cc(7), JogMode::automatic);
    // With nothing to compare against, the first value yields 0 detents and so no dispatch, but it
    // is remembered for the next.
    EXPECT_TRUE(map.dispatch(M::controlChange(0, 7, 10)).empty());  // first absolute value
    // 13 - 10 gives 3 detents.
    EXPECT_EQ(map.dispatch(M::controlChange(0, 7, 13)),
              std::vector<MidiDispatch>{MidiDispatch::jog(K::tiltRigJog, 0.03125 * 3, 3)});
    EXPECT_EQ(map.bindings[0].jog.lastAbsolute, 13);
}

TEST(MidiDispatch, TriggerThresholds)
{
    MidiMap map;
    map.bindings.emplace_back(K::eStop, MidiSourceID::note(36), JogMode::automatic);
    map.bindings.emplace_back(K::trackToggle, MidiSourceID::cc(20), JogMode::automatic);
    // Limited to channel 4, unlike the other two, so the last two cases differ only in the
    // channel.
    map.bindings.emplace_back(MidiAction::recallSlot(2), MidiSourceID::cc(21, 4), JogMode::automatic);

    const auto eStop = std::vector<MidiDispatch>{MidiDispatch::trigger(K::eStop)};
    const auto track = std::vector<MidiDispatch>{MidiDispatch::trigger(K::trackToggle)};
    struct Case {
        MidiMessage message;
        std::vector<MidiDispatch> expected;
    };
    // A note-on fires at any velocity tested, down to 1, and a control change fires from 64
    // upwards. Note-off and pressure on the same note don't fire. The two note-ons follow each
    // other without a release between them, so no pressed state is needed to fire again.
    const std::vector<Case> cases = {
        {M::noteOn(0, 36, 100), eStop},
        {M::noteOn(11, 36, 1), eStop},
        {M::noteOff(0, 36, 64), {}},
        {M::polyAftertouch(0, 36, 100), {}},
        {M::controlChange(0, 20, 127), track},
        {M::controlChange(0, 20, 0), {}},
        {M::controlChange(0, 20, 63), {}},
        {M::controlChange(0, 20, 64), track},
        {M::controlChange(4, 21, 127), {MidiDispatch::trigger(MidiAction::recallSlot(2))}},
        {M::controlChange(5, 21, 127), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(map.dispatch(c.message), c.expected) << c.message.monitorText();
}

TEST(MidiDispatch, EveryMatchingBindingFires)
{
    MidiMap map;
    map.bindings.emplace_back(K::eStop, MidiSourceID::cc(5, 2), JogMode::automatic);
    map.bindings.emplace_back(K::trackToggle, MidiSourceID::cc(5), JogMode::automatic);
    // Both bindings accept channel 2, and the results come in the order of the bindings, not with
    // the more specific one first.
    EXPECT_EQ(map.dispatch(M::controlChange(2, 5, 100)),
              (std::vector<MidiDispatch>{MidiDispatch::trigger(K::eStop), MidiDispatch::trigger(K::trackToggle)}));
    EXPECT_EQ(map.dispatch(M::controlChange(1, 5, 100)),
              std::vector<MidiDispatch>{MidiDispatch::trigger(K::trackToggle)});
}

TEST(MidiLearn, BindReplacesTheActionAndTheSource)
{
    MidiMap map;
    map.bindings.emplace_back(K::eStop, MidiSourceID::note(1), JogMode::automatic);
    map.bindings.emplace_back(K::tiltRigJog, MidiSourceID::cc(16), JogMode::automatic);
    map.bindings.emplace_back(K::trackToggle, MidiSourceID::cc(16, 3), JogMode::automatic);
    map.bindings.emplace_back(K::panRigJog, MidiSourceID::cc(17), JogMode::absolute, 0.1);
    map.bindings.back().jog.lastAbsolute = 5;
    map.bindings.emplace_back(K::recenterTrim, MidiSourceID::note(2), JogMode::automatic);

    // Two bindings go: the old one of panRigJog and that of tiltRigJog, which already used
    // controller 16 without a channel. The new one is appended, so 5 - 2 + 1 = 4 remain and the
    // others keep their order.
    ASSERT_TRUE(map.bind(K::panRigJog, M::controlChange(9, 16, 65), JogMode::automatic));
    ASSERT_EQ(map.bindings.size(), 4u);
    EXPECT_EQ(map.bindings[0].action, MidiAction(K::eStop));
    EXPECT_EQ(map.bindings[1].action, MidiAction(K::trackToggle));  // bound to one channel: not the same source
    EXPECT_EQ(map.bindings[2].action, MidiAction(K::recenterTrim));
    // Used only up to the next bind, which may move or remove the vector's elements.
    const MidiBinding& learned = map.bindings[3];
    EXPECT_EQ(learned.action, MidiAction(K::panRigJog));
    EXPECT_EQ(learned.source, MidiSourceID::cc(16));
    EXPECT_EQ(learned.jogStep, 0.1);  // the operator's sensitivity is kept
    // The decoder starts fresh: the old lastAbsolute of 5 is gone, and the 65 in the learning
    // message was not decoded, as it would have settled automatic mode on two's complement.
    EXPECT_EQ(learned.jog, JogDecoder(JogMode::automatic));

    // A given step wins; without any, the action's default applies.
    ASSERT_TRUE(map.bind(K::tiltRigJog, M::controlChange(0, 30, 1), JogMode::absolute, 0.5));
    EXPECT_EQ(map.binding(K::tiltRigJog)->jogStep, 0.5);
    ASSERT_TRUE(map.bind(K::tiltTrimJog, M::controlChange(0, 31, 1), JogMode::automatic));
    EXPECT_EQ(map.binding(K::tiltTrimJog)->jogStep, 0.02);

    // Channel kept when asked; a released key (note-off) binds its note.
    ASSERT_TRUE(map.bind(MidiAction::storeSlot(1), M::noteOff(4, 50, 0), JogMode::automatic, std::nullopt, false));
    EXPECT_EQ(map.binding(MidiAction::storeSlot(1))->source, MidiSourceID::note(50, 4));
}

TEST(MidiLearn, MessagesWithoutAControlDoNotBind)
{
    MidiMap map;
    map.bindings.emplace_back(K::eStop, MidiSourceID::note(1), JogMode::automatic);
    // Kept for comparison: a refused bind must fail before it removes the action's existing
    // binding, or learning from the wrong message would leave eStop unbound.
    const MidiMap before = map;
    // Pressure on a single key does carry a note number, but it is still not accepted as a
    // control.
    for (const auto& m : {M::programChange(0, 1), M::pitchBend(0, 100), M::systemRealTime(0xF8),
                          M::channelAftertouch(0, 9), M::polyAftertouch(0, 1, 9)}) {
        EXPECT_FALSE(map.bind(K::eStop, m, JogMode::automatic)) << m.monitorText();
        EXPECT_EQ(map, before);
    }
    EXPECT_TRUE(map.bind(K::eStop, M::noteOn(0, 36, 90), JogMode::automatic));
    // The new note takes the place of the old one, so the action doesn't end up with two controls.
    EXPECT_EQ(map.bindings.size(), 1u);
    EXPECT_EQ(map.bindings[0].source, MidiSourceID::note(36));
}

}  // namespace
}  // namespace varn
