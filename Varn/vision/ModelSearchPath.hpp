// Where the vision layer looks for its model files, in this order: the models folder set in
// the settings ("perception.modelsFolder"), the folder named by $VARN_MODELS_DIR, the
// application's own models folder ($XDG_DATA_HOME/Varn/Models), the models installed with the
// application (share/kelvo/Models beside the bin folder of the running executable) and
// App/Resources/Models in the source checkout it was built from. Only absolute folders count:
// the current working directory is never searched. The repository ships the models under
// App/Resources/Models, so neither a checkout nor an installed copy needs a setting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varn {

class UserDefaults;

class ModelSearchPath {
public:
    static constexpr const char* defaultsKey = "perception.modelsFolder";
    static constexpr const char* environmentVariable = "VARN_MODELS_DIR";

    ModelSearchPath() = default;
    // Relative or empty folders are dropped.
    explicit ModelSearchPath(std::vector<std::filesystem::path> folders);

    // The standard order above; `defaults` may be null.
    static ModelSearchPath standard(const UserDefaults* defaults);
    // The installed models folder for the executable at `executable` (absolute): for
    // <prefix>/bin/kelvo, <prefix>/share/kelvo/Models. Empty for an empty path.
    static std::filesystem::path installedFolder(const std::filesystem::path& executable);

    // The first regular file `relativePath` (for example "Person/yolo-fastest-1.1_body.cfg")
    // below one of the folders; a path that is absolute or climbs out with ".." finds nothing.
    std::optional<std::filesystem::path> find(const std::filesystem::path& relativePath) const;

    const std::vector<std::filesystem::path>& folders() const { return folders_; }

private:
    std::vector<std::filesystem::path> folders_;
};

}  // namespace varn
