// The rig to drive: a serial port (device path and line rate) or the built-in emulation
// of the rig firmware. A value, handed to the control engine and the tuning simulator
// when they connect.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace varn {

// The rig's line rate.
constexpr uint32_t kRigBaud = 250000;

struct RigConnectionTarget {
    struct Serial {
        std::string path;
        uint32_t baud = kRigBaud;
        bool operator==(const Serial&) const = default;
    };
    struct Mock {
        bool operator==(const Mock&) const = default;
    };

    std::variant<Mock, Serial> value;

    static RigConnectionTarget mock() { return {Mock{}}; }
    static RigConnectionTarget serial(std::string path, uint32_t baud = kRigBaud)
    {
        return {Serial{std::move(path), baud}};
    }

    bool isMock() const { return std::holds_alternative<Mock>(value); }
    // The serial payload, or nullptr for the emulation.
    const Serial* serialPort() const { return std::get_if<Serial>(&value); }

    bool operator==(const RigConnectionTarget&) const = default;
};

}  // namespace varn
