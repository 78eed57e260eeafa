/*
 * Keeps settings in a map of JSON values and passes each effective write through three stages:
 * update the map, hand the change to persistChange, then tell the observers. Writers take
 * persistMutex_ before mutex_, and that order must hold to avoid deadlock. Typed reads go through
 * value(), which returns a copy, so their conversions run with no lock held.
 */
#include "core/base/UserDefaults.hpp"

#include "core/base/Log.hpp"
#include "core/base/StrictJson.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace varn {

namespace {

const log::Logger logger("Varn", "defaults");

}  // namespace

std::optional<std::string> UserDefaults::refusalOf(const nlohmann::json& value)
{
    // Depth first: the other checks recurse through the value.
    if (!json::depthWithin(value, maxValueDepth))
        return "nested deeper than " + std::to_string(maxValueDepth) + " levels";
    const auto text = json::dumpStrict(value);
    if (!text) return std::string("not a number JSON can hold, or text that is not UTF-8");
    if (text->size() > maxValueBytes)
        return std::to_string(text->size()) + " bytes, more than " + std::to_string(maxValueBytes);
    return std::nullopt;
}

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool UserDefaults::setValue(const std::string& key, nlohmann::json value)
{
    // Null means removal, so a later read finds the key absent.
    if (value.is_null()) {
        remove(key);
        return true;
    }
    if (auto refusal = refusalOf(value)) {
        logger.warning("setting \"" + key + "\" not stored: " + *refusal);
        return false;
    }
    {
        // The persist lock keeps the changes handed on in the order they were made.
        std::lock_guard persistLock(persistMutex_);
        {
            std::lock_guard lock(mutex_);
            auto it = values_.find(key);
            // An equal value ends the write here, with no persistChange and no notification.
            if (it != values_.end() && it->second == value) return true;
            // Copied, not moved, because persistChange below still needs the value.
            values_[key] = value;
        }
        // mutex_ is free again, so an override may read the store, but calling setValue or remove
        // from it would lock persistMutex_ twice on one thread.
        persistChange(key, std::move(value));
    }
    notify(key);
    return true;
}

void UserDefaults::remove(const std::string& key)
{
    {
        std::lock_guard persistLock(persistMutex_);
        {
            std::lock_guard lock(mutex_);
            // Removing an absent key is not a change, so nothing is persisted or announced.
            if (values_.erase(key) == 0) return;
        }
        persistChange(key, std::nullopt);
    }
    notify(key);
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const
{
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer() || v->is_number_unsigned()) return v->get<int64_t>() != 0;
    return std::nullopt;
}

std::optional<int64_t> UserDefaults::intValue(const std::string& key) const
{
    auto v = value(key);
    if (!v) return std::nullopt;
    // Must come before the is_number_integer test, which is also true for unsigned values; a
    // number above the int64_t maximum would otherwise wrap to a negative one.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // The bound lies just under 2^63 (about 9.223e18), which keeps the cast defined. 8.0 reads
        // as 8, while 8.5 gives nullopt.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return int64_t(d);
    }
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const
{
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const
{
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

UserDefaults::ObserverId UserDefaults::addObserver(Observer observer)
{
    std::lock_guard lock(observerMutex_);
    const ObserverId id = nextObserver_++;
    observers_[id] = std::move(observer);
    return id;
}

void UserDefaults::removeObserver(ObserverId id)
{
    std::lock_guard lock(observerMutex_);
    observers_.erase(id);
}

nlohmann::json UserDefaults::snapshot() const
{
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : values_) out[k] = v;
    return out;
}

void UserDefaults::replaceAll(std::map<std::string, nlohmann::json> values)
{
    std::lock_guard lock(mutex_);
    // Swaps the whole contents without refusalOf or persistChange, so keys missing from the new
    // map disappear.
    values_ = std::move(values);
}

void UserDefaults::notify(const std::string& key)
{
    // Calling copies with observerMutex_ released lets an observer add or remove observers; one
    // removed meanwhile may still get this call.
    std::vector<Observer> observers;
    {
        std::lock_guard lock(observerMutex_);
        for (const auto& [id, o] : observers_) observers.push_back(o);
    }
    for (const auto& o : observers) o(key);
}

}  // namespace varn
