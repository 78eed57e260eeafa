#include "Varn/base/FileUserDefaults.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "core/base/Folders.hpp"
#include "core/base/Log.hpp"
#include "core/base/StrictJson.hpp"

#include <system_error>

namespace varn {

namespace {

const log::Logger logger("Varn", "defaults");
constexpr size_t kMaxSettingsBytes = 16 * 1024 * 1024;

}  // namespace

std::filesystem::path FileUserDefaults::defaultPath() { return folders::kelvoConfigDir() / "settings.json"; }

FileUserDefaults::FileUserDefaults(std::filesystem::path path) : path_(std::move(path))
{
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return;
    std::string error;
    auto text = files::readRegularFile(path_, kMaxSettingsBytes, &error);
    std::optional<nlohmann::json> parsed;
    if (text) parsed = json::parse(*text, &error);
    if (parsed && parsed->is_object()) {
        std::map<std::string, nlohmann::json> values;
        for (auto it = parsed->begin(); it != parsed->end(); ++it)
            if (!it.value().is_null()) values[it.key()] = it.value();
        replaceAll(std::move(values));
        return;
    }
    if (parsed) error = "the settings file does not hold a JSON object";
    auto aside = path_;
    aside += ".corrupt";
    std::filesystem::rename(path_, aside, ec);
    const std::string message = "settings file unreadable (" + error + "); moved aside to " + aside.string();
    lastError_.set(message);
    logger.error(message);
}

std::string FileUserDefaults::lastError() const { return lastError_.get(); }

void FileUserDefaults::persist(const std::map<std::string, nlohmann::json>& values)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [k, v] : values) object[k] = v;
    std::string error;
    auto text = json::dumpStrict(object, 2);
    bool ok = false;
    if (!text) {
        error = "a setting holds a value that cannot be stored (not finite or not UTF-8)";
    } else if (folders::ensurePrivateDir(path_.parent_path(), &error)) {
        ok = files::writeAtomically(path_, *text + "\n", &error);
    }
    lastError_.set(ok ? std::string() : error);
    if (!ok) logger.error("cannot save settings: " + error);
}

}  // namespace varn
