// A test camera for machines without one: when the environment variable
// VARN_TEST_CAMERA_FILE names a video file, the camera layer lists one extra camera,
// "Test video", that plays the file in a loop at the file's frame rate. Its frames take the
// same road as a real camera's: '420v' pooled buffers delivered on a "camera.video" thread,
// stamped with the monotonic clock at capture, newest first when the consumer is slow.
// A test seam, not a feature: nothing else in the application knows about it.
#pragma once

#include "Varn/camera/CameraBackend.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace varn {

namespace TestVideoCamera {

inline constexpr const char* environmentVariable = "VARN_TEST_CAMERA_FILE";
inline constexpr const char* uniqueID = "test-video";
inline constexpr const char* name = "Test video";

// The file the environment names, when it is a regular file.
std::optional<std::filesystem::path> configuredFile();

// The camera that plays `file`; nullptr with a reason when the file cannot be decoded.
std::unique_ptr<CameraInput> openInput(const std::filesystem::path& file, std::string* error);

// `inner`'s cameras plus the test camera playing `file`.
std::shared_ptr<CameraBackend> wrap(std::shared_ptr<CameraBackend> inner, std::filesystem::path file);

// The system's cameras, with the test camera when the environment asks for it.
std::shared_ptr<CameraBackend> wrapIfConfigured(std::shared_ptr<CameraBackend> inner);

}  // namespace TestVideoCamera

}  // namespace varn
