// The typed messages the rig sends to the host (one line each): status frames,
// acknowledgements and events. Equality compares the kind and the payload.
#pragma once

#include "core/rig/RigFlags.hpp"
#include "core/rig/RigState.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace varn {

struct DeviceMessage {
    // "S": both absolute step counters (pan not wrapped), state, flags and the
    // sequence number of the last velocity line the rig received (0 before the first).
    struct Status {
        std::int64_t panSteps = 0;
        std::int64_t tiltSteps = 0;
        RigState state = RigState::disabled;
        RigFlags flags;
        std::int64_t seq = 0;
        bool operator==(const Status&) const = default;
    };
    // "A": the seq of the acknowledged velocity line, 0 for every other command.
    struct Ack {
        std::int64_t seq = 0;
        bool operator==(const Ack&) const = default;
    };
    // "!": an event code and its text.
    struct Event {
        std::int64_t code = 0;
        std::string message;
        bool operator==(const Event&) const = default;
    };

    // Same order as the alternatives of Payload.
    enum class Kind { status, ack, event };

    using Payload = std::variant<Status, Ack, Event>;
    Payload payload;

    static DeviceMessage status(std::int64_t panSteps, std::int64_t tiltSteps, RigState state, RigFlags flags,
                                std::int64_t seq)
    {
        return {Status{panSteps, tiltSteps, state, flags, seq}};
    }
    static DeviceMessage ack(std::int64_t seq) { return {Ack{seq}}; }
    static DeviceMessage event(std::int64_t code, std::string message) { return {Event{code, std::move(message)}}; }

    Kind kind() const { return static_cast<Kind>(payload.index()); }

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

    bool operator==(const DeviceMessage&) const = default;
};

}  // namespace varn
