// The 24 tuning parameters of one axis of the control law, with the pan and tilt
// built-in sets, the clamps and the JSON form stored in tuning profiles. Error
// quantities are normalised (1 = half the field of view); velocities in degrees per
// second, times in seconds. A plain value.
//
// The default constructor gives the pan set. The 24-argument constructor applies the
// five clamps; assigning a field afterwards stores it unclamped (the control law clamps
// again where it reads).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace varn {

struct ClosedRange {
    double lower;
    double upper;
};

struct ControlParams {
    double deadbandEnter = 0.06;
    double deadbandExit = 0.04;
    double vMax = 24;
    double kP = 1.0;
    double kD = 0.3;
    double responseExponent = 1.5;
    double minTrackingFraction = 0.12;
    double softLandingError = 0.12;
    double softLandingDecelFloor = 0.18;
    double softLandingDecelRef = 6;
    double panTrim = 0;
    bool leadRoomEnabled = true;
    double leadRoomMax = 0.33;
    double leadResponse = 0.8;
    double leadSmoothingTau = 0.4;
    double feedForwardReleaseTau = 0;
    double leadVelThreshold = 0.05;
    double feedForwardGain = 1.0;
    bool feedForwardEnabled = false;
    double filterTau = 0.1;
    double aMax = 40;
    bool nudgeEnabled = true;
    double nudgeDurationSec = 0.8;
    double nudgeFraction = 0.12;

    static constexpr ClosedRange panTrimRange{-0.4, 0.4};
    static constexpr ClosedRange leadRoomMaxRange{0.0, 0.45};
    static constexpr ClosedRange feedForwardGainRange{0.0, 1.0};
    static constexpr ClosedRange softLandingDecelFloorRange{0.05, 1.0};
    static constexpr double softLandingDecelRefMin = 1e-6;
    // The least acceleration limit the control law uses (deg/s^2): a limit of 0 or less
    // would never let the axis stop, or drive it away from its target.
    static constexpr double aMaxMin = 1.0;

    ControlParams() = default;
    // Fields in stored order; the five clamped fields are clamped.
    ControlParams(double deadbandEnter, double deadbandExit, double vMax, double kP, double kD,
                  double responseExponent, double minTrackingFraction, double softLandingError,
                  double softLandingDecelFloor, double softLandingDecelRef, double panTrim,
                  bool leadRoomEnabled, double leadRoomMax, double leadResponse, double leadSmoothingTau,
                  double feedForwardReleaseTau, double leadVelThreshold, double feedForwardGain,
                  bool feedForwardEnabled, double filterTau, double aMax, bool nudgeEnabled,
                  double nudgeDurationSec, double nudgeFraction);

    // The pan set and the tilt set.
    static ControlParams defaults() { return {}; }
    static ControlParams tiltDefault();

    // Applies the five clamps in place.
    void applyClamps();

    // All 24 keys, in the stored-record order (an ordered object, so it dumps in that order).
    nlohmann::ordered_json toJson() const;
    // The same as text; nullopt when a field is not finite (JSON has no such number).
    std::optional<std::string> toJsonText(int indent = -1) const;

    // Every key optional: missing or null keys take the pan set, unknown keys are ignored,
    // a present key of the wrong type (or a non-object) fails the whole read with a reason
    // in `error`. The clamps are applied after reading.
    static std::optional<ControlParams> fromJson(const nlohmann::json& j, std::string* error = nullptr);
    static std::optional<ControlParams> fromJson(const nlohmann::ordered_json& j, std::string* error = nullptr);
    static std::optional<ControlParams> fromJsonText(const std::string& text, std::string* error = nullptr);

    friend bool operator==(const ControlParams&, const ControlParams&) = default;
};

}  // namespace varn
