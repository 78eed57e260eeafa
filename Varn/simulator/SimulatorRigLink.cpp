#include "Varn/simulator/SimulatorRigLink.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/serial/PosixSerialTransport.hpp"
#include "Varn/serial/RigConnectionService.hpp"

namespace varn {

namespace {

// Long enough for a velocity line at the rig's rate many times over; short enough not to
// hold the main thread when a port has stopped taking bytes.
constexpr double closeDrainSec = 0.05;

}  // namespace

SimulatorRigLink::SimulatorRigLink(CalibrationStore& calibrationStore, RigConnectionService& connectionService,
                                   std::shared_ptr<EmergencyStopLatch> emergencyStop)
    : calibrationStore_(calibrationStore), connectionService_(connectionService), emergencyStop_(std::move(emergencyStop))
{
}

Calibration SimulatorRigLink::calibration() const
{
    return calibrationStore_.calibration();
}

bool SimulatorRigLink::targetIsSerial() const
{
    return connectionService_.target().serialPort() != nullptr;
}

SimulatorSerialLink SimulatorRigLink::makeSerialLink(const Kinematics& kinematics)
{
    const RigConnectionTarget::Serial* port = connectionService_.target().serialPort();
    const std::string path = port ? port->path : std::string();
    const uint32_t baud = port ? port->baud : kRigBaud;
    auto transport = std::make_shared<PosixSerialTransport>(path, baud);
    SimulatorSerialLink link;
    link.client = SerialLinkClient::create(transport, kinematics.stepsPerDegree, kinematics.tiltStepsPerDegree, false);
    std::weak_ptr<PosixSerialTransport> weak = transport;
    link.transportTick = [weak](double) {
        if (auto t = weak.lock()) t->drainInbound();
    };
    link.close = [weak] {
        if (auto t = weak.lock()) {
            t->drainOutput(closeDrainSec);
            t->closePort();
        }
    };
    return link;
}

void SimulatorRigLink::setLinkStatus(const RigLinkStatus& status)
{
    connectionService_.setLinkStatus(status);
}

}  // namespace varn
