// Helpers that clamp instead of overflowing: step counters, step rates and set-position
// targets can carry any value a line holds (ends of the signed 64-bit range), and an angle
// stays within a tilt limit.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace varn::saturating {

inline constexpr std::int64_t maxInt64 = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t minInt64 = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? maxInt64 : minInt64;
    return sum;
}

constexpr std::int64_t negate(std::int64_t v)
{
    return v == minInt64 ? maxInt64 : -v;
}

constexpr std::int64_t magnitude(std::int64_t v)
{
    if (v == minInt64) return maxInt64;
    return v < 0 ? -v : v;
}

// Cuts toward zero; NaN gives 0, values beyond the range give its ends.
inline std::int64_t truncate(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 0x1p63) return maxInt64;
    if (v < -0x1p63) return minInt64;
    return static_cast<std::int64_t>(v);
}

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3); NaN gives 0, values
// beyond the range give its ends.
inline std::int64_t roundHalfAway(double v)
{
    return truncate(std::round(v));
}

// value limited to [-limit, limit] without assuming limit >= 0.
inline double clampSymmetric(double value, double limit)
{
    if (value > limit) return limit;
    if (value < -limit) return -limit;
    return value;
}

}  // namespace varn::saturating
