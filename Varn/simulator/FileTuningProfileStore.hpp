// The user tuning profiles on disk: one JSON file per profile in
// $XDG_DATA_HOME/Kelvo/TuningProfiles (or a folder given by the caller). Files are
// written to a temporary file and renamed; only regular files up to maxFileBytes are
// read, and at most maxFiles of them per load; symbolic links are neither read nor
// replaced, and a profile folder that is a symbolic link is refused. A file that is not a
// profile is skipped with a log line; values outside the simulator's ranges are brought
// within them (TuningProfile::decode). When no data folder can be determined nothing is
// read or written (there is no shared temporary-folder fallback). Synchronous, one
// call at a time; the simulator session calls it from its file queue.
#pragma once

#include "core/sim/TuningProfileStore.hpp"

#include <filesystem>

namespace varn {

class FileTuningProfileStore final : public TuningProfileStore {
public:
    static constexpr std::size_t maxFileBytes = 64 * 1024;
    // Profile files loadAll() reads at most; further files are skipped with one log line.
    static constexpr std::size_t maxFiles = 256;

    // Touches no file. An empty folder means the default one.
    explicit FileTuningProfileStore(std::filesystem::path directory = {});

    // $XDG_DATA_HOME/Kelvo/TuningProfiles; empty when no absolute data folder is known.
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& directory() const { return directory_; }
    // The file of a profile name (see TuningProfileNames::fileName).
    std::filesystem::path fileURL(const std::string& profileName) const;
    // Creates the folder (private, with missing parents) when nothing exists at its path.
    bool ensureDirectory(std::string* error = nullptr) const;

    bool save(const TuningProfile& profile, std::string* error = nullptr) override;
    bool remove(const std::string& profileName, std::string* error = nullptr) override;
    std::vector<TuningProfile> loadAll() const override;

private:
    bool usableDirectory(std::string* error) const;

    std::filesystem::path directory_;
};

}  // namespace varn
