// A rig command the operator model queues for the control engine's next tick (enable with
// a flag, set position in steps, emergency stop, clear, home). The tick sends the queued
// commands in order through the link client's reliable delivery. A plain value.
#pragma once

#include <cstdint>

namespace varn {

struct LinkCommand {
    enum class Kind { enable, setPosition, eStop, clear, home };

    Kind kind = Kind::eStop;
    bool on = false;               // enable
    std::int64_t panSteps = 0;     // setPosition
    std::int64_t tiltSteps = 0;    // setPosition

    static LinkCommand enable(bool on) { return {Kind::enable, on, 0, 0}; }
    static LinkCommand setPosition(std::int64_t panSteps, std::int64_t tiltSteps)
    {
        return {Kind::setPosition, false, panSteps, tiltSteps};
    }
    static LinkCommand eStop() { return {Kind::eStop, false, 0, 0}; }
    static LinkCommand clear() { return {Kind::clear, false, 0, 0}; }
    static LinkCommand home() { return {Kind::home, false, 0, 0}; }

    friend bool operator==(const LinkCommand&, const LinkCommand&) = default;
};

}  // namespace varn
