/*
 * Keeps the port list, the chosen target, the link status and the version counter in step, and
 * tells observers which of them changed. Each setter compares first, stores second and notifies
 * last, so an equal value is silent and an observer that reads the service back sees the new one.
 * A rescan goes through the same setters, so losing the selected port makes a complete switch to
 * the emulation.
 */
#include "Varn/serial/RigConnectionService.hpp"

#include <algorithm>
#include <filesystem>

namespace varn {

RigConnectionService::RigConnectionService(UserDefaults& defaults, SerialPortDirs dirs)
    : defaults_(defaults), dirs_(std::move(dirs)), availablePorts_(SerialPortScanner::scanSerialPorts(dirs_))
{
    // A remembered port that is absent now stays remembered for the next launch.
    const auto saved = defaults_.stringValue(kDefaultsKey);
    if (!saved || *saved == kMockID) return;
    const bool present = std::any_of(availablePorts_.begin(), availablePorts_.end(),
                                     [&](const SerialPortInfo& port) { return port.path == *saved; });
    // Only the path is stored, so a restored port gets the rig's standard rate.
    if (present) target_ = RigConnectionTarget::serial(*saved, kRigBaud);
}

void RigConnectionService::refreshPorts()
{
    setAvailablePorts(SerialPortScanner::scanSerialPorts(dirs_));
    if (const auto* serial = target_.serialPort()) {
        const bool present = std::any_of(availablePorts_.begin(), availablePorts_.end(),
                                         [&](const SerialPortInfo& port) { return port.path == serial->path; });
        // Unlike the constructor, this also overwrites the remembered port with "mock", since
        // selectTarget stores the choice.
        if (!present) selectTarget(RigConnectionTarget::mock());
    }
}

void RigConnectionService::selectTarget(const RigConnectionTarget& target)
{
    // Path and rate both count. Choosing the same port again leaves `version` alone and so causes
    // no reconnect.
    if (target == target_) return;
    target_ = target;
    notify(Property::target);
    const auto* serial = target_.serialPort();
    defaults_.setString(kDefaultsKey, serial ? serial->path : std::string(kMockID));
    RigLinkStatus status = RigLinkStatus::zero();
    // The emulation has no handshake to wait for and starts as good; a serial port starts as not
    // yet confirmed.
    status.handshakeOK = target_.isMock();
    setLinkStatus(status);
    // Raised last, so whoever reconnects on it finds the target, the setting and the link status
    // already in place.
    ++version_;
    notify(Property::version);
}

void RigConnectionService::setLinkStatus(const RigLinkStatus& status)
{
    if (status == linkStatus_) return;
    linkStatus_ = status;
    notify(Property::linkStatus);
}

void RigConnectionService::setAvailablePorts(std::vector<SerialPortInfo> ports)
{
    if (ports == availablePorts_) return;
    availablePorts_ = std::move(ports);
    notify(Property::availablePorts);
}

std::string RigConnectionService::targetDisplayName() const { return targetDisplayName(target_); }

std::string RigConnectionService::targetDisplayName(const RigConnectionTarget& target)
{
    const auto* serial = target.serialPort();
    if (!serial) return "Mock Arduino";
    return SerialPortScanner::friendlyName(std::filesystem::path(serial->path).filename().string());
}

RigConnectionService::ObserverId RigConnectionService::addObserver(Observer observer)
{
    return observers_.add(std::move(observer));
}

void RigConnectionService::removeObserver(ObserverId id) { observers_.remove(id); }

void RigConnectionService::notify(Property property) { observers_.notify(property); }

}  // namespace varn
