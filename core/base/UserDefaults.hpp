// The user defaults store: typed settings under dotted keys ("rig.calibration.v1",
// "app.showSimulator"), with a presence test and change notification. Values are JSON.
// FileUserDefaults (application layer) persists them; MemoryUserDefaults serves tests.
// Thread-safe; observers run on the writing thread after the store's lock is released.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace varn {

class UserDefaults {
public:
    using Observer = std::function<void(const std::string& key)>;
    using ObserverId = uint64_t;

    // A value must nest at most this deep and take at most this many bytes as compact
    // JSON: the store is written whole on every change and read back whole at start.
    static constexpr int maxValueDepth = 63;
    static constexpr std::size_t maxValueBytes = 256 * 1024;

    virtual ~UserDefaults() = default;

    std::optional<nlohmann::json> value(const std::string& key) const;
    bool contains(const std::string& key) const { return value(key).has_value(); }

    // Stores `value` and notifies observers when it differs from what was stored.
    // A value JSON cannot hold (a non-finite number, a string that is not UTF-8) or beyond
    // the bounds above is refused and logged (returns false).
    bool setValue(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);

    // Typed reads: absent or of another type gives nullopt (or the fallback).
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<int64_t> intValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    // Dates are seconds since 1970.
    std::optional<double> dateValue(const std::string& key) const { return doubleValue(key); }

    bool boolValue(const std::string& key, bool fallback) const { return boolValue(key).value_or(fallback); }
    int64_t intValue(const std::string& key, int64_t fallback) const { return intValue(key).value_or(fallback); }
    double doubleValue(const std::string& key, double fallback) const { return doubleValue(key).value_or(fallback); }
    std::string stringValue(const std::string& key, const std::string& fallback) const
    {
        return stringValue(key).value_or(fallback);
    }

    void setBool(const std::string& key, bool v) { setValue(key, v); }
    void setInt(const std::string& key, int64_t v) { setValue(key, v); }
    void setDouble(const std::string& key, double v) { setValue(key, v); }
    void setString(const std::string& key, const std::string& v) { setValue(key, v); }
    void setDate(const std::string& key, double secondsSince1970) { setValue(key, secondsSince1970); }

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // Every stored key and value.
    nlohmann::json snapshot() const;

    // Why `value` cannot be stored; nullopt when it can.
    static std::optional<std::string> refusalOf(const nlohmann::json& value);

protected:
    UserDefaults() = default;
    // Loads initial contents without notifying (used by persistent stores).
    void replaceAll(std::map<std::string, nlohmann::json> values);
    // Called after each change with the key and its new value (none: removed), in the order
    // of the changes, under the store's persist lock but not its value lock: a persistent
    // store keeps its own copy up to date from these, so a change costs the changing thread
    // the size of one value, never a copy of the whole store.
    virtual void persistChange(const std::string& /*key*/, const std::optional<nlohmann::json>& /*value*/) {}

private:
    void notify(const std::string& key);

    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
    std::mutex persistMutex_;
    std::mutex observerMutex_;
    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserver_ = 1;
};

class MemoryUserDefaults final : public UserDefaults {
public:
    MemoryUserDefaults() = default;
};

}  // namespace varn
