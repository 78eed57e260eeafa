// The typed commands the host sends to the rig (one line each). Equality compares
// the kind and the payload.
#pragma once

#include <cstdint>
#include <variant>

namespace varn {

struct HostCommand {
    // "V": signed step rates of both axes and the host's velocity sequence number.
    struct Velocity {
        std::int64_t panStepsPerSec = 0;
        std::int64_t tiltStepsPerSec = 0;
        std::int64_t seq = 0;
        bool operator==(const Velocity&) const = default;
    };
    // "EN": motor drivers on or off.
    struct Enable {
        bool on = false;
        bool operator==(const Enable&) const = default;
    };
    // "Z": set the absolute step counters (a re-zero; nothing moves).
    struct SetPosition {
        std::int64_t panSteps = 0;
        std::int64_t tiltSteps = 0;
        bool operator==(const SetPosition&) const = default;
    };
    // "E": emergency stop, latched until cleared.
    struct EStop {
        bool operator==(const EStop&) const = default;
    };
    // "H": home the tilt axis.
    struct Home {
        bool operator==(const Home&) const = default;
    };
    // "C": clear the emergency stop.
    struct ClearEStop {
        bool operator==(const ClearEStop&) const = default;
    };
    // "P": ping, answered only with an acknowledgement.
    struct Ping {
        bool operator==(const Ping&) const = default;
    };

    // Same order as the alternatives of Payload.
    enum class Kind { velocity, enable, setPosition, eStop, home, clearEStop, ping };

    using Payload = std::variant<Velocity, Enable, SetPosition, EStop, Home, ClearEStop, Ping>;
    Payload payload;

    static HostCommand velocity(std::int64_t panStepsPerSec, std::int64_t tiltStepsPerSec, std::int64_t seq)
    {
        return {Velocity{panStepsPerSec, tiltStepsPerSec, seq}};
    }
    static HostCommand enable(bool on) { return {Enable{on}}; }
    static HostCommand setPosition(std::int64_t panSteps, std::int64_t tiltSteps)
    {
        return {SetPosition{panSteps, tiltSteps}};
    }
    static HostCommand eStop() { return {EStop{}}; }
    static HostCommand home() { return {Home{}}; }
    static HostCommand clearEStop() { return {ClearEStop{}}; }
    static HostCommand ping() { return {Ping{}}; }

    Kind kind() const { return static_cast<Kind>(payload.index()); }

    // The payload when it is of kind T, else null.
    template <typename T>
    const T* get() const
    {
        return std::get_if<T>(&payload);
    }
    template <typename T>
    bool is() const
    {
        return std::holds_alternative<T>(payload);
    }

    bool operator==(const HostCommand&) const = default;
};

}  // namespace varn
