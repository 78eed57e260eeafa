#include "core/base/Folders.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace varn::folders {

namespace {

bool absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value && fs::path(value).is_absolute();
}

fs::path fromEnvironment(const char* name, const fs::path& fallback)
{
    // The XDG rules ignore relative paths.
    if (absoluteVariable(name)) return fs::path(std::getenv(name));
    return fallback;
}

}  // namespace

fs::path homeDir()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home);
    return fs::path("/");
}

std::optional<std::string> unavailableReason()
{
    if (absoluteVariable("HOME")) return std::nullopt;
    if (absoluteVariable("XDG_CONFIG_HOME") && absoluteVariable("XDG_DATA_HOME")) return std::nullopt;
    return std::string("HOME is not set to an absolute folder (nor are XDG_CONFIG_HOME and XDG_DATA_HOME), so "
                       "there is no folder for the settings and data");
}

fs::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", homeDir() / ".config"); }
fs::path dataHome() { return fromEnvironment("XDG_DATA_HOME", homeDir() / ".local" / "share"); }

fs::path kelvoConfigDir() { return configHome() / "Kelvo"; }
fs::path varnDataDir() { return dataHome() / "Varn"; }
fs::path kelvoDataDir() { return dataHome() / "Kelvo"; }

bool ensurePrivateDir(const fs::path& dir, std::string* error)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    std::vector<fs::path> created;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        created.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        if (fs::create_directory(*it, ec) || fs::is_directory(*it)) {
            fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
            continue;
        }
        if (error) *error = "cannot create folder " + it->string() + ": " + ec.message();
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        if (error) *error = dir.string() + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace varn::folders
