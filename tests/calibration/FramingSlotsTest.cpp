/*
 * Exercises a short row of slots, each empty or holding a camera framing with an optional label.
 * The tests cover the limits on slot count and stored values, adding and removing, index checks
 * and the JSON form, and end with the gate that decides whether a hold is allowed. Unusable input
 * is refused by a return value or leaves the slots as they were, so the state is checked after a
 * refusal too.
 */
#include "core/calibration/FramingSlots.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

TEST(FramingSlotsTest, ConstructionClampsTheCount)
{
    // The count is brought into 1 to 8, so there is at least one slot after construction.
    for (auto [in, out] : {std::pair{0, 1}, {-2, 1}, {12, 8}, {4, 4}}) {
        FramingSlots slots(in);
        EXPECT_EQ(slots.count(), out);
        EXPECT_TRUE(slots.occupiedIndices().empty());
    }
}

TEST(FramingSlotsTest, StoreClampsAndKeepsTheLabel)
{
    FramingSlots slots(4);
    EXPECT_TRUE(slots.store(400, 0.9, -35, -1, 2));
    // Both trims are limited to 0.4 in size and the tilt to 20 degrees, but the heading is neither
    // clamped nor wrapped: 400 stays 400.
    EXPECT_EQ(*slots.memoryAt(2), FramingMemory(400, 0.4, -20, -0.4));
    EXPECT_EQ(slots.memoryAt(2)->headingDeg, 400);

    slots.setLabel(std::string("  Wide\n"), 2);
    EXPECT_EQ(slots.labelAt(2), "Wide");
    // Storing again replaces the framing and keeps the label. Clearing the slot drops the label as
    // well, so the store after it starts without one.
    slots.store(10, 0, 0, 0, 2);
    EXPECT_EQ(slots.labelAt(2), "Wide");
    slots.clearSlot(2);
    slots.store(10, 0, 0, 0, 2);
    EXPECT_FALSE(slots.labelAt(2));

    // Nothing remains of this text after trimming, and an empty label counts as none.
    slots.setLabel(std::string("   "), 2);
    EXPECT_FALSE(slots.labelAt(2));
    slots.setLabel(std::string("Close"), 2);
    slots.setLabel(std::nullopt, 2);
    EXPECT_FALSE(slots.labelAt(2));
    // A label needs a framing to belong to: on an empty slot the call has no effect and does not
    // occupy it.
    slots.setLabel(std::string("Empty"), 0);
    EXPECT_FALSE(slots.isOccupied(0));
    EXPECT_EQ(slots.occupiedIndices(), std::vector{2});
}

TEST(FramingSlotsTest, NonFiniteFramingIsRefused)
{
    FramingSlots slots(2);
    // A single NaN or infinity refuses the whole framing; clamping is not used to rescue it.
    for (auto values : {std::array{kNaN, 0.0, 0.0, 0.0}, {0.0, kNaN, 0.0, 0.0},
                        {std::numeric_limits<double>::infinity(), 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, kNaN}}) {
        EXPECT_FALSE(slots.store(values[0], values[1], values[2], values[3], 0));
        EXPECT_FALSE(slots.isOccupied(0));
    }
    // The constructor itself lets a NaN through unchanged.
    EXPECT_TRUE(std::isnan(FramingMemory(0, kNaN, 0, 0).panTrim));
}

TEST(FramingSlotsTest, AddAndRemove)
{
    FramingSlots eight(8);
    EXPECT_FALSE(eight.canAddSlot());
    EXPECT_FALSE(eight.addSlot());
    EXPECT_EQ(eight.count(), 8);

    FramingSlots one(1);
    EXPECT_FALSE(one.canRemoveSlot());
    EXPECT_FALSE(one.removeSlot(0));

    FramingSlots four(4);
    four.store(1, 0, 0, 0, 1);
    four.store(2, 0, 0, 0, 2);
    four.store(3, 0, 0, 0, 3);
    // Later slots move down by one, so the framings with headings 2 and 3 are now at indices 1 and
    // 2.
    EXPECT_TRUE(four.removeSlot(1));
    EXPECT_EQ(four.count(), 3);
    EXPECT_EQ(four.memoryAt(1)->headingDeg, 2);
    EXPECT_EQ(four.memoryAt(2)->headingDeg, 3);
    // The new slot goes to the end and is empty, although index 3 held a framing before the
    // removal.
    EXPECT_TRUE(four.addSlot());
    EXPECT_FALSE(four.isOccupied(3));
}

TEST(FramingSlotsTest, InvalidIndicesAreHarmless)
{
    FramingSlots slots(3);
    slots.store(5, 0.1, 2, 0, 0);
    // Comparing with this copy also checks clearSlot and setLabel, whose calls report nothing
    // here.
    const FramingSlots before = slots;
    // The nearest invalid index on either side of the valid 0 to 2.
    for (int index : {-1, 3}) {
        EXPECT_FALSE(slots.isValidIndex(index));
        EXPECT_FALSE(slots.isOccupied(index));
        EXPECT_FALSE(slots.memoryAt(index));
        EXPECT_FALSE(slots.labelAt(index));
        EXPECT_FALSE(slots.store(1, 0, 0, 0, index));
        slots.clearSlot(index);
        slots.setLabel(std::string("x"), index);
        EXPECT_FALSE(slots.removeSlot(index));
        EXPECT_EQ(slots, before);
    }
}

TEST(FramingSlotsTest, JsonShapeAndRoundTrip)
{
    FramingSlots slots(2);
    slots.store(12.5, 0.1, 3, 0, 0);
    // An empty slot is written as null so that the others keep their positions, and the label key
    // is left out when there is no label.
    const nlohmann::json expected = nlohmann::json::parse(
        R"({"slots":[{"headingDeg":12.5,"panTrim":0.1,"tiltDeg":3.0,"tiltTrim":0.0},null]})");
    EXPECT_EQ(slots.toJson(), expected);
    EXPECT_EQ(FramingSlots::fromJson(expected), slots);

    slots.setLabel(std::string("Host"), 0);
    EXPECT_EQ(slots.toJson()["slots"][0]["label"], "Host");
    EXPECT_EQ(FramingSlots::fromJson(slots.toJson()), slots);
}

TEST(FramingSlotsTest, JsonDecoding)
{
    auto partial = FramingSlots::fromJson(nlohmann::json::parse(R"({"slots":[{"headingDeg":1,"panTrim":0.7}]})"));
    ASSERT_TRUE(partial);
    // Heading and pan trim suffice. The missing tilt and tilt trim become 0, and 0.7 is clamped to
    // 0.4 as it would be in a store.
    EXPECT_EQ(*partial->memoryAt(0), FramingMemory(1, 0.4, 0, 0));

    auto empty = FramingSlots::fromJson(nlohmann::json::parse(R"({"slots":[]})"));
    ASSERT_TRUE(empty);
    // Decoding keeps an empty list at zero slots, whereas the constructor would raise a count of 0
    // to 1.
    EXPECT_EQ(empty->count(), 0);
    EXPECT_TRUE(empty->canAddSlot());
    EXPECT_FALSE(empty->canRemoveSlot());

    // More than eight stored slots: only the first eight are read.
    nlohmann::json many = {{"slots", nlohmann::json::array()}};
    for (int i = 0; i < 11; ++i) many["slots"].push_back({{"headingDeg", i}, {"panTrim", 0}});
    auto capped = FramingSlots::fromJson(many);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->count(), 8);
    EXPECT_EQ(capped->memoryAt(7)->headingDeg, 7);

    // JSON text cannot express NaN, so this case is built as a value instead of being parsed.
    nlohmann::json nonFinite = {{"slots", {{{"headingDeg", kNaN}, {"panTrim", 0}}}}};
    // One malformed slot fails the whole decode; it is not replaced by an empty slot.
    const nlohmann::json bad[] = {
        nlohmann::json::parse(R"({"slots":[{"headingDeg":1}]})"),
        nlohmann::json::parse(R"({"slots":[{"headingDeg":1,"panTrim":"0"}]})"),
        nlohmann::json::parse(R"({"slots":[{"headingDeg":1,"panTrim":0,"label":3}]})"),
        nlohmann::json::parse(R"({"slots":[1]})"),
        nlohmann::json::parse(R"({"slots":{}})"),
        nlohmann::json::parse(R"({})"),
        nonFinite,
    };
    for (const auto& j : bad) EXPECT_FALSE(FramingSlots::fromJson(j)) << j.dump();
}

TEST(FramingHoldGateTest, Rule)
{
    using FramingHoldGate::allowsHold;
    // With 0.2 as the first argument the hold is refused even when the others are 0. With none, a
    // second and third argument of opposite sign refuse it at -0.5 but not at 0.02. NaN in first
    // place does not block.
    EXPECT_FALSE(allowsHold(0.2, 1, 1));
    EXPECT_FALSE(allowsHold(0.2, 0, 0));
    EXPECT_TRUE(allowsHold(std::nullopt, -1, 0.02));
    EXPECT_FALSE(allowsHold(std::nullopt, 1, -0.5));
    EXPECT_TRUE(allowsHold(std::nullopt, -1, -0.5));
    EXPECT_TRUE(allowsHold(0.05, 0, 0.5));
    EXPECT_TRUE(allowsHold(kNaN, 1, 0.5));
}

}  // namespace
}  // namespace varn
