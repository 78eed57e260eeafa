/*
 * Reads the virtual rig choice from the environment: only the exact value "1" turns it on, so
 * unset, "true" or "01" mean off.
 */
#include "Varn/app/LaunchOptions.hpp"

#include <cstdlib>
#include <cstring>

namespace varn {

LaunchOptions LaunchOptions::fromEnvironment()
{
    LaunchOptions options;
    const char* virtualRig = std::getenv(virtualRigVariable);
    options.virtualRig = virtualRig && std::strcmp(virtualRig, "1") == 0;
    return options;
}

}  // namespace varn
