/*
 * Builds an ordered list of absolute folders and looks a relative file name up in them, where the
 * first folder holding a regular file wins. Candidates are gathered freely, even empty or relative
 * ones, because the constructor filters them. Files are looked up anew on each call, so a model
 * added later is found without rebuilding the list.
 */
#include "Varn/vision/ModelSearchPath.hpp"

#include "core/base/Folders.hpp"
#include "core/base/UserDefaults.hpp"

#include <cstdlib>
#include <system_error>

namespace varn {

ModelSearchPath::ModelSearchPath(std::vector<std::filesystem::path> folders)
{
    for (auto& folder : folders) {
        if (!folder.empty() && folder.is_absolute()) folders_.push_back(std::move(folder));
    }
}

ModelSearchPath ModelSearchPath::standard(const UserDefaults* defaults)
{
    std::vector<std::filesystem::path> folders;
    if (defaults) {
        if (auto configured = defaults->stringValue(defaultsKey)) folders.emplace_back(*configured);
    }
    if (const char* env = std::getenv(environmentVariable); env && *env) folders.emplace_back(env);
    folders.push_back(folders::varnDataDir() / "Models");
    std::error_code ec;
    // On Linux this link names the running executable. If it cannot be read, the installed folder
    // is left out of the list.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) folders.push_back(installedFolder(executable));
#ifdef VARN_SOURCE_DIR
    folders.push_back(std::filesystem::path(VARN_SOURCE_DIR) / "App" / "Resources" / "Models");
#endif
    return ModelSearchPath(std::move(folders));
}

std::filesystem::path ModelSearchPath::installedFolder(const std::filesystem::path& executable)
{
    if (executable.empty()) return {};
    // Normalising works on the text alone: it folds dot-dot parts without touching the disk or
    // requiring the folder to exist.
    return (executable.parent_path() / VARN_INSTALLED_MODELS_FROM_BIN).lexically_normal();
}

std::optional<std::filesystem::path> ModelSearchPath::find(const std::filesystem::path& relativePath) const
{
    if (relativePath.empty() || relativePath.is_absolute() || relativePath.has_root_name()) return std::nullopt;
    // Compares whole path components, so a name such as "a..b" is still allowed.
    for (const auto& part : relativePath) {
        if (part == "..") return std::nullopt;
    }
    for (const auto& folder : folders_) {
        const std::filesystem::path candidate = folder / relativePath;
        // With an error code, an unreadable folder counts as a miss instead of throwing, and the
        // search goes on.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace varn
