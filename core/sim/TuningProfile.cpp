/*
 * Supplies the built-in tunings, converts a profile to JSON text and back, and holds the rules for
 * comparing, filtering and filing profile names. Decoding runs in stages, from parsing through the
 * top-level keys and the parameter object to clamping, and the first stage that fails ends it.
 * Clamping walks one table of parameter ranges, so that table decides which parameters are
 * limited. The name functions share one ASCII case-folding comparison, which makes sorting and the
 * built-in check agree on which names are equal.
 */
#include "core/sim/TuningProfile.hpp"

#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// The arguments are positional and mostly doubles, so a swapped pair still compiles; check each
// row against this order. In the "Default" row, 0.1 and 40 are filterTau and aMax, and the last
// three numbers are latency, noise and sway.
TuningProfile makeBuiltIn(std::string name, double deadbandEnter, double deadbandExit, double vMax, double kP,
                          double kD, double responseExponent, double minTrackingFraction, double filterTau,
                          double aMax, bool nudgeEnabled, double nudgeDurationSec, double nudgeFraction,
                          double latencyMs, double noise, double sway)
{
    // The literals between minTrackingFraction and filterTau are the same for every built-in;
    // changing one changes all of them.
    ControlParams p(deadbandEnter, deadbandExit, vMax, kP, kD, responseExponent, minTrackingFraction, 0.12, 0.18,
                    6, 0, true, 0.33, 0.8, 0.4, 0, 0.05, 1, false, filterTau, aMax, nudgeEnabled, nudgeDurationSec,
                    nudgeFraction);
    return TuningProfile{std::move(name), true, p, latencyMs, noise, sway};
}

// The parameters' ranges in the simulator's inspector; those it has no control for get a
// range around what the control law can use.
struct ParamRange {
    // A pointer to member lets one loop clamp every listed field. It can only name double fields,
    // so on/off parameters such as nudgeEnabled have no row.
    double ControlParams::*field;
    ClosedRange range;
};

// Each range is applied on its own, and no relation between two fields is looked at. A double
// parameter without a row here passes through clampToRanges() untouched.
constexpr ParamRange kParamRanges[] = {
    {&ControlParams::deadbandEnter, {0, 0.2}},
    {&ControlParams::deadbandExit, {0, 0.2}},
    {&ControlParams::vMax, {1, 60}},
    {&ControlParams::kP, {0, 3}},
    {&ControlParams::kD, {0, 2}},
    {&ControlParams::responseExponent, {1, 2.5}},
    {&ControlParams::minTrackingFraction, {0, 0.5}},
    {&ControlParams::softLandingError, {0, 1}},
    {&ControlParams::softLandingDecelFloor, ControlParams::softLandingDecelFloorRange},
    {&ControlParams::softLandingDecelRef, {ControlParams::softLandingDecelRefMin, 1000}},
    {&ControlParams::panTrim, ControlParams::panTrimRange},
    {&ControlParams::leadRoomMax, ControlParams::leadRoomMaxRange},
    {&ControlParams::leadResponse, {0, 1.5}},
    {&ControlParams::leadSmoothingTau, {0.1, 1}},
    {&ControlParams::feedForwardReleaseTau, {0, 1}},
    {&ControlParams::leadVelThreshold, {0, 0.2}},
    {&ControlParams::feedForwardGain, ControlParams::feedForwardGainRange},
    {&ControlParams::filterTau, {0, 0.5}},
    {&ControlParams::aMax, {2, 120}},
    {&ControlParams::nudgeDurationSec, {0, 3}},
    {&ControlParams::nudgeFraction, {0, 0.4}},
};

// Within the range; a value that is not a number takes the range's lower end.
bool clampInto(double& value, ClosedRange range)
{
    // NaN needs its own test because std::clamp compares with <, which is false for NaN, and would
    // hand it back. Infinities clamp normally: a latency of 1e308 or infinity becomes 200.
    const double clamped = std::isnan(value) ? range.lower : std::clamp(value, range.lower, range.upper);
    // NaN never equals anything, so a replaced NaN is also reported as a change.
    if (clamped == value) return true;
    value = clamped;
    return false;
}

bool isTrimmedSpace(unsigned char c)
{
    // Spaces, tabs and line breaks (the ASCII white space set).
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Bytes from 0x80 up pass unchanged, so accented letters in UTF-8 keep their case and "É" differs
// from "é".
unsigned char foldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

const std::vector<TuningProfile>& TuningProfile::builtIns()
{
    // Built once on first use and kept until the program ends, so references into it stay valid.
    // "Default" has to stay first because defaultProfile() returns the front element.
    static const std::vector<TuningProfile> list{
        makeBuiltIn("Default", 0.06, 0.04, 24, 1, 0.3, 1.5, 0.12, 0.1, 40, true, 0.8, 0.12, 80, 0.012, 0.6),
        makeBuiltIn("Cinematic", 0.1, 0.07, 9, 0.9, 0.45, 2, 0.12, 0.18, 22, true, 1.2, 0.08, 90, 0.012, 0.9),
        makeBuiltIn("News", 0.04, 0.025, 22, 1.2, 0.3, 1.2, 0.35, 0.07, 60, true, 0.6, 0.14, 60, 0.012, 0.5),
        makeBuiltIn("Locked-down", 0.03, 0.02, 6, 0.8, 0.6, 2.2, 0.1, 0.2, 18, false, 0.8, 0.1, 70, 0.01, 0.4),
    };
    return list;
}

const TuningProfile& TuningProfile::defaultProfile()
{
    return builtIns().front();
}

std::optional<std::string> TuningProfile::encode() const
{
    nlohmann::json j;  // std::map underneath: keys come out sorted
    j["name"] = name;
    j["isBuiltIn"] = isBuiltIn;
    j["params"] = nlohmann::json(params.toJson());
    j["latencyMs"] = latencyMs;
    j["detectionNoiseSigma"] = detectionNoiseSigma;
    j["swayAmplitudeDeg"] = swayAmplitudeDeg;
    return json::dumpStrict(j, 2);
}

// Returns a profile only when every stage succeeds. The error pointer may be null, so each direct
// write to it is guarded.
std::optional<TuningProfile> TuningProfile::decode(const std::string& text, std::string* error)
{
    auto parsed = json::parse(text, error);
    if (!parsed) return std::nullopt;
    if (!parsed->is_object()) {
        if (error) *error = "not a JSON object";
        return std::nullopt;
    }
    TuningProfile p;
    json::ObjectReader r(*parsed);
    nlohmann::json params;
    // isBuiltIn is taken as the text states it; userList() therefore goes by name and not by this
    // flag.
    r.required("name", p.name)
        .required("isBuiltIn", p.isBuiltIn)
        .required("params", params)
        .required("latencyMs", p.latencyMs)
        .required("detectionNoiseSigma", p.detectionNoiseSigma)
        .required("swayAmplitudeDeg", p.swayAmplitudeDeg);
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    // The target of "params" is a general JSON value that can hold any kind, so being an object is
    // checked separately.
    if (!params.is_object()) {
        if (error) *error = "\"params\" is not an object";
        return std::nullopt;
    }
    auto decoded = ControlParams::fromJson(params, error);
    if (!decoded) return std::nullopt;
    p.params = *decoded;
    // The result is ignored on purpose: an out-of-range value is corrected, not refused, so a file
    // with latencyMs 500 loads as 200.
    p.clampToRanges();
    return p;
}

bool TuningProfile::clampToRanges()
{
    bool unchanged = clampInto(latencyMs, latencyMsRange);
    // The clamp stands to the left of && so that it runs even when an earlier value already
    // changed; the other way round, short-circuiting would skip it.
    unchanged = clampInto(detectionNoiseSigma, detectionNoiseSigmaRange) && unchanged;
    unchanged = clampInto(swayAmplitudeDeg, swayAmplitudeDegRange) && unchanged;
    for (const ParamRange& r : kParamRanges) unchanged = clampInto(params.*r.field, r.range) && unchanged;
    return unchanged;
}

namespace TuningProfileNames {

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimmedSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isTrimmedSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string fileName(const std::string& profileName)
{
    std::string s = profileName;
    // Different names can share a file: "a/b" and "a:b" both give "a-b.json". Length and control
    // characters are not looked at here; that is the job of refusal().
    std::replace(s.begin(), s.end(), '/', '-');
    std::replace(s.begin(), s.end(), ':', '-');
    s = trimmed(s);
    if (s.empty()) s = "untitled";
    return s + ".json";
}

std::optional<std::string> refusal(const std::string& profileName)
{
    // Reading the bytes as unsigned keeps UTF-8 bytes from 0x80 up from looking negative and being
    // taken for control characters.
    for (unsigned char c : profileName)
        if (c < 0x20 || c == 0x7f) return std::string("The name holds a control character.");
    // Counts bytes, not characters: 120 pass, 121 are refused, and letters outside ASCII use up
    // more than one each.
    if (profileName.size() > TuningProfile::maxNameBytes)
        return "The name is longer than " + std::to_string(TuningProfile::maxNameBytes) + " bytes.";
    return std::nullopt;
}

int compareCaseInsensitive(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = foldAscii(static_cast<unsigned char>(a[i]));
        const unsigned char cb = foldAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With an equal common part the shorter name sorts first: "New" comes before "News", while
    // "NEWS" and "news" compare equal.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool isBuiltInName(const std::string& name)
{
    for (const TuningProfile& p : TuningProfile::builtIns())
        if (compareCaseInsensitive(name, p.name) == 0) return true;
    return false;
}

void sortByName(std::vector<TuningProfile>& profiles)
{
    // Names that differ only in ASCII case compare equal, and the stable sort keeps them in their
    // incoming order.
    std::stable_sort(profiles.begin(), profiles.end(), [](const TuningProfile& a, const TuningProfile& b) {
        return compareCaseInsensitive(a.name, b.name) < 0;
    });
}

std::vector<TuningProfile> userList(std::vector<TuningProfile> loaded)
{
    // Removal keeps the order of the remaining profiles, so a sorted list needs no second sort.
    std::erase_if(loaded, [](const TuningProfile& p) { return isBuiltInName(p.name); });
    return loaded;
}

}  // namespace TuningProfileNames

}  // namespace varn
