// The one place that knows which rig the operator chose: lists the serial ports, keeps
// the selected target, remembers it across launches ("rig.connection.selectedTargetID")
// and holds the link health the interface shows. Does no I/O on the port: the control
// engine and the tuning simulator read `target` and watch `version` to reconnect.
// Observable; main thread only, no lock.
#pragma once

#include "Varn/serial/RigConnectionTarget.hpp"
#include "Varn/serial/SerialPortScanner.hpp"
#include "core/base/ObserverList.hpp"
#include "core/base/UserDefaults.hpp"
#include "core/rig/RigLinkStatus.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace varn {

class RigConnectionService {
public:
    static constexpr const char* kDefaultsKey = "rig.connection.selectedTargetID";
    static constexpr const char* kMockID = "mock";

    enum class Property { availablePorts, target, linkStatus, version };
    using Observer = std::function<void(Property)>;
    using ObserverId = uint64_t;

    // Scans the ports and restores the saved serial target when that port is present.
    // Nothing is written to the settings here.
    explicit RigConnectionService(UserDefaults& defaults, SerialPortDirs dirs = {});

    RigConnectionService(const RigConnectionService&) = delete;
    RigConnectionService& operator=(const RigConnectionService&) = delete;

    const std::vector<SerialPortInfo>& availablePorts() const { return availablePorts_; }
    const RigConnectionTarget& target() const { return target_; }
    const RigLinkStatus& linkStatus() const { return linkStatus_; }
    int64_t version() const { return version_; }

    // Rescans; falls back to the emulation when the selected port is gone.
    void refreshPorts();
    // Stores the choice, resets the link status and bumps `version` (the reconnect signal).
    void selectTarget(const RigConnectionTarget& target);
    void setLinkStatus(const RigLinkStatus& status);

    static std::vector<SerialPortInfo> scanSerialPorts(const SerialPortDirs& dirs = {})
    {
        return SerialPortScanner::scanSerialPorts(dirs);
    }
    static bool isLikelyArduinoName(const std::string& lower) { return SerialPortScanner::isLikelyArduinoName(lower); }

    std::string targetDisplayName() const;
    static std::string targetDisplayName(const RigConnectionTarget& target);

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

private:
    void setAvailablePorts(std::vector<SerialPortInfo> ports);
    void notify(Property property);

    UserDefaults& defaults_;
    SerialPortDirs dirs_;
    std::vector<SerialPortInfo> availablePorts_;
    RigConnectionTarget target_ = RigConnectionTarget::mock();
    RigLinkStatus linkStatus_;
    int64_t version_ = 0;
    ObserverList<Property> observers_;
};

}  // namespace varn
