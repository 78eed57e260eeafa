// Tuning profiles kept in memory, keyed by file name as the file store does.
#pragma once

#include "core/sim/TuningProfile.hpp"

#include <map>
#include <string>
#include <vector>

namespace varn::test {

// Stands in for a profile folder in tests: save and remove edit a public map, loadAll returns
// sorted copies of its values, and a switch makes saves fail.
class MemoryProfileStore final : public TuningProfileStore {
public:
    bool save(const TuningProfile& p, std::string* error) override
    {
        // Counts attempts, so a refused save is included.
        ++saves;
        if (failSaves || !p.encode()) {
            if (error) *error = "refused";
            return false;
        }
        // Names that map to one file name share an entry; the later save replaces the earlier.
        files[TuningProfileNames::fileName(p.name)] = p;
        return true;
    }
    bool remove(const std::string& name, std::string*) override
    {
        files.erase(TuningProfileNames::fileName(name));
        // Removing an absent profile also succeeds.
        return true;
    }
    std::vector<TuningProfile> loadAll() const override
    {
        ++loads;
        std::vector<TuningProfile> out;
        for (const auto& [file, p] : files) out.push_back(p);
        TuningProfileNames::sortByName(out);
        return out;
    }

    std::map<std::string, TuningProfile> files;
    bool failSaves = false;
    int saves = 0;
    mutable int loads = 0;
};

} // namespace varn::test
