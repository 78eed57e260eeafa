// The persistent user defaults store: one JSON object in
// $XDG_CONFIG_HOME/Kelvo/settings.json, rewritten atomically on every change, so a
// crash keeps either the old or the new file, never a torn one.
#pragma once

#include "core/base/LockedCell.hpp"
#include "core/base/UserDefaults.hpp"

#include <filesystem>
#include <string>

namespace varn {

class FileUserDefaults final : public UserDefaults {
public:
    static std::filesystem::path defaultPath();

    // Loads `path`. An unreadable or malformed file is moved aside to "<name>.corrupt"
    // (so nothing is lost) and the store starts empty.
    explicit FileUserDefaults(std::filesystem::path path = defaultPath());

    const std::filesystem::path& path() const { return path_; }
    // The last write or load failure, empty when the store is healthy.
    std::string lastError() const;

private:
    void persist(const std::map<std::string, nlohmann::json>& values) override;

    std::filesystem::path path_;
    LockedCell<std::string> lastError_;
};

}  // namespace varn
