// The per-frame record the capture engine hands to the vision engine, the clip recorder
// and the preview, and the value types the engine publishes about the cameras.
#pragma once

#include "Varn/camera/PixelBuffer.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varn {

// One captured frame. Created only by the capture engine; the pixels are shared, never copied.
struct CameraFrame {
    PixelBufferPtr pixelBuffer;
    // Presentation time in host seconds (the kernel's capture stamp on the monotonic clock);
    // `hostArrivalTime` when the frame carries no usable stamp.
    double timestamp = 0;
    // The host monotonic clock when the frame reached the engine.
    double hostArrivalTime = 0;
};

struct FrameSize {
    double width = 0;
    double height = 0;
    bool operator==(const FrameSize&) const = default;
};

// The size published whenever the open camera's format is not known.
inline constexpr FrameSize kDefaultFrameSize{1280, 720};

struct CameraDeviceInfo {
    std::string uniqueID;
    std::string localizedName;
    bool isBuiltIn = false;
    bool operator==(const CameraDeviceInfo&) const = default;
};

enum class CameraAuthState { notDetermined, denied, restricted, authorized, noDevice };

const char* toString(CameraAuthState state);

struct CameraEngineState {
    CameraAuthState authState = CameraAuthState::notDetermined;
    std::optional<std::string> activeDeviceName;
    std::optional<std::string> activeDeviceID;
    bool isRunning = false;
    FrameSize frameSize = kDefaultFrameSize;
    std::vector<CameraDeviceInfo> availableDevices;
    bool operator==(const CameraEngineState&) const = default;
};

}  // namespace varn
