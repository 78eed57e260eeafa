#include "core/base/StrictJson.hpp"

#include "core/base/JsonMemberText.hpp"
#include "core/rig/Utf8.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace varn::json {

std::optional<bool> asBool(const Json& v)
{
    if (v.is_boolean()) return v.get<bool>();
    return std::nullopt;
}

std::optional<int64_t> asInt64(const Json& v)
{
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A whole number written with a fraction part ("8.0") still reads as 8.
        if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return int64_t(d);
    }
    return std::nullopt;
}

std::optional<double> asDouble(const Json& v)
{
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

std::optional<std::string> asString(const Json& v)
{
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

ObjectReader::ObjectReader(const Json& object) : object_(object)
{
    if (!object_.is_object()) error_ = "not a JSON object";
}

const Json* ObjectReader::find(const char* key) const
{
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

void ObjectReader::fail(const std::string& key, const std::string& reason)
{
    if (error_.empty()) error_ = "\"" + key + "\" " + reason;
}

bool allFinite(const Json& value)
{
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object()) {
        for (const auto& item : value)
            if (!allFinite(item)) return false;
    }
    return true;
}

std::optional<std::string> dumpStrict(const Json& value, int indent)
{
    if (!allFinite(value)) return std::nullopt;
    try {
        return value.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception&) {
        return std::nullopt;  // invalid UTF-8 in a string
    }
}

namespace {

// Thrown from a parser callback to stop at the first value beyond the limits, before the
// parser reads (and the tree holds) any more of the text.
struct LimitExceeded {
    std::string reason;
};

bool startsValue(Json::parse_event_t event)
{
    return event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start ||
           event == Json::parse_event_t::value;
}

bool startsContainer(Json::parse_event_t event)
{
    return event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
}

// A parser callback that stops at the first container nested deeper than `maxDepth` (the
// outermost one is level 1) or the first value beyond `maxValues`, counted in `values`.
Json::parser_callback_t bounded(int maxDepth, std::size_t maxValues, std::size_t& values)
{
    // The callback's depth counts the containers around the event; a container's own level
    // is one more.
    return [maxDepth, maxValues, &values](int depth, Json::parse_event_t event, Json&) {
        if (startsContainer(event) && depth + 1 > maxDepth)
            throw LimitExceeded{"nested deeper than " + std::to_string(maxDepth) + " levels"};
        if (startsValue(event) && ++values > maxValues)
            throw LimitExceeded{"holds more than " + std::to_string(maxValues) + " values"};
        return true;
    };
}

std::string tooLarge(std::size_t size, std::size_t maxBytes)
{
    return "the text is " + std::to_string(size) + " bytes, more than " + std::to_string(maxBytes);
}

}  // namespace

std::optional<Json> parse(std::string_view text, std::string* error, const Limits& limits)
{
    if (text.size() > limits.maxBytes) {
        if (error) *error = tooLarge(text.size(), limits.maxBytes);
        return std::nullopt;
    }
    std::size_t values = 0;
    try {
        return Json::parse(text.begin(), text.end(), bounded(limits.maxDepth, limits.maxValues, values));
    } catch (const LimitExceeded& e) {
        if (error) *error = e.reason;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

namespace {

// The parse of one member's value under the member limits; the reason it is refused is thrown
// as LimitExceeded. A number too large for a double is refused the same way: it cannot be
// represented, but the text around it is sound.
Json parseMemberValue(std::string_view text, const MemberLimits& limits, std::size_t& values)
{
    try {
        return Json::parse(text.begin(), text.end(), bounded(limits.maxDepth, limits.maxValuesPerMember, values));
    } catch (const Json::out_of_range&) {
        throw LimitExceeded{"holds a number out of range"};
    }
}

}  // namespace

std::optional<ParsedMembers> parseMembers(std::string_view text, const MemberLimits& limits, std::string* error)
{
    if (text.size() > limits.maxBytes) {
        if (error) *error = tooLarge(text.size(), limits.maxBytes);
        return std::nullopt;
    }
    const auto members = splitMembers(text, error);
    if (!members) return std::nullopt;
    ParsedMembers out;
    out.object = Json::object();
    std::size_t keptValues = 0;
    std::unordered_set<std::string> droppedKeys;
    for (const MemberText& member : *members) {
        std::string key;
        if (member.keyProblem.empty()) {
            // Its text was checked to be a sound string, so only a malformed escape or a bare
            // control character fails here, and those make the document malformed.
            try {
                key = Json::parse(member.key).get<std::string>();
            } catch (const std::exception& e) {
                if (error) *error = e.what();
                return std::nullopt;
            }
        } else {
            // The name is no text; its bytes, made printable, name it in the log.
            utf8::appendDecodedWithReplacement(key, member.key.substr(1, member.key.size() - 2));
        }
        auto drop = [&](std::string reason) {
            out.dropped.push_back({key, std::move(reason)});
            droppedKeys.insert(key);
        };
        if (!member.keyProblem.empty()) {
            drop("its name holds " + member.keyProblem);
            continue;
        }
        if (!member.valueProblem.empty()) {
            drop("holds " + member.valueProblem);
            continue;
        }
        std::size_t values = 0;
        Json value;
        try {
            value = parseMemberValue(member.value, limits, values);
        } catch (const LimitExceeded& e) {
            drop(e.reason);
            continue;
        } catch (const std::exception& e) {
            if (error) {
                *error = "the value of \"" + key + "\" at byte " + std::to_string(member.value.data() - text.data()) +
                         " is not valid JSON: " + e.what();
            }
            return std::nullopt;
        }
        if (keptValues + values > limits.maxValuesTotal) {
            drop("the store already holds " + std::to_string(limits.maxValuesTotal) + " values");
            continue;
        }
        keptValues += values;
        out.object[key] = std::move(value);
    }
    // A key dropped once stays dropped, whichever of its repeats came first.
    for (const std::string& key : droppedKeys) out.object.erase(key);
    return out;
}

bool depthWithin(const Json& value, int maxDepth)
{
    if (!value.is_structured()) return true;
    if (maxDepth < 1) return false;
    for (const auto& item : value)
        if (!depthWithin(item, maxDepth - 1)) return false;
    return true;
}

bool nestingWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace varn::json
