// The observer registry of the observable models that live on one thread (the
// calibration store, the rig connection service, the camera source, the MIDI manager,
// the simulator model, the crash reporting service). Not thread-safe: the owner adds,
// removes and notifies on its own thread. UserDefaults keeps its own locked list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace varn {

template <class... Args>
class ObserverList {
public:
    using Observer = std::function<void(Args...)>;
    using Id = std::uint64_t;

    Id add(Observer observer)
    {
        const Id id = next_++;
        observers_.emplace(id, std::move(observer));
        return id;
    }

    void remove(Id id) { observers_.erase(id); }

    bool empty() const { return observers_.empty(); }

    // Calls the observers in the order they were added. An observer may add or remove
    // observers while it is called: one added now is called from the next change on,
    // one removed now is not called any more, not even later in this round.
    void notify(Args... args) const
    {
        if (observers_.empty()) return;
        const auto snapshot = observers_;
        for (const auto& [id, observer] : snapshot) {
            if (observers_.count(id)) observer(args...);
        }
    }

private:
    std::map<Id, Observer> observers_;
    Id next_ = 1;
};

}  // namespace varn
