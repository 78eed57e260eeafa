/*
 * Checks the JSON form of a flight snapshot: the rounding before storage, the exact encoded text,
 * which input the decoder accepts, and how non-finite numbers and broken UTF-8 are handled. Shared
 * builders make one small snapshot whose encoding is fixed as golden text. The other cases start
 * from that snapshot or from the parsed golden text and change it step by step. Rounding belongs
 * to compacted() and to the serial sample's constructor; encoding and decoding pass finite numbers
 * through as they are.
 */
#include "VarnDiagnosticsCore/FlightSnapshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace varn {
namespace {

using nlohmann::json;

// Leaves the median pixel age and the vision delay unset, so the encoded sample has fourteen keys:
// the thirteen fixed ones and "pap".
FlightControlSample sampleA()
{
    FlightControlSample s;
    s.t = 1.5;
    s.locked = true;
    s.errorX = 0.25;
    s.panVelDegPerSec = 10;
    s.tiltVelDegPerSec = -2.5;
    s.rigPanDeg = 179.5;
    s.rigTiltDeg = -3;
    s.subjectSpeedDegPerSec = 1.25;
    s.panLeadOffset = 0.1;
    s.confidence = 0.9;
    s.vMax = 60;
    s.movingLagDeg = 0.5;
    s.pixelAgeP95Ms = 0.0;  // zero is a value, not an absence
    return s;
}

// The rate is given as 49.995 on purpose: the constructor rounds it, so the golden text shows 50.
SerialLinkSample serialA()
{
    return SerialLinkSample(3, 49.995, 7, "enabled", 5, true, false, false, true, "rig", false, true, false, false);
}

FlightSnapshot snapshotA()
{
    FlightSnapshot s;
    s.capturedAt = 1700000000.1239;
    s.sessionStart = 1699999000;
    s.appVersion = "1.0 (7)";
    s.flushReason = "periodic";
    s.samples = {sampleA()};
    // The message combines a slash, a multi-byte dash, quotes and a line break, which the encoder
    // has to treat in different ways.
    s.events = {{2, "info", "Path /Users/x/a \xE2\x80\x94 \"q\"\n"}};
    s.serial = {serialA()};
    return s;
}

// Fixes the format byte for byte: sorted keys, no spaces, slashes escaped, the dash left as raw
// UTF-8 and whole numbers without a fraction. The dash stands in an ordinary literal because a raw
// string would not interpret its hex escapes.
constexpr const char* kGoldenA =
    R"j({"appVersion":"1.0 (7)","capturedAt":1700000000.1239,)j"
    R"j("events":[{"c":"info","m":"Path \/Users\/x\/a )j"
    "\xE2\x80\x94"
    R"j( \"q\"\n","t":2}],"flushReason":"periodic",)j"
    R"j("samples":[{"cf":0.9,"ex":0.25,"lk":true,"lo":0.1,"ml":0.5,"pap":0,"pv":10,"rp":179.5,"rt":-3,"ss":1.25,"t":1.5,"tk":false,"tv":-2.5,"vm":60}],)j"
    R"j("schemaVersion":1,)j"
    R"j("serial":[{"bk":"rig","cn":true,"en":true,"es":false,"fl":5,"hs":true,"hz":50,"mk":false,"sl":false,"sq":7,"st":"enabled","t":3,"tf":false,"wd":false}],)j"
    R"j("sessionStart":1699999000})j";

TEST(FlightSnapshotTest, CompactedRoundsHalvesAwayFromZero)
{
    FlightControlSample s;
    // Times keep three decimals, the other plain numbers four, and latencies become whole
    // milliseconds. The value -2.5 tells the rounding modes apart: away from zero gives -3, half
    // to even would give -2. A latency that is absent stays absent.
    s.t = 1000.12345;
    s.errorX = 0.123456;
    s.confidence = -0.00005;
    s.vMax = 2.00005;
    s.pixelAgeMedianMs = 33.5;
    s.visionDelayEstMs = -2.5;
    const auto c = s.compacted();
    EXPECT_DOUBLE_EQ(c.t, 1000.123);
    EXPECT_DOUBLE_EQ(c.errorX, 0.1235);
    EXPECT_DOUBLE_EQ(c.confidence, -0.0001);
    EXPECT_DOUBLE_EQ(c.vMax, 2.0001);
    EXPECT_EQ(c.pixelAgeMedianMs, 34.0);
    EXPECT_FALSE(c.pixelAgeP95Ms.has_value());
    EXPECT_EQ(c.visionDelayEstMs, -3.0);
}

TEST(FlightSnapshotTest, SerialSampleRoundsRateAndComparesStatus)
{
    EXPECT_DOUBLE_EQ(serialA().statusRateHz, 50.0);
    // The rate is kept to two decimals; 49.994 lies just below the half that takes 49.995 up to
    // 50.
    EXPECT_DOUBLE_EQ(SerialLinkSample(0, 49.994, 0, "", 0, false, false, false, false, "", false, false, false, false)
                         .statusRateHz,
                     49.99);

    // Time, rate and sequence number move along on a healthy link, so they are left out of the
    // comparison. If they counted, hardly two samples would be equal and the recorder could not
    // thin them.
    SerialLinkSample other = serialA();
    other.t = 99;
    other.statusRateHz = 3;
    other.lastSeq = 1234;
    EXPECT_TRUE(other.sameStatus(serialA()));
    // Each edit changes one status field of a fresh copy, so a field missing from the comparison
    // shows up by itself.
    const std::vector<std::function<void(SerialLinkSample&)>> changes = {
        [](auto& s) { s.flags = 6; },          [](auto& s) { s.backend = "mock"; },
        [](auto& s) { s.state = "estopped"; }, [](auto& s) { s.stale = true; },
        [](auto& s) { s.transportFailed = true; },
    };
    for (const auto& change : changes) {
        SerialLinkSample changed = serialA();
        change(changed);
        EXPECT_FALSE(changed.sameStatus(serialA()));
    }
}

TEST(FlightSnapshotTest, EncodesGoldenCompactSortedText)
{
    const auto encoded = snapshotA().encodeJSON();
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, kGoldenA);

    // All three optional latencies absent: thirteen keys; all present: sixteen.
    FlightSnapshot s = snapshotA();
    s.samples[0].pixelAgeP95Ms.reset();
    EXPECT_EQ(json::parse(*s.encodeJSON())["samples"][0].size(), 13u);
    s.samples[0].pixelAgeMedianMs = 12;
    s.samples[0].pixelAgeP95Ms = 30;
    s.samples[0].visionDelayEstMs = 41;
    const std::string text = *s.encodeJSON();
    // The optional keys must land in their sorted places, "pam" and "pap" before "pv" and "vde"
    // before "vm", and not at the end of the object.
    EXPECT_NE(text.find(R"("ml":0.5,"pam":12,"pap":30,"pv":10)"), std::string::npos);
    EXPECT_NE(text.find(R"("tv":-2.5,"vde":41,"vm":60)"), std::string::npos);
}

TEST(FlightSnapshotTest, RoundTripsTextAndNumbers)
{
    FlightSnapshot s = snapshotA();
    s.events.push_back({3.25, "mode", "Mode switch \xE2\x86\x92 Operator"});
    s.events.push_back({4, "debug", ""});
    // The length of 19 covers the whole text, control character included. The space after \x01
    // ends the hex escape; without it the b and the letters after it would be read as more hex
    // digits.
    s.events.push_back({5, "info", std::string("tab\tctl\x01 back\\slash", 19)});
    s.samples[0].t = 1712345678.123;
    s.samples[0].errorX = -0.1235;
    s.samples[0].vMax = 1e-05;
    // A double cannot hold this value and would turn 9223372036854775807 into ...808, so the
    // number has to stay an integer both ways.
    s.serial[0].lastSeq = std::numeric_limits<int64_t>::max();
    s.serial[0].flags = -1;

    const auto encoded = s.encodeJSON();
    ASSERT_TRUE(encoded.has_value());
    EXPECT_NE(encoded->find(R"(ctl\u0001 back\\slash)"), std::string::npos);
    std::string error;
    const auto decoded = FlightSnapshot::decodeJSON(*encoded, &error);
    ASSERT_TRUE(decoded.has_value()) << error;
    EXPECT_EQ(*decoded, s);
    EXPECT_EQ(decoded->events[0].message, "Path /Users/x/a \xE2\x80\x94 \"q\"\n");
}

// JSON has no form for NaN or infinity. The encoder gives up the whole snapshot with an error text
// instead of writing null or leaving the value out, at top level as well as in the three arrays.
TEST(FlightSnapshotTest, NonFiniteNumberFailsTheWholeEncoding)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::function<void(FlightSnapshot&)>> spoilers = {
        [&](auto& s) { s.samples[0].confidence = nan; },
        [&](auto& s) { s.samples[0].visionDelayEstMs = inf; },
        [&](auto& s) { s.events[0].t = -inf; },
        [&](auto& s) { s.serial[0].statusRateHz = nan; },
        [&](auto& s) { s.capturedAt = nan; },
    };
    for (const auto& spoil : spoilers) {
        // Starts from a good snapshot in each round, so a failure can be traced to a single bad
        // value.
        FlightSnapshot s = snapshotA();
        spoil(s);
        std::string error;
        EXPECT_FALSE(s.encodeJSON(&error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

TEST(FlightSnapshotTest, InvalidUtf8IsRepairedNotRefused)
{
    FlightSnapshot s = snapshotA();
    // 0xFF does not occur in UTF-8, and 0xC3 opens a two-byte sequence that the string's end cuts
    // off. Each becomes one replacement character, the bytes EF BF BD, and the text around it
    // survives.
    s.events = {{1, "info", "bad \xFF byte \xC3"}};
    const auto encoded = s.encodeJSON();
    ASSERT_TRUE(encoded.has_value());
    const auto decoded = FlightSnapshot::decodeJSON(*encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->events[0].message, "bad \xEF\xBF\xBD byte \xEF\xBF\xBD");
}

TEST(FlightSnapshotTest, DecodingStrictness)
{
    // One edit to the parsed golden text and whether the result may still decode. The accepted
    // edits come first, the refused ones after them.
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"as written", [](json&) {}, true},
        {"other layout and key order", [](json& j) { j = json::parse(j.dump(2)); }, true},
        {"unknown keys at every level",
         [](json& j) {
             j["extra"] = 1;
             j["samples"][0]["zz"] = "x";
             j["serial"][0]["new"] = {1, 2};
             j["events"][0]["q"] = nullptr;
         },
         true},
        {"optional latency missing", [](json& j) { j["samples"][0].erase("pap"); }, true},
        {"optional latency null", [](json& j) { j["samples"][0]["pap"] = nullptr; }, true},
        {"sl and tf missing", [](json& j) { j["serial"][0].erase("sl"), j["serial"][0].erase("tf"); }, true},
        {"sl null", [](json& j) { j["serial"][0]["sl"] = nullptr; }, true},
        {"schemaVersion not checked", [](json& j) { j["schemaVersion"] = 2; }, true},
        {"integer written with .0", [](json& j) { j["serial"][0]["sq"] = 8.0; }, true},
        {"required sample key missing", [](json& j) { j["samples"][0].erase("ex"); }, false},
        {"sample bool as number", [](json& j) { j["samples"][0]["lk"] = 1; }, false},
        {"latency of wrong type", [](json& j) { j["samples"][0]["pam"] = "12"; }, false},
        {"hs missing", [](json& j) { j["serial"][0].erase("hs"); }, false},
        {"sl of wrong type", [](json& j) { j["serial"][0]["sl"] = "no"; }, false},
        {"fraction in integer field", [](json& j) { j["serial"][0]["sq"] = 8.5; }, false},
        {"integer field as text", [](json& j) { j["serial"][0]["fl"] = "5"; }, false},
        {"event message missing", [](json& j) { j["events"][0].erase("m"); }, false},
        {"event time null", [](json& j) { j["events"][0]["t"] = nullptr; }, false},
        {"serial array missing", [](json& j) { j.erase("serial"); }, false},
        {"samples not an array", [](json& j) { j["samples"] = json::object(); }, false},
        {"schemaVersion fraction", [](json& j) { j["schemaVersion"] = 1.5; }, false},
        {"capturedAt as text", [](json& j) { j["capturedAt"] = "now"; }, false},
        {"array element not an object", [](json& j) { j["events"][0] = 3; }, false},
        {"root is an array", [](json& j) { j = json::array({j}); }, false},
        // Far deeper than any record: a corrupt file must not be built up in memory.
        {"unknown key nested 1000 deep",
         [](json& j) {
             // An unknown key with a plain value is accepted further up, so the depth alone causes
             // the refusal here.
             json deep = json::array();
             for (int i = 0; i < 1000; ++i) deep = json::array({deep});
             j["extra"] = deep;
         },
         false},
    };
    for (const auto& c : cases) {
        // Parsed afresh for each case, so that edits do not pile up.
        json j = json::parse(kGoldenA);
        c.edit(j);
        std::string error;
        const auto decoded = FlightSnapshot::decodeJSON(j.dump(), &error);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.what << ": " << error;
    }

    // Beyond being accepted, missing or null values need a defined meaning: the two link flags
    // read as false and a null latency as absent.
    json j = json::parse(kGoldenA);
    j["serial"][0].erase("sl");
    j["serial"][0]["tf"] = nullptr;
    j["samples"][0]["pam"] = nullptr;
    const auto decoded = FlightSnapshot::decodeJSON(j.dump());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->serial[0].stale);
    EXPECT_FALSE(decoded->serial[0].transportFailed);
    EXPECT_FALSE(decoded->samples[0].pixelAgeMedianMs.has_value());

    // Text that is no complete JSON document, cut short or followed by more text, gives an empty
    // result. The error pointer is left out here, so it has to be optional.
    for (const char* text : {"", "{", "not json", "{\"a\":1} trailing", "\xFF"})
        EXPECT_FALSE(FlightSnapshot::decodeJSON(text).has_value()) << text;
}

TEST(FlightSnapshotTest, DecodingNeverRounds)
{
    json j = json::parse(kGoldenA);
    // Passing this through the rounding constructor would give 50, and compacting the sample would
    // turn 0.123456789 into 0.1235. Decoding has to fill the fields directly so that a file reads
    // back as it was written.
    j["serial"][0]["hz"] = 49.995;
    j["samples"][0]["ex"] = 0.123456789;
    const auto decoded = FlightSnapshot::decodeJSON(j.dump());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->serial[0].statusRateHz, 49.995);
    EXPECT_EQ(decoded->samples[0].errorX, 0.123456789);
}

}  // namespace
}  // namespace varn
