// A 128-bit random identifier (version 4 layout). Detection passes give every person a
// fresh one; equality of people is equality of their identifiers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace varn {

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    // A fresh random identifier; thread-safe.
    static Uuid random();

    // Lower-case 8-4-4-4-12 hexadecimal form.
    std::string toString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace varn
