// Strict reading and writing of the persisted JSON records. Reading: a missing or null
// optional key keeps its default, a present key of the wrong type fails the whole read,
// integer fields reject fractions and values out of range (nlohmann's get<int64_t>()
// would silently truncate them). Writing: non-finite numbers are refused.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace varn::json {

using Json = nlohmann::json;

// Typed conversion of one value; nullopt when the type does not fit.
std::optional<bool> asBool(const Json& v);
std::optional<int64_t> asInt64(const Json& v);
std::optional<double> asDouble(const Json& v);
std::optional<std::string> asString(const Json& v);

template <class T>
std::optional<T> as(const Json& v)
{
    if constexpr (std::is_same_v<T, bool>) {
        return asBool(v);
    } else if constexpr (std::is_integral_v<T>) {
        auto i = asInt64(v);
        if (!i) return std::nullopt;
        if constexpr (std::is_unsigned_v<T>) {
            if (*i < 0) return std::nullopt;
            if (uint64_t(*i) > uint64_t(std::numeric_limits<T>::max())) return std::nullopt;
        } else {
            if (*i < int64_t(std::numeric_limits<T>::min()) || *i > int64_t(std::numeric_limits<T>::max()))
                return std::nullopt;
        }
        return T(*i);
    } else if constexpr (std::is_floating_point_v<T>) {
        auto d = asDouble(v);
        if (!d) return std::nullopt;
        return T(*d);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return asString(v);
    } else if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else {
        static_assert(sizeof(T) == 0, "unsupported type");
    }
}

// Reads the fields of one JSON object; the first failure sticks and later reads do nothing.
class ObjectReader {
public:
    explicit ObjectReader(const Json& object);
    // The reader keeps a reference: it must not outlive the object it reads.
    explicit ObjectReader(Json&&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Missing or null: `out` keeps its value. Wrong type: the read fails.
    template <class T>
    ObjectReader& optional(const char* key, T& out)
    {
        if (!ok()) return *this;
        const Json* v = find(key);
        if (!v || v->is_null()) return *this;
        if (auto value = as<T>(*v)) out = std::move(*value);
        else fail(key, "has the wrong type");
        return *this;
    }

    // Missing or null: `out` becomes nullopt.
    template <class T>
    ObjectReader& optional(const char* key, std::optional<T>& out)
    {
        if (!ok()) return *this;
        const Json* v = find(key);
        if (!v || v->is_null()) {
            out.reset();
            return *this;
        }
        if (auto value = as<T>(*v)) out = std::move(*value);
        else fail(key, "has the wrong type");
        return *this;
    }

    // Missing, null or of the wrong type: the read fails.
    template <class T>
    ObjectReader& required(const char* key, T& out)
    {
        if (!ok()) return *this;
        const Json* v = find(key);
        if (!v || v->is_null()) {
            fail(key, "is missing");
            return *this;
        }
        if (auto value = as<T>(*v)) out = std::move(*value);
        else fail(key, "has the wrong type");
        return *this;
    }

    const Json* find(const char* key) const;
    void fail(const std::string& key, const std::string& reason);

private:
    const Json& object_;
    std::string error_;
};

// True when every number in `value` (recursively) is finite.
bool allFinite(const Json& value);

// Serialises `value`; nullopt when it holds a non-finite number.
std::optional<std::string> dumpStrict(const Json& value, int indent = -1);

// How much of a document the parser builds. Text of unknown origin is bounded before
// anything recursive touches it: nlohmann's parser is iterative, but copying, comparing and
// writing a tree recurse once per level, and each value costs the tree far more memory
// than its bytes of text.
struct Limits {
    std::size_t maxBytes = 4 * 1024 * 1024;
    // A top-level container is depth 1.
    int maxDepth = 64;
    // Values of any kind (containers included) in the whole document. Kept low because the
    // filtering parser's work grows with the square of a container's length (each closing
    // object scans its parent): 16k values parse in milliseconds, 256k took 19 s.
    std::size_t maxValues = 16 * 1024;
};

// Parses text; nullopt (with a reason) on malformed input or input beyond `limits`, which
// is refused before anything deeper or larger than the limits is built. Never throws.
std::optional<Json> parse(std::string_view text, std::string* error = nullptr, const Limits& limits = {});

// A top-level object whose members are independent of each other (a settings store): a
// member that breaks the limits or cannot be represented (a number beyond the range of a
// double, text that is not UTF-8, a \u escape of a lone surrogate) is dropped, with the
// reason, and the others are kept.
struct MemberLimits {
    std::size_t maxBytes = 16 * 1024 * 1024;
    // Of each member's value; a scalar member is depth 0, a container holding scalars 1.
    int maxDepth = 63;
    // Low: each value costs the tree far more memory than its bytes of text.
    std::size_t maxValuesPerMember = 16 * 1024;
    // Once the members kept so far hold this many values, later ones are dropped.
    std::size_t maxValuesTotal = 256 * 1024;
};

struct DroppedMember {
    std::string key;
    std::string reason;
};

struct ParsedMembers {
    Json object;  // always an object
    std::vector<DroppedMember> dropped;
};

// nullopt (with a reason) when the text is larger than the limit, is not JSON, or its top
// level is not an object. Never throws. Each member is parsed on its own, so the work grows
// with the text, not with the square of the number of members.
std::optional<ParsedMembers> parseMembers(std::string_view text, const MemberLimits& limits = {},
                                          std::string* error = nullptr);

// Whether `value` nests at most `maxDepth` deep (a scalar is depth 0, a container holding
// scalars 1). Recurses at most `maxDepth` + 1 levels, whatever the value's own depth.
bool depthWithin(const Json& value, int maxDepth);

// Whether arrays and objects in `text` nest at most `maxDepth` deep (a top-level
// container is depth 1). A linear scan that builds nothing, for checking text of unknown
// origin before it is parsed: each level of nesting costs a parsed document far more
// memory than its one byte of text.
bool nestingWithin(std::string_view text, int maxDepth);

}  // namespace varn::json
