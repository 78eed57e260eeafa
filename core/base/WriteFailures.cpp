/*
 * Keeps one standing message per area in a map guarded by mutex_ and passes new or changed
 * messages to the registered observers. report() and addObserver() both collect what they need
 * under the lock and call observers after releasing it. clear() drops an area's entry, so the same
 * message reported again counts as new.
 */
#include "core/base/WriteFailures.hpp"

namespace varn {

WriteFailures& WriteFailures::shared()
{
    static WriteFailures instance;
    return instance;
}

void WriteFailures::report(const std::string& area, const std::string& message)
{
    // The observers are copied so that they can run after the lock is released; one that calls
    // current() or report() would otherwise block on the non-recursive mutex.
    std::vector<Observer> observers;
    {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = standing_.try_emplace(area, message);
        if (!inserted) {
            if (it->second == message) return;
            it->second = message;
        }
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    const Failure failure{area, message};
    for (const auto& observer : observers) observer(failure);
}

void WriteFailures::clear(const std::string& area)
{
    std::lock_guard lock(mutex_);
    standing_.erase(area);
}

std::vector<WriteFailures::Failure> WriteFailures::current() const
{
    std::lock_guard lock(mutex_);
    std::vector<Failure> out;
    for (const auto& [area, message] : standing_) out.push_back({area, message});
    return out;
}

WriteFailures::ObserverId WriteFailures::addObserver(Observer observer)
{
    ObserverId id;
    std::vector<Failure> standing;
    {
        std::lock_guard lock(mutex_);
        id = nextObserver_++;
        observers_[id] = observer;
        for (const auto& [area, message] : standing_) standing.push_back({area, message});
    }
    for (const auto& failure : standing) observer(failure);
    return id;
}

void WriteFailures::removeObserver(ObserverId id)
{
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

}  // namespace varn
