// Facts about the machine and the build for the diagnostics manifest and README.
#pragma once

#include <filesystem>
#include <string>

namespace varn::diagnostics {

// The fixed identifier of the application (there is no bundle to read one from).
inline constexpr const char* kBundleIdentifier = "org.varn.Kelvo";
// The application's name as the user sees it.
inline constexpr const char* kAppName = "Kelvo";

// The build's version ("?" when unknown) and build number ("?" when unknown).
std::string appShortVersion();
std::string appBuildNumber();

// The machine model: the firmware's product name, else the device-tree model, else
// "unknown". The roots are parameters for tests.
std::string hardwareModel(const std::filesystem::path& dmiProductName = "/sys/class/dmi/id/product_name",
                          const std::filesystem::path& deviceTreeModel = "/proc/device-tree/model");

// The distribution's PRETTY_NAME from os-release (else "Linux") and the kernel release:
// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
std::string osVersionText(const std::filesystem::path& osRelease = "/etc/os-release");

}  // namespace varn::diagnostics
