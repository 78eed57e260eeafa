// Choices that hold for one run of the application, read from its environment at start-up.
// Nothing here is ever saved: the user's own settings, camera and rig choice stay as they are
// for the next run. `scripts/run` sets them for a first run on a machine without a camera.
#pragma once

namespace varn {

struct LaunchOptions {
    // "1": the operator session runs on the virtual rig, a crop window panning the camera's
    // wide frame, so that the framing visibly follows the subject with no motor to move the
    // camera (the built-in rig emulation turns none).
    static constexpr const char* virtualRigVariable = "VARN_VIRTUAL_RIG";

    bool virtualRig = false;

    static LaunchOptions fromEnvironment();
};

}  // namespace varn
