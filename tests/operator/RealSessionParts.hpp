// The parts of an operator session with the real perception (the repository's models) whose
// files all go below one folder: bench clips, the control engine's data, the live tuning
// input and loop traces. The camera stays the default one (the test camera when
// VARN_TEST_CAMERA_FILE names a video). For the end-to-end tests and the window benchmarks.
#pragma once

#include "Varn/operator/OperatorModel.hpp"
#include "tests/support/TestMaterial.hpp"

#include <filesystem>

namespace varn::testing {

inline OperatorModel::Parts realSessionParts(const std::filesystem::path& folder)
{
    OperatorModel::Parts parts;
    parts.makeTracker = [](TaskQueue& q, const UserDefaults& d) {
        return VisionSubjectTracker::create(q, d, VisionSubjectTracker::standardEngineParts(test::repositoryModels()));
    };
    parts.makeClipRecorder = [folder] {
        ClipRecorder::Options clipOptions;
        clipOptions.baseDir = folder / "clips";
        return ClipRecorder::create(clipOptions);
    };
    parts.engineOptions.dataFolder = folder / "data";
    parts.tuningInputPath = folder / "tuning-input.json";
    parts.traceFolder = folder / "traces";
    return parts;
}

}  // namespace varn::testing
