// Where the vision layer looks for its model files, in this order: the models folder set in
// the settings ("perception.modelsFolder"), the folder named by $VARN_MODELS_DIR, the
// application's own models folder ($XDG_DATA_HOME/Varn/Models) and App/Resources/Models in
// the source checkout. Only absolute folders count: the current working directory is never
// searched. The project ships no model files; tests point the path at the shared models.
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

    // The first regular file `relativePath` (for example "person/yolo-fastest-1.1_body.cfg")
    // below one of the folders; a path that is absolute or climbs out with ".." finds nothing.
    std::optional<std::filesystem::path> find(const std::filesystem::path& relativePath) const;

    const std::vector<std::filesystem::path>& folders() const { return folders_; }

private:
    std::vector<std::filesystem::path> folders_;
};

}  // namespace varn
