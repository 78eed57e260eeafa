/*
 * Checks how a person's look is remembered as normalised embeddings and compared with new ones. An
 * accepted update feeds both a gallery of limited size, which drops its oldest entry, and a slowly
 * moving anchor; similarity then answers with the best match among them. The acceptance rules work
 * on plain maps from a candidate's number to its similarity, so they are tested without any
 * embedding. The numbers rest on the visionEngine settings, which the JSON test at the end spells
 * out.
 */
#include "core/perception/ReIDTemplate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varn;

namespace {

// The confidence sits exactly on the minimum of 0.6, so each update accepted with it also shows
// that the minimum itself is enough.
const ReIDTemplate::UpdateContext good{true, 0.6, 0.05};

ReIDTemplateConfig withCapacity(int capacity)
{
    auto c = ReIDTemplateConfig::visionEngine();
    c.galleryCapacity = capacity;
    return c;
}

}  // namespace

TEST(ReIDTemplate, FreshTemplateLearnsFirstEmbedding)
{
    ReIDTemplate t(ReIDTemplateConfig::visionEngine());
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.similarity({1, 0, 0}), 0);
    // The length of {3, 4, 0} is 5, so it is stored as {0.6, 0.8, 0}. This first update also fixes
    // the dimension that later embeddings must have.
    ASSERT_TRUE(t.update({3, 4, 0}, good));
    EXPECT_FALSE(t.isEmpty());
    EXPECT_EQ(t.galleryCount(), 1);
    EXPECT_EQ(t.dimension(), 3);
    ASSERT_TRUE(t.anchor());
    EXPECT_FLOAT_EQ((*t.anchor())[0], 0.6f);
    EXPECT_NEAR(t.similarity({6, 8, 0}), 1.0, 1e-6);  // equal up to scale
    EXPECT_EQ(t.similarity({1, 0}), 0);                // other length
    EXPECT_EQ(t.similarity({0, 0, 0}), 0);             // cannot be normalised
}

TEST(ReIDTemplate, UpdateRefusals)
{
    struct Case {
        const char* name;
        std::vector<float> embedding;
        ReIDTemplate::UpdateContext context;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case breaks one rule and keeps the others, so a failure points at that rule. The
    // overlap limit is exclusive: exactly 0.1 is already refused.
    const Case cases[] = {
        {"confidence 0.59", {1, 0, 0}, {true, 0.59, 0.0}},
        {"overlap exactly 0.1", {1, 0, 0}, {true, 0.9, 0.1}},
        {"not tracking", {1, 0, 0}, {false, 0.9, 0.0}},
        {"empty", {}, good},
        {"all zero", {0, 0, 0}, good},
        {"non-finite", {1, nan, 0}, good},
        {"other length", {1, 0}, good},
    };
    for (const auto& c : cases) {
        ReIDTemplate t(ReIDTemplateConfig::visionEngine());
        ASSERT_TRUE(t.update({0, 1, 0}, good));
        // The copy is compared as a whole afterwards, since a refused update must leave no trace
        // in the gallery or the anchor.
        const ReIDTemplate before = t;
        EXPECT_FALSE(t.update(c.embedding, c.context)) << c.name;
        EXPECT_EQ(t, before) << c.name;
    }
}

TEST(ReIDTemplate, GalleryRollsOverAndAnchorMovesSlowly)
{
    ReIDTemplate t(withCapacity(5));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(t.update({float(i + 1), 1, 0}, good));
    ASSERT_EQ(t.galleryCount(), 5);
    // The six embeddings run from {1, 1, 0} to {6, 1, 0}. With room for five the front is now {2,
    // 1, 0}, divided by its length sqrt(5).
    EXPECT_NEAR(t.gallery().front()[0], 2 / std::sqrt(5.0), 1e-6);  // the first embedding went

    // A capacity of 0 still keeps one embedding, so the second update replaces the first in the
    // gallery while the anchor remembers both.
    ReIDTemplate one(withCapacity(0));
    one.update({1, 0, 0}, good);
    one.update({0, 1, 0}, good);
    ASSERT_EQ(one.galleryCount(), 1);
    EXPECT_EQ(one.gallery()[0], (std::vector<float>{0, 1, 0}));
    // Anchor: 0.1 * new + 0.9 * old, normalised.
    const auto& a = *one.anchor();
    // The blend {0.9, 0.1, 0} has length sqrt(0.81 + 0.01), which gives about 0.994 and 0.110.
    EXPECT_NEAR(a[0], 0.9 / std::sqrt(0.82), 1e-6);
    EXPECT_NEAR(a[1], 0.1 / std::sqrt(0.82), 1e-6);
    // The best view counts: a probe along the old embedding matches the anchor better.
    EXPECT_NEAR(one.similarity({1, 0, 0}), 0.9 / std::sqrt(0.82), 1e-6);
}

TEST(ReIDTemplate, ConfidentMatchNeedsThresholdAndMargin)
{
    using M = std::map<int, double>;
    EXPECT_TRUE(ReIDTemplate::accepts(M{{0, 0.8}, {1, 0.65}}, 0, 0.5, 0.1));
    EXPECT_FALSE(ReIDTemplate::accepts(M{{0, 0.8}, {1, 0.75}}, 0, 0.5, 0.1));
    // A candidate without rivals needs only the threshold; there is no lead to measure. A
    // candidate missing from the map is refused whatever the others score.
    EXPECT_TRUE(ReIDTemplate::accepts(M{{0, 0.55}}, 0, 0.5, 0.1));
    EXPECT_FALSE(ReIDTemplate::accepts(M{{0, 0.45}}, 0, 0.5, 0.1));
    EXPECT_FALSE(ReIDTemplate::accepts(M{{0, 0.8}, {1, 0.65}}, 2, 0.5, 0.1));
    EXPECT_FALSE(ReIDTemplate::accepts(M{}, 0, 0.5, 0.1));
    ReIDTemplate t(ReIDTemplateConfig::visionEngine());
    EXPECT_TRUE(t.accepts(M{{0, 0.8}, {1, 0.65}}, 0));
}

TEST(ReIDTemplate, ConfidentMatchesNeedSomebodyToLead)
{
    using M = std::map<int, double>;
    struct Case {
        M similarities;
        M expected;
    };
    // Every candidate keeps its entry, and those not confidently matched drop to 0. Unlike
    // accepts, a lone candidate gets 0 here even at 0.9.
    const Case cases[] = {
        {M{{0, 0.8}, {1, 0.65}}, M{{0, 0.8}, {1, 0.0}}},  // leads by the margin
        {M{{0, 0.8}, {1, 0.75}}, M{{0, 0.0}, {1, 0.0}}},  // two alike: nobody
        {M{{0, 0.9}}, M{{0, 0.0}}},                       // compared alone: no lead over anybody
        {M{{0, 0.45}, {1, 0.2}}, M{{0, 0.0}, {1, 0.0}}},  // leads, below the threshold
        {M{}, M{}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReIDTemplate::confidentMatches(c.similarities, 0.5, 0.1), c.expected);
}

TEST(ReIDTemplateConfig, JsonRequiresEveryKey)
{
    const auto c = ReIDTemplateConfig::visionEngine();
    // The text is compared exactly, so key order matters too. It is not alphabetical, as a plain
    // nlohmann::json would write it, so toJson has to keep the order of insertion.
    EXPECT_EQ(c.toJson().dump(),
              R"({"galleryCapacity":5,"anchorAlpha":0.1,"acceptThreshold":0.5,"acceptMargin":0.1,"updateMinConfidence":0.6,"updateMaxOverlap":0.1})");
    EXPECT_EQ(ReIDTemplateConfig::fromJson(nlohmann::json::parse(c.toJson().dump())), c);
    auto j = nlohmann::json::parse(c.toJson().dump());
    j.erase("acceptMargin");
    EXPECT_FALSE(ReIDTemplateConfig::fromJson(j));
    j = nlohmann::json::parse(c.toJson().dump());
    // A number given as text is refused, not converted, just as a missing key is not filled in
    // with a default.
    j["galleryCapacity"] = "5";
    EXPECT_FALSE(ReIDTemplateConfig::fromJson(j));
}
