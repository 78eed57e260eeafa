#include "core/base/StrictJson.hpp"

#include <cmath>
#include <limits>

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

std::optional<Json> parse(const std::string& text, std::string* error)
{
    try {
        return Json::parse(text);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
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
