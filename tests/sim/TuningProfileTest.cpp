/*
 * Pins tuning profiles down to literal values: the four built-in ones, the JSON text that encode
 * writes and decode reads, and the rules for names and file names. Decoding works as a gate: text
 * that is not a complete, correctly typed profile gives nothing, while finite numbers outside
 * their range are pulled to the nearest limit. The tests share no state.
 */
#include "core/sim/TuningProfile.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

namespace varn {
namespace {

TEST(TuningProfile, BuiltInValues)
{
    const auto& b = TuningProfile::builtIns();
    ASSERT_EQ(b.size(), 4u);
    const char* names[] = {"Default", "Cinematic", "News", "Locked-down"};
    // Rows are filled by position, so the order here must match the columns of the table; two
    // swapped doubles would still compile. In the Cinematic row, 0.1 is deadbandEnter, 0.07
    // deadbandExit and 9 vMax.
    struct Row {
        double deadbandEnter, deadbandExit, vMax, kP, kD, exponent, minTracking, filterTau, aMax;
        bool nudge;
        double nudgeDuration, nudgeFraction, latency, noise, sway;
    };
    const Row rows[] = {
        {0.06, 0.04, 24, 1, 0.3, 1.5, 0.12, 0.1, 40, true, 0.8, 0.12, 80, 0.012, 0.6},
        {0.1, 0.07, 9, 0.9, 0.45, 2, 0.12, 0.18, 22, true, 1.2, 0.08, 90, 0.012, 0.9},
        {0.04, 0.025, 22, 1.2, 0.3, 1.2, 0.35, 0.07, 60, true, 0.6, 0.14, 60, 0.012, 0.5},
        {0.03, 0.02, 6, 0.8, 0.6, 2.2, 0.1, 0.2, 18, false, 0.8, 0.1, 70, 0.01, 0.4},
    };
    for (size_t i = 0; i < 4; ++i) {
        const TuningProfile& p = b[i];
        const Row& r = rows[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(p.name, names[i]);
        EXPECT_TRUE(p.isBuiltIn);
        ControlParams expected;  // the shared fields are the pan defaults
        expected.deadbandEnter = r.deadbandEnter;
        expected.deadbandExit = r.deadbandExit;
        expected.vMax = r.vMax;
        expected.kP = r.kP;
        expected.kD = r.kD;
        expected.responseExponent = r.exponent;
        expected.minTrackingFraction = r.minTracking;
        expected.filterTau = r.filterTau;
        expected.aMax = r.aMax;
        expected.nudgeEnabled = r.nudge;
        expected.nudgeDurationSec = r.nudgeDuration;
        expected.nudgeFraction = r.nudgeFraction;
        EXPECT_EQ(p.params, expected);
        EXPECT_EQ(p.latencyMs, r.latency);
        EXPECT_EQ(p.detectionNoiseSigma, r.noise);
        EXPECT_EQ(p.swayAmplitudeDeg, r.sway);
    }
    EXPECT_EQ(TuningProfile::defaultProfile(), b.front());
    EXPECT_EQ(TuningProfile::defaultProfile().params, ControlParams::defaults());
    EXPECT_STREQ(KelvoCore::banner, "KelvoCore 0.1.0-phase1");
}

TEST(TuningProfile, FileFormatRoundTrip)
{
    TuningProfile p{" Fast/pan:tilt ", false, TuningProfile::builtIns()[2].params, 55.5, 0.02, 1.25};
    p.params.panTrim = 0.2;
    const std::optional<std::string> text = p.encode();
    ASSERT_TRUE(text.has_value());
    const auto j = nlohmann::json::parse(*text);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // nlohmann's default object type keeps keys sorted, so this checks which keys exist and says
    // nothing about the order in which they were written.
    EXPECT_EQ(keys, (std::vector<std::string>{"detectionNoiseSigma", "isBuiltIn", "latencyMs", "name", "params",
                                              "swayAmplitudeDeg"}));
    EXPECT_EQ(j["params"].size(), 24u);
    EXPECT_NE(text->find("\n  \"isBuiltIn\": false"), std::string::npos);  // pretty-printed
    EXPECT_EQ(TuningProfile::decode(*text), p);

    // Missing parameters take the pan defaults; out-of-range ones are clamped.
    auto partial = TuningProfile::decode(
        R"({"name":"x","isBuiltIn":false,"params":{"vMax":12,"leadRoomMax":0.9},"latencyMs":1,
            "detectionNoiseSigma":0,"swayAmplitudeDeg":0,"extra":true})");
    ASSERT_TRUE(partial.has_value());
    ControlParams expected;
    expected.vMax = 12;
    expected.leadRoomMax = 0.45;
    EXPECT_EQ(partial->params, expected);

    // Not profiles: a missing key, a wrongly typed value, not an object.
    const char* broken[] = {
        R"({"name":"x","isBuiltIn":false,"params":{},"latencyMs":1,"detectionNoiseSigma":0})",
        R"({"name":"x","isBuiltIn":0,"params":{},"latencyMs":1,"detectionNoiseSigma":0,"swayAmplitudeDeg":0})",
        R"({"name":"x","isBuiltIn":false,"params":[],"latencyMs":1,"detectionNoiseSigma":0,"swayAmplitudeDeg":0})",
        R"({"name":"x","isBuiltIn":false,"params":{"kP":"1"},"latencyMs":1,"detectionNoiseSigma":0,"swayAmplitudeDeg":0})",
        R"([1,2])",
        "not json",
    };
    for (const char* text : broken) EXPECT_FALSE(TuningProfile::decode(text).has_value()) << text;

    // A value that is not finite cannot be written.
    TuningProfile bad = p;
    // JSON cannot express infinity or NaN, and nlohmann would write null in their place, so encode
    // has to return nothing instead. One top-level field and one inside params are tried, each on
    // a fresh copy of p.
    bad.latencyMs = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(bad.encode().has_value());
    bad = p;
    bad.params.kD = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(bad.encode().has_value());
}

TEST(TuningProfile, HandEditedExtremesAreBroughtWithinTheSimulatorsRanges)
{
    // Takes numbers as text so that a case can hold 1e999, which no double argument could carry.
    // An empty params string yields an empty object, which is valid.
    auto withValues = [](const std::string& params, const std::string& latency, const std::string& noise,
                         const std::string& sway) {
        return R"({"name":"x","isBuiltIn":false,"params":{)" + params + R"(},"latencyMs":)" + latency +
               R"(,"detectionNoiseSigma":)" + noise + R"(,"swayAmplitudeDeg":)" + sway + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        double vMax, latencyMs, noise, sway;
    };
    // 1e308 is still a finite double, so it is clamped rather than rejected: vMax stops at 60 and
    // latencyMs at 200. In the negative row vMax stops at 1, not 0, while the other three checked
    // values stop at 0.
    const Case cases[] = {
        {"+1e308", withValues(R"("vMax":1e308,"aMax":1e308,"kP":1e308)", "1e308", "1e308", "1e308"), 60, 200, 0.05, 3},
        {"-1e308", withValues(R"("vMax":-1e308,"aMax":-1e308,"kP":-1e308)", "-1e308", "-1e308", "-1e308"), 1, 0, 0,
         0},
        {"in range", withValues(R"("vMax":12)", "55", "0.02", "1.5"), 12, 55, 0.02, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = TuningProfile::decode(c.text);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->params.vMax, c.vMax);
        EXPECT_EQ(p->latencyMs, c.latencyMs);
        EXPECT_EQ(p->detectionNoiseSigma, c.noise);
        EXPECT_EQ(p->swayAmplitudeDeg, c.sway);
        TuningProfile again = *p;
        EXPECT_TRUE(again.clampToRanges());  // already within every range
    }
    for (const TuningProfile& builtIn : TuningProfile::builtIns()) {
        TuningProfile copy = builtIn;
        EXPECT_TRUE(copy.clampToRanges()) << builtIn.name;
    }

    // A number no double holds is not a profile, with the reason.
    std::string error;
    // The largest double is about 1.8e308, so 1e999 overflows while parsing and never reaches the
    // clamping that handled 1e308.
    EXPECT_FALSE(TuningProfile::decode(withValues("", "80", "0.01", "1e999"), &error).has_value());
    EXPECT_NE(error, "");
}

TEST(TuningProfile, NameRule)
{
    // Outer whitespace is dropped, slash and colon become a dash, and a name with nothing left
    // becomes untitled. Different names can share a file, as a/b and a:b do. Dots stay, but the
    // suffix turns .. into an ordinary file name.
    const std::pair<std::string, std::string> files[] = {
        {" Fast/pan:tilt ", "Fast-pan-tilt.json"},
        {"", "untitled.json"},
        {" \t\n ", "untitled.json"},
        {"a/b", "a-b.json"},
        {"a:b", "a-b.json"},
        {"..", "...json"},
        {"Évening", "Évening.json"},
    };
    for (const auto& [name, file] : files) EXPECT_EQ(TuningProfileNames::fileName(name), file) << name;

    EXPECT_FALSE(TuningProfileNames::refusal("Evening").has_value());
    EXPECT_FALSE(TuningProfileNames::refusal(std::string(TuningProfile::maxNameBytes, 'x')).has_value());
    EXPECT_TRUE(TuningProfileNames::refusal(std::string(TuningProfile::maxNameBytes + 1, 'x')).has_value());
    EXPECT_TRUE(TuningProfileNames::refusal("a\nb").has_value());
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and
    // only the first letter would be tested.
    EXPECT_TRUE(TuningProfileNames::refusal(std::string("a\0b", 3)).has_value());
    EXPECT_TRUE(TuningProfileNames::refusal("a\x7f").has_value());

    EXPECT_TRUE(TuningProfileNames::isBuiltInName("NEWS"));
    EXPECT_TRUE(TuningProfileNames::isBuiltInName("locked-down"));
    EXPECT_FALSE(TuningProfileNames::isBuiltInName("News2"));

    std::vector<TuningProfile> list;
    for (const char* name : {"beta", "news", "Alpha", "gamma", "alpha"}) {
        TuningProfile p;
        p.name = name;
        list.push_back(p);
    }
    TuningProfileNames::sortByName(list);
    std::vector<std::string> names;
    // news is dropped because it matches a built-in name when case is ignored. Alpha stands before
    // alpha both in the input and in byte order, so this does not show which of the two breaks the
    // tie.
    for (const auto& p : TuningProfileNames::userList(list)) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "gamma"}));
}

}  // namespace
}  // namespace varn
