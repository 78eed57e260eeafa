#include "Varn/base/FileUserDefaults.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "core/base/Folders.hpp"
#include "core/base/Log.hpp"
#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

namespace varn {

namespace {

const log::Logger fileUserDefaultsLog("Varn", "defaults");

// Enough to tell what went wrong without one log line per member of a flood of them.
constexpr std::size_t kDroppedLinesLogged = 10;
constexpr int kCorruptCopiesKept = 100;

// Renames without replacing an existing file; false with errno set otherwise.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a check and a rename, racing only another instance.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::filesystem::path FileUserDefaults::defaultPath() { return folders::kelvoConfigDir() / "settings.json"; }

FileUserDefaults::FileUserDefaults(std::filesystem::path path, WriteFailures& failures)
    : path_(std::move(path)), failures_(failures), writer_(std::make_unique<SerialQueue>("defaults.writer"))
{
    load();
}

FileUserDefaults::~FileUserDefaults()
{
    flush();
    writer_->shutdown();
}

namespace {

struct Kept {
    std::string key;
    std::size_t bytes;
};

// The members a store keeps of what was parsed: none that is null or that the store would
// refuse, and, over the budget, none of the largest. What is left out is added to `dropped`.
std::map<std::string, nlohmann::json> keptMembers(nlohmann::json& object, std::vector<json::DroppedMember>& dropped)
{
    std::map<std::string, nlohmann::json> values;
    std::vector<Kept> kept;
    std::size_t keptBytes = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().is_null()) continue;
        if (auto refusal = UserDefaults::refusalOf(it.value())) {
            dropped.push_back({it.key(), *refusal});
            continue;
        }
        const std::size_t bytes = it.value().dump().size();
        kept.push_back({it.key(), bytes});
        keptBytes += bytes;
        values[it.key()] = std::move(it.value());
    }
    // Over the budget: the largest values go first, ours are all small.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.bytes > b.bytes; });
    for (const Kept& k : kept) {
        if (keptBytes <= FileUserDefaults::maxLoadedBytes) break;
        values.erase(k.key);
        keptBytes -= k.bytes;
        dropped.push_back(
            {k.key, "the settings are larger than " + std::to_string(FileUserDefaults::maxLoadedBytes) + " bytes"});
    }
    return values;
}

void logDropped(const std::vector<json::DroppedMember>& dropped)
{
    for (std::size_t i = 0; i < dropped.size() && i < kDroppedLinesLogged; ++i)
        fileUserDefaultsLog.warning("setting \"" + dropped[i].key + "\" dropped: " + dropped[i].reason);
    if (dropped.size() > kDroppedLinesLogged)
        fileUserDefaultsLog.warning(std::to_string(dropped.size() - kDroppedLinesLogged) + " more settings dropped");
}

}  // namespace

void FileUserDefaults::load()
{
    const std::string name = path_.filename().string();
    files::removeStaleTemporaries(path_.parent_path(), [&](std::string_view target) { return target == name; });

    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path_, ec);
    if (!std::filesystem::exists(status)) {
        // A folder we may not reach is reported now, not only at the first change.
        std::string error;
        if (status.type() == std::filesystem::file_type::none &&
            !folders::ensurePrivateDir(path_.parent_path(), &error))
            noteWrite(error);
        return;
    }
    std::string error;
    // A link is followed to the file it points at; one whose target is missing is reported
    // as that, not as the missing file it leads to.
    if (status.type() == std::filesystem::file_type::symlink &&
        std::filesystem::status(path_, ec).type() == std::filesystem::file_type::not_found &&
        !files::writeTarget(path_, &error)) {
        keepAsIs(error);
        return;
    }
    int errorNumber = 0;
    const auto text = files::readRegularFile(path_, maxFileBytes, &error, &errorNumber);
    // Only a file whose content is unusable (too large, not a regular file, not our JSON)
    // is moved aside; one that cannot be opened or read right now (permissions, a link
    // loop, an I/O error, no descriptors left) may be perfectly good.
    if (!text && errorNumber != EFBIG && errorNumber != EINVAL) {
        keepAsIs(error);
        return;
    }
    std::optional<json::ParsedMembers> parsed;
    if (text) {
        json::MemberLimits limits;
        limits.maxBytes = maxFileBytes;
        limits.maxDepth = maxValueDepth;
        parsed = json::parseMembers(*text, limits, &error);
    }
    if (!parsed) {
        moveAside(error);
        return;
    }
    std::vector<json::DroppedMember> dropped = std::move(parsed->dropped);
    auto values = keptMembers(parsed->object, dropped);
    logDropped(dropped);
    written_ = values;
    replaceAll(std::move(values));
}

void FileUserDefaults::keepAsIs(const std::string& why)
{
    // Writing would replace it.
    saving_ = false;
    const std::string message =
        "settings file unreadable (" + why + "); it is left as it is and settings are not saved until the next start";
    lastError_.set(message);
    fileUserDefaultsLog.error(message);
    failures_.report(WriteFailures::settings,
                     "Settings file unreadable (" + why + ") — settings are not saved until the next start");
}

void FileUserDefaults::moveAside(const std::string& why)
{
    // Every earlier copy is kept: each may hold the only record of some setting.
    auto aside = path_;
    aside += ".corrupt";
    bool moved = false;
    for (int n = 0; n < kCorruptCopiesKept && !moved; ++n) {
        auto candidate = aside;
        if (n > 0) candidate += "." + std::to_string(n);
        if (renameNoReplace(path_, candidate)) {
            aside = candidate;
            moved = true;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!moved) {
        keepAsIs(why + ", and it cannot be moved aside");
        return;
    }
    const std::string message = "settings file unreadable (" + why + "); moved aside to " + aside.string();
    lastError_.set(message);
    fileUserDefaultsLog.error(message);
}

void FileUserDefaults::flush()
{
    writer_->sync([] {});
}

std::string FileUserDefaults::lastError()
{
    flush();
    return lastError_.get();
}

void FileUserDefaults::persistChange(const std::string& key, const std::optional<nlohmann::json>& value)
{
    if (!saving_) return;
    {
        std::lock_guard lock(pendingMutex_);
        pending_[key] = value;
        if (std::exchange(writePosted_, true)) return;
    }
    writer_->post([this] { writePending(); });
}

std::optional<std::string> FileUserDefaults::encode(std::string& error) const
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [k, v] : written_) object[k] = v;
    // Every value was checked on its way in, so a failure here is a refusal of the whole file.
    auto text = json::dumpStrict(object, 2);
    // Indentation grows with nesting; a store it would push past the limit is written compact.
    if (text && text->size() + 1 > maxFileBytes) text = json::dumpStrict(object);
    if (!text) {
        error = "a setting holds a value that cannot be stored (not finite or not UTF-8)";
        return std::nullopt;
    }
    if (text->size() + 1 > maxFileBytes) {
        error = "the settings would take " + std::to_string(text->size()) + " bytes, more than the " +
                std::to_string(maxFileBytes) + " read back at start";
        return std::nullopt;
    }
    return *text + "\n";
}

void FileUserDefaults::writePending()
{
    std::map<std::string, std::optional<nlohmann::json>> changes;
    {
        std::lock_guard lock(pendingMutex_);
        changes.swap(pending_);
        writePosted_ = false;
    }
    if (changes.empty()) return;
    for (auto& [key, value] : changes) {
        if (value) written_[key] = std::move(*value);
        else written_.erase(key);
    }
    std::string error;
    const auto text = encode(error);
    unsigned mode = 0600;
    // Through a link, the file it points at is replaced and keeps its permissions.
    const auto target = text ? files::writeTarget(path_, &error, &mode) : std::nullopt;
    bool ok = false;
    if (target && (*target != path_ || folders::ensurePrivateDir(path_.parent_path(), &error)))
        ok = files::writeAtomically(*target, *text, &error, *target == path_ ? 0600 : mode);
    noteWrite(ok ? std::string() : error);
}

void FileUserDefaults::noteWrite(const std::string& error)
{
    // One log line and one report per cause, not one per slider step.
    if (lastError_.exchange(error) != error && !error.empty()) fileUserDefaultsLog.error("cannot save settings: " + error);
    if (error.empty()) failures_.clear(WriteFailures::settings);
    else failures_.report(WriteFailures::settings, "Settings not saved — " + error);
}

}  // namespace varn
