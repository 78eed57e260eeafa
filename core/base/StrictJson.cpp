#include "core/base/StrictJson.hpp"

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
    // The callback's depth counts the containers around the event; a container's own level
    // is one more.
    const Json::parser_callback_t bound = [&](int depth, Json::parse_event_t event, Json&) {
        if (startsContainer(event) && depth + 1 > limits.maxDepth)
            throw LimitExceeded{"nested deeper than " + std::to_string(limits.maxDepth) + " levels"};
        if (startsValue(event) && ++values > limits.maxValues)
            throw LimitExceeded{"holds more than " + std::to_string(limits.maxValues) + " values"};
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), bound);
    } catch (const LimitExceeded& e) {
        if (error) *error = e.reason;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

namespace {

// Decides, in one pass that builds nothing, which members break the limits. Deciding while
// building would cost the filtering parser a scan of the member's container for every value
// after the one that broke a limit: a file of 16 MiB took minutes to refuse that way.
class MemberScreen : public nlohmann::json_sax<Json> {
public:
    explicit MemberScreen(const MemberLimits& limits) : limits_(limits) {}

    std::vector<DroppedMember> dropped;
    std::unordered_set<std::string> droppedKeys;
    std::string error;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return startContainer(true); }
    bool start_array(std::size_t) override { return startContainer(false); }
    bool end_object() override { return --open_, true; }
    bool end_array() override { return --open_, true; }
    bool key(string_t& key) override
    {
        if (open_ == 1) {
            member_ = key;
            memberValues_ = 0;
            memberDropped_ = droppedKeys.count(member_) > 0;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        error = e.what();
        return false;
    }

private:
    // A member's container opened with `open_` containers around it nests `open_` levels deep.
    bool startContainer(bool isObject)
    {
        if (open_ == 0 && !isObject) return notAnObject();
        const bool ok = open_ == 0 || count(open_ > limits_.maxDepth);
        ++open_;
        return ok;
    }
    bool value() { return open_ == 0 ? notAnObject() : count(false); }
    bool notAnObject()
    {
        error = "not a JSON object";
        return false;
    }
    bool count(bool tooDeep)
    {
        if (memberDropped_) return true;
        if (tooDeep) return drop("nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
        ++memberValues_;
        ++keptValues_;
        if (memberValues_ > limits_.maxValuesPerMember)
            return drop("holds more than " + std::to_string(limits_.maxValuesPerMember) + " values");
        if (keptValues_ > limits_.maxValuesTotal)
            return drop("the store already holds " + std::to_string(limits_.maxValuesTotal) + " values");
        return true;
    }
    bool drop(std::string reason)
    {
        dropped.push_back({member_, std::move(reason)});
        droppedKeys.insert(member_);
        memberDropped_ = true;
        keptValues_ -= memberValues_;
        return true;
    }

    const MemberLimits& limits_;
    int open_ = 0;
    std::string member_;
    bool memberDropped_ = false;
    std::size_t memberValues_ = 0;
    std::size_t keptValues_ = 0;
};

// Builds the members the screen kept and skips the dropped ones whole, from their key on.
// Builds the tree itself: nlohmann's filtering parser scans a container's parent at every
// closing object, which costs a long array of objects the square of its length.
class MemberBuilder : public nlohmann::json_sax<Json> {
public:
    explicit MemberBuilder(const std::unordered_set<std::string>& droppedKeys) : droppedKeys_(droppedKeys) {}

    Json root;

    bool null() override { return place(nullptr); }
    bool boolean(bool v) override { return place(v); }
    bool number_integer(number_integer_t v) override { return place(v); }
    bool number_unsigned(number_unsigned_t v) override { return place(v); }
    bool number_float(number_float_t v, const string_t&) override { return place(v); }
    bool string(string_t& v) override { return place(std::move(v)); }
    bool binary(binary_t& v) override { return place(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override
    {
        if (skipping_) return true;
        if (open_.size() == 1 && droppedKeys_.count(key)) {
            skipping_ = true;
            return true;
        }
        key_ = std::move(key);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    Json* put(Json value)
    {
        if (open_.empty()) return &(root = std::move(value));
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[key_] = std::move(value));
    }
    bool place(Json value)
    {
        if (skipping_) skipping_ = skippedOpen_ > 0;
        else put(std::move(value));
        return true;
    }
    bool open(Json container)
    {
        if (skipping_) ++skippedOpen_;
        else open_.push_back(put(std::move(container)));
        return true;
    }
    bool close()
    {
        if (!skipping_) open_.pop_back();
        else if (--skippedOpen_ == 0) skipping_ = false;
        return true;
    }

    const std::unordered_set<std::string>& droppedKeys_;
    std::vector<Json*> open_;
    std::string key_;
    bool skipping_ = false;
    std::size_t skippedOpen_ = 0;
};

}  // namespace

std::optional<ParsedMembers> parseMembers(std::string_view text, const MemberLimits& limits, std::string* error)
{
    if (text.size() > limits.maxBytes) {
        if (error) *error = tooLarge(text.size(), limits.maxBytes);
        return std::nullopt;
    }
    MemberScreen screen(limits);
    if (!Json::sax_parse(text.begin(), text.end(), &screen)) {
        if (error) *error = screen.error;
        return std::nullopt;
    }
    MemberBuilder builder(screen.droppedKeys);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
        if (error) *error = "not JSON";  // not reached: the screen read the same text
        return std::nullopt;
    }
    return ParsedMembers{std::move(builder.root), std::move(screen.dropped)};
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
