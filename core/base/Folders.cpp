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
    // Only the forms that report through an error code: a folder we may not search must give
    // a reason, never an exception.
    std::error_code ec;
    const auto reason = [&](const std::string& what, const fs::path& path) {
        if (error) *error = what + " " + path.string() + ": " + ec.message();
        return false;
    };
    const auto notAFolder = [&] {
        if (error) *error = dir.string() + " is not a folder";
        return false;
    };
    fs::file_status st = fs::status(dir, ec);
    if (st.type() == fs::file_type::directory) return true;
    if (st.type() == fs::file_type::none) return reason("cannot use folder", dir);
    if (st.type() != fs::file_type::not_found) return notAFolder();
    // The missing levels, deepest first, up to the first one that exists or cannot be looked
    // at (one below a folder we may not search): creating under it then gives the reason.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        if (fs::status(p, ec).type() != fs::file_type::not_found) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (fs::create_directory(*it, ec)) fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
        else if (ec) return reason("cannot create folder", *it);
    }
    st = fs::status(dir, ec);
    if (st.type() == fs::file_type::directory) return true;
    if (st.type() == fs::file_type::none || st.type() == fs::file_type::not_found)
        return reason("cannot use folder", dir);
    return notAFolder();
}

}  // namespace varn::folders
