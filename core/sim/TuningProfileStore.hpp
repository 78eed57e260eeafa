// Where the simulator keeps user tuning profiles: one JSON file per profile, named by
// TuningProfileNames::fileName. The application's store writes files under
// $XDG_DATA_HOME/Kelvo/TuningProfiles (Varn/simulator/FileTuningProfileStore); the
// simulator model only sees this interface. File work runs synchronously on the calling
// thread; the application's simulator calls it from a file queue of its own, one call at
// a time.
#pragma once

#include "core/sim/TuningProfile.hpp"

#include <string>
#include <vector>

namespace varn {

class TuningProfileStore {
public:
    virtual ~TuningProfileStore() = default;

    // Writes the profile's file, replacing one of the same file name whole or not at
    // all. False with a reason on failure (a refused name, a value that is not finite,
    // the folder or the write failing).
    virtual bool save(const TuningProfile& profile, std::string* error = nullptr) = 0;
    // Removes the profile's file when present; false only when a present file stays.
    virtual bool remove(const std::string& profileName, std::string* error = nullptr) = 0;
    // Every readable profile, sorted by name; unreadable files are skipped, and a store may
    // bound how many files one load reads. Never fails.
    virtual std::vector<TuningProfile> loadAll() const = 0;
};

}  // namespace varn
