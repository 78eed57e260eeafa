/*
 * Saves, removes and loads tuning profiles as files in one folder, where the profile's name
 * determines the file. Each of these operations checks the folder first, and the checks on files
 * look at the directory entry itself, not at what a link points to. Saving and removing report
 * failure as false with a message, while loading logs a bad file and goes on, so one of them does
 * not cost the others.
 */
#include "Varn/simulator/FileTuningProfileStore.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "core/base/Folders.hpp"
#include "core/base/Log.hpp"

#include <string>
#include <system_error>

namespace varn {

namespace fs = std::filesystem;

namespace {

bool isSymlink(const fs::path& path)
{
    // A path where nothing exists is not a link, so a first save gets past this check.
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

void setError(std::string* error, std::string text)
{
    if (error) *error = std::move(text);
}

}  // namespace

// The default folder can itself be empty. The store is still built then, and usableDirectory
// refuses the later operations.
FileTuningProfileStore::FileTuningProfileStore(fs::path directory)
    : directory_(directory.empty() ? defaultDirectory() : std::move(directory))
{
}

fs::path FileTuningProfileStore::defaultDirectory()
{
    const fs::path data = folders::dataHome();
    // A relative data folder would make the location depend on the working directory, so it counts
    // as unknown.
    if (data.empty() || !data.is_absolute()) return {};
    return data / "Kelvo" / "TuningProfiles";
}

fs::path FileTuningProfileStore::fileURL(const std::string& profileName) const
{
    return directory_ / TuningProfileNames::fileName(profileName);
}

bool FileTuningProfileStore::usableDirectory(std::string* error) const
{
    if (directory_.empty()) {
        setError(error, "No data folder is known for the tuning profiles.");
        return false;
    }
    if (isSymlink(directory_)) {
        setError(error, "The profile folder " + directory_.string() + " is a symbolic link.");
        return false;
    }
    return true;
}

bool FileTuningProfileStore::ensureDirectory(std::string* error) const
{
    if (!usableDirectory(error)) return false;
    std::error_code ec;
    // What already exists is left as it is, permissions included; only a newly created folder is
    // made private.
    if (fs::exists(fs::symlink_status(directory_, ec))) return true;
    return folders::ensurePrivateDir(directory_, error);
}

bool FileTuningProfileStore::save(const TuningProfile& profile, std::string* error)
{
    // The name is checked before the folder is created, so a refused profile leaves nothing on
    // disk.
    if (auto refusal = TuningProfileNames::refusal(profile.name)) {
        setError(error, *refusal);
        return false;
    }
    if (!ensureDirectory(error)) return false;
    // Encoding comes before any writing, so a profile that cannot be encoded leaves the previously
    // saved file untouched.
    const std::optional<std::string> text = profile.encode();
    if (!text) {
        setError(error, "The profile holds a value that is not a number.");
        return false;
    }
    const fs::path file = fileURL(profile.name);
    if (isSymlink(file)) {
        setError(error, file.string() + " is a symbolic link.");
        return false;
    }
    return files::writeAtomically(file, *text, error);
}

bool FileTuningProfileStore::remove(const std::string& profileName, std::string* error)
{
    if (!usableDirectory(error)) return false;
    const fs::path file = fileURL(profileName);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(file, ec);
    // A file that is already gone counts as removed, so the call can be repeated.
    if (!fs::exists(st)) return true;
    // Needed because fs::remove would also delete a link or an empty folder of that name.
    if (!fs::is_regular_file(st)) {
        setError(error, file.string() + " is not a profile file.");
        return false;
    }
    // False without an error code means the file vanished after the check above, which is the
    // wanted result too.
    if (!fs::remove(file, ec) && ec) {
        setError(error, "Cannot remove " + file.string() + ": " + ec.message());
        return false;
    }
    return true;
}

std::vector<TuningProfile> FileTuningProfileStore::loadAll() const
{
    static const log::Logger logger("Varn", "profiles");
    std::vector<TuningProfile> out;
    if (!usableDirectory(nullptr)) return out;
    // What a save killed between writing and renaming left behind.
    files::removeStaleTemporaries(directory_, [](std::string_view target) { return target.ends_with(".json"); });
    std::error_code ec;
    fs::directory_iterator it(directory_, ec);
    // Before the first save the folder may not exist; that gives an empty list and no log line.
    if (ec) return out;
    std::size_t files = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() != ".json") continue;
        std::error_code stEc;
        if (!fs::is_regular_file(fs::symlink_status(path, stEc))) continue;
        // A folder filled by mistake (or on purpose) must not hold up the profile list for
        // long, so the rest of the folder is not even listed.
        if (files == maxFiles) {
            logger.warning("tuning profile folder " + directory_.string() + " holds more than " +
                           std::to_string(maxFiles) + " profile files; the rest are skipped");
            break;
        }
        // Counted before reading, so files that turn out to be invalid use up the limit too.
        // Exactly 256 files load without a warning; the 257th triggers it.
        ++files;
        std::string error;
        // Both steps share `error`: if reading fails, decoding is skipped and the log shows the
        // reason for the read failure.
        const std::optional<std::string> text = files::readRegularFileNoLinks(path, maxFileBytes, &error);
        std::optional<TuningProfile> profile;
        if (text) profile = TuningProfile::decode(*text, &error);
        if (profile) out.push_back(std::move(*profile));
        else logger.warning("tuning profile " + path.string() + " skipped: " + error);
    }
    // Listing order is unspecified, so the result is sorted. Past the limit, that same listing
    // order decides which files were read.
    TuningProfileNames::sortByName(out);
    return out;
}

}  // namespace varn
