// A small deterministic 64-bit generator (SplitMix64) with uniform and Gaussian
// draws, so a simulation run repeats exactly from its seed. Also usable as the
// engine of any standard random-number facility.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace varn {

struct SeededRNG {
    using result_type = std::uint64_t;

    std::uint64_t state = 0;

    constexpr explicit SeededRNG(std::uint64_t seed) : state(seed) {}

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

    constexpr std::uint64_t next()
    {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    constexpr result_type operator()() { return next(); }

    // Uniform in [0, 1): the top 53 bits of one draw.
    constexpr double nextUnit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

    // Normally distributed; always consumes two draws (Box-Muller, cosine branch).
    double gaussian(double mean, double sigma)
    {
        double u1 = nextUnit();
        const double u2 = nextUnit();
        u1 = std::max(u1, std::numeric_limits<double>::min());
        return mean + sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }
};

}  // namespace varn
