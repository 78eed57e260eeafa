/*
 * Turns the text of a tuning file into optional, clamped settings. LiveTuningRead::from() reads
 * the file under a size limit and hands the text to parse(), which looks up each known key and
 * fills its field along with a log part. A file that cannot be used gives a reason instead of
 * values, while a single bad member costs only itself.
 */
#include "Varn/operator/LiveTuningInput.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "core/base/Format.hpp"
#include "core/base/StrictJson.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>

namespace varn {

namespace {

std::optional<double> number(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    return std::nullopt;
}

double clampRange(double v, double lower, double upper)
{
    // With gate's range of 0.005 to 0.06, an input of 0.5 becomes 0.06 and one of 0 becomes 0.005.
    if (lower == 0 && v <= 0) return 0;
    return std::max(lower, std::min(upper, v));
}

}  // namespace

std::optional<LiveTuningInput> LiveTuningInput::parse(const std::string& text, std::string* whyNot)
{
    // Members parsed one by one: one that cannot be represented costs only itself.
    json::MemberLimits limits;
    limits.maxBytes = maxFileBytes;
    limits.maxValuesTotal = json::Limits{}.maxValues;
    std::string error;
    const auto parsed = json::parseMembers(text, limits, &error);
    if (!parsed) {
        // Matches the parser's exact wording, so a change of that text would send this case to the
        // other message.
        if (whyNot) *whyNot = error == "not a JSON object" ? "it is not a JSON object" : "it is not valid JSON (" + error + ")";
        return std::nullopt;
    }
    const nlohmann::json& object = parsed->object;

    LiveTuningInput in;
    for (const auto& dropped : parsed->dropped) in.skipped.push_back("\"" + dropped.key + "\" " + dropped.reason);
    // An absent or non-numeric member leaves the field empty, distinct from a value of 0. The log
    // part shows the clamped value, rounded by fmt, while the field keeps full precision.
    auto ranged = [&](std::optional<double>& field, const char* key, double lower, double upper, const char* fmt) {
        if (const auto v = number(object, key)) {
            field = clampRange(*v, lower, upper);
            in.logParts.push_back(std::string(key) + "=" + format(fmt, *field));
        }
    };
    auto flag = [&](std::optional<bool>& field, const char* key) {
        if (const auto v = number(object, key)) {
            // Any non-zero number switches it on, so 0.2 and -1 both log as 1.
            field = *v != 0;
            in.logParts.push_back(std::string(key) + "=" + (*field ? "1" : "0"));
        }
    };

    // The order of these calls fixes the order of logParts. An object with no known member still
    // parses, and empty() then returns true.
    ranged(in.strength, "strength", 0, 1, "%.3f");
    ranged(in.smoothing, "smoothing", 0.1, 0.5, "%.3f");
    ranged(in.gate, "gate", 0.005, 0.06, "%.4f");
    ranged(in.release, "release", 0.03, 0.3, "%.3f");
    ranged(in.deadZone, "deadZone", 0.01, 0.15, "%.3f");
    ranged(in.posSmooth, "posSmooth", 0, 1, "%.3f");
    flag(in.estimator, "estimator");
    ranged(in.estAccel, "estAccel", 2, 40, "%.2f");
    ranged(in.estLookahead, "estLookahead", 0, 0.15, "%.3f");
    flag(in.smooth, "smooth");
    ranged(in.smFn, "smFn", 0.2, 1.5, "%.3f");
    ranged(in.smPh, "smPh", 0, 1, "%.3f");
    ranged(in.smQ, "smQ", 2, 30, "%.2f");
    ranged(in.smZeta, "smZeta", 0.7, 2.5, "%.2f");
    ranged(in.feelSmooth, "feelSmooth", 0, 1, "%.3f");
    ranged(in.feelLead, "feelLead", 0, 1, "%.3f");
    ranged(in.feelResp, "feelResp", 0, 1, "%.3f");
    return in;
}

LiveTuningRead LiveTuningRead::from(const std::filesystem::path& path)
{
    int errorNumber = 0;
    const auto text = files::readRegularFile(path, LiveTuningInput::maxFileBytes, nullptr, &errorNumber);
    // EFBIG tells a file over the limit from the other read failures, which share one general
    // reason.
    if (!text) return {std::nullopt, errorNumber == EFBIG ? LiveTuningInput::tooLargeReason : "it cannot be read"};
    std::string whyNot;
    auto input = LiveTuningInput::parse(*text, &whyNot);
    if (!input) return {std::nullopt, whyNot};
    return {std::move(input), {}};
}

}  // namespace varn
