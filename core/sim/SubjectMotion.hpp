// How the tuning simulator's synthetic subject moves, and the wave shape of its
// auto-sweep. Each case is identified by its text, which the pickers show.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace varn {

enum class SubjectMotion { staticHold, autoSweep, walk, manual };
enum class SweepWave { sine, triangle };

inline constexpr std::array<SubjectMotion, 4> allSubjectMotions{SubjectMotion::staticHold, SubjectMotion::autoSweep,
                                                                 SubjectMotion::walk, SubjectMotion::manual};
inline constexpr std::array<SweepWave, 2> allSweepWaves{SweepWave::sine, SweepWave::triangle};

// "Static", "Auto-sweep", "Walk", "Manual".
constexpr const char* subjectMotionText(SubjectMotion m)
{
    switch (m) {
    case SubjectMotion::staticHold: return "Static";
    case SubjectMotion::autoSweep: return "Auto-sweep";
    case SubjectMotion::walk: return "Walk";
    case SubjectMotion::manual: return "Manual";
    }
    return "";
}

// "Sine", "Triangle".
constexpr const char* sweepWaveText(SweepWave w)
{
    return w == SweepWave::sine ? "Sine" : "Triangle";
}

inline std::optional<SubjectMotion> subjectMotionFromText(const std::string& text)
{
    for (SubjectMotion m : allSubjectMotions)
        if (text == subjectMotionText(m)) return m;
    return std::nullopt;
}

inline std::optional<SweepWave> sweepWaveFromText(const std::string& text)
{
    for (SweepWave w : allSweepWaves)
        if (text == sweepWaveText(w)) return w;
    return std::nullopt;
}

}  // namespace varn
