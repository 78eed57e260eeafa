// The rig's fault bit set as status frames carry it. Any raw value is kept,
// unknown bits included.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace varn {

struct RigFlags {
    std::int64_t rawValue = 0;

    // No motion line arrived within the rig's watchdog timeout; motion is held at zero.
    static const RigFlags watchdogTripped;
    // The motors are driven beyond their step-rate or acceleration limit.
    static const RigFlags overDemand;
    // The tilt axis stands at its soft limit.
    static const RigFlags tiltAtSoftLimit;

    constexpr RigFlags() = default;
    constexpr explicit RigFlags(std::int64_t raw) : rawValue(raw) {}
    // The union of the members given.
    constexpr RigFlags(std::initializer_list<RigFlags> members)
    {
        for (RigFlags m : members) rawValue |= m.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(RigFlags member) const
    {
        return (rawValue & member.rawValue) == member.rawValue;
    }

    constexpr RigFlags unionWith(RigFlags other) const { return RigFlags(rawValue | other.rawValue); }
    constexpr RigFlags intersection(RigFlags other) const { return RigFlags(rawValue & other.rawValue); }
    constexpr RigFlags symmetricDifference(RigFlags other) const
    {
        return RigFlags(rawValue ^ other.rawValue);
    }
    constexpr RigFlags subtracting(RigFlags other) const { return RigFlags(rawValue & ~other.rawValue); }

    constexpr bool isSubset(RigFlags of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(RigFlags of) const { return of.isSubset(*this); }
    constexpr bool isDisjoint(RigFlags with) const { return (rawValue & with.rawValue) == 0; }

    // Adds the member; true when it was not there before.
    constexpr bool insert(RigFlags member)
    {
        const bool was = contains(member);
        rawValue |= member.rawValue;
        return !was;
    }
    // Removes the member; true when it was there.
    constexpr bool remove(RigFlags member)
    {
        const bool was = contains(member) && !member.isEmpty();
        rawValue &= ~member.rawValue;
        return was;
    }
    // Forms the union in place.
    constexpr void update(RigFlags other) { rawValue |= other.rawValue; }

    constexpr RigFlags operator|(RigFlags o) const { return unionWith(o); }
    constexpr RigFlags operator&(RigFlags o) const { return intersection(o); }
    constexpr RigFlags operator^(RigFlags o) const { return symmetricDifference(o); }
    constexpr bool operator==(const RigFlags&) const = default;
};

inline constexpr RigFlags RigFlags::watchdogTripped{std::int64_t{1}};
inline constexpr RigFlags RigFlags::overDemand{std::int64_t{2}};
inline constexpr RigFlags RigFlags::tiltAtSoftLimit{std::int64_t{4}};

}  // namespace varn
