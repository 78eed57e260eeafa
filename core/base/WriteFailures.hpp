// The write failures of the files an operator relies on (the settings, the flight files, the
// bench clips), kept per area so that each is shown once: the writers report from their own
// threads, and the operator window's model shows each new failure in its event log, the ones
// standing when it subscribes included. The log file alone is not enough: it usually sits on
// the same full or read-only disk.
//
// Thread-safe. Observers are called on the reporting thread with no lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace varn {

class WriteFailures {
public:
    // The areas the application's writers report under.
    static constexpr const char* settings = "settings";
    static constexpr const char* flightFiles = "flight files";
    static constexpr const char* benchClips = "bench clips";

    struct Failure {
        std::string area;
        std::string message;  // one line for the operator
        bool operator==(const Failure&) const = default;
    };
    using Observer = std::function<void(const Failure&)>;
    using ObserverId = std::uint64_t;

    // The one the application's writers report to.
    static WriteFailures& shared();

    // `area` cannot be written, `message` says why. Observers hear of it unless it is the
    // area's standing failure already.
    void report(const std::string& area, const std::string& message);
    // `area` was written again: its next failure is news.
    void clear(const std::string& area);
    // The failures standing now, by area.
    std::vector<Failure> current() const;

    // `observer` hears the failures standing now at once, then each new one.
    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> standing_;
    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserver_ = 1;
};

}  // namespace varn
