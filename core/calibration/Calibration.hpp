// The physical rig description the operator enters once in the hardware settings:
// steps per degree, slew and acceleration limits per axis, tilt soft limit, camera field
// of view, driver microstepping and pan direction. A plain value with defaults, allowed
// ranges and a repair step; the calibration store persists it as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace varn {

struct Calibration {
    // A closed range of allowed values.
    struct Range {
        double lower;
        double upper;
        bool contains(double v) const { return v >= lower && v <= upper; }
    };

    double panStepsPerDegree = 800;
    double tiltStepsPerDegree = 1564.44;
    double panMaxSlewDegPerSec = 25;
    double tiltMaxSlewDegPerSec = 7;
    double tiltSoftLimitDegrees = 20;
    double panMaxAccelDegPerSec2 = 2000;
    double tiltMaxAccelDegPerSec2 = 2000;
    double hfovDegrees = 60;
    int microstep = 8;
    bool panDirectionInverted = false;

    // The allowed range of each bounded field, as the calibration pane shows them.
    struct Ranges {
        static constexpr Range panStepsPerDegree{1, 100000};
        static constexpr Range tiltStepsPerDegree{1, 100000};
        static constexpr Range panMaxSlewDegPerSec{1, 60};
        static constexpr Range tiltMaxSlewDegPerSec{0.5, 30};
        static constexpr Range tiltSoftLimitDegrees{0, 21};
        static constexpr Range panMaxAccelDegPerSec2{50, 20000};
        static constexpr Range tiltMaxAccelDegPerSec2{50, 20000};
        static constexpr Range hfovDegrees{0.5, 180};
        static constexpr int microstepMin = 1;
        static constexpr int microstepMax = 256;
    };

    static Calibration defaults() { return Calibration{}; }

    // A copy with every value forced into its range; non-finite values take their default.
    Calibration clamped() const;

    // All ten keys, always present.
    nlohmann::json toJson() const;
    // Missing or null keys take defaults; a wrongly typed value fails the whole decode
    // (the reason goes to `error`). No repair: callers apply clamped().
    static std::optional<Calibration> fromJson(const nlohmann::json& j, std::string* error = nullptr);

    bool operator==(const Calibration&) const = default;
};

}  // namespace varn
