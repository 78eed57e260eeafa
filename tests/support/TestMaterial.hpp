// Where the tests and benchmarks of the vision layer find their material: the models shipped
// in the repository (App/Resources/Models), the ground-truth boxes under tests/data, and the
// vtest.avi sequence (768x576, 795 frames of people crossing a plaza) that Debian's opencv-doc
// installs; scripts/setup installs that package. Nothing here depends on the user's settings
// or environment.
#pragma once

#include "Varn/vision/ModelSearchPath.hpp"

#include <filesystem>
#include <string>

namespace varn::test {

// The models folder of this checkout, alone on the search path.
inline ModelSearchPath repositoryModels()
{
    return ModelSearchPath({std::filesystem::path(VARN_SOURCE_DIR) / "App" / "Resources" / "Models"});
}

// A file under tests/data ("vtest_gt.txt": every frame; "vtest_gt_subset.txt": 56 frames).
inline std::string testDataPath(const std::string& name)
{
    return (std::filesystem::path(VARN_TEST_DATA_DIR) / name).string();
}

inline std::string vtestVideoPath()
{
    return VARN_VTEST_VIDEO;
}

}  // namespace varn::test
