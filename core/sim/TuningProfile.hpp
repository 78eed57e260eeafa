// A named tuning for the simulator: the pan control parameters plus the simulated
// detection latency, detection noise and subject sway. Four profiles are built in; the
// developer saves more as JSON files (see TuningProfileStore). Also holds the profile
// file format and the rule that turns a profile name into a file name.
#pragma once

#include "core/control/ControlParams.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varn {

namespace KelvoCore {
inline constexpr const char* version = "0.1.0-phase1";
inline constexpr const char* banner = "KelvoCore 0.1.0-phase1";
}  // namespace KelvoCore

struct TuningProfile {
    // Profile names are capped so that the file name stays far below the file system's
    // limit; longer names are refused, not shortened (two names must not collide).
    static constexpr std::size_t maxNameBytes = 120;

    std::string name;
    bool isBuiltIn = false;
    ControlParams params;
    double latencyMs = 80;
    double detectionNoiseSigma = 0.012;
    double swayAmplitudeDeg = 0.6;

    // "Default", "Cinematic", "News", "Locked-down", in that order.
    static const std::vector<TuningProfile>& builtIns();
    // The "Default" built-in.
    static const TuningProfile& defaultProfile();

    // The file text: pretty-printed with sorted keys, all 24 parameters written.
    // nullopt when a value is not finite (such a profile is not saved).
    std::optional<std::string> encode() const;
    // Requires the six top-level keys with their JSON types; unknown keys are ignored;
    // missing parameters take the default pan values and the parameter clamps apply; every
    // value is then brought within the simulator's ranges (clampToRanges).
    static std::optional<TuningProfile> decode(const std::string& text, std::string* error = nullptr);

    // The ranges of the simulator's realism controls.
    static constexpr ClosedRange latencyMsRange{0, 200};
    static constexpr ClosedRange detectionNoiseSigmaRange{0, 0.05};
    static constexpr ClosedRange swayAmplitudeDegRange{0, 3};

    // Brings the realism values and the parameters within the ranges the simulator's controls
    // offer (values no saved profile can hold, like 1e308, would make the simulated positions
    // not-a-number). True when nothing had to change.
    bool clampToRanges();

    friend bool operator==(const TuningProfile&, const TuningProfile&) = default;
};

namespace TuningProfileNames {

// "/" and ":" become "-", white space and line breaks are trimmed from both ends, an
// empty result becomes "untitled"; ".json" is appended.
std::string fileName(const std::string& profileName);

// Why a profile name cannot name a file: it holds a control character, or it is longer
// than TuningProfile::maxNameBytes. nullopt for an acceptable name.
std::optional<std::string> refusal(const std::string& profileName);

// White space and line breaks removed from both ends.
std::string trimmed(const std::string& text);

// Case-insensitive comparison of names (ASCII letters folded; other bytes compared as
// they are). Negative, zero or positive.
int compareCaseInsensitive(const std::string& a, const std::string& b);

// True when the name compares the same as one of the built-ins' names.
bool isBuiltInName(const std::string& name);

// Stable sort by name, case-insensitive.
void sortByName(std::vector<TuningProfile>& profiles);

// The simulator's user list: the given (sorted) profiles without those named like a built-in.
std::vector<TuningProfile> userList(std::vector<TuningProfile> loaded);

}  // namespace TuningProfileNames

}  // namespace varn
