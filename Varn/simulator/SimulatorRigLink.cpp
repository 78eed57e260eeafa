/*
 * Connects the simulator model to the calibration store and the connection service. Calibration
 * and target are fetched from the services at each call and not cached here, so a change shows at
 * the next call. A serial link, however, takes the target selected when it is made, and following
 * a later choice needs a new link.
 */
#include "Varn/simulator/SimulatorRigLink.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/SerialQueue.hpp"

namespace varn {

SimulatorRigLink::SimulatorRigLink(CalibrationStore& calibrationStore, RigConnectionService& connectionService,
                                   TaskQueue& mainQueue, Shared shared)
    : calibrationStore_(calibrationStore),
      connectionService_(connectionService),
      // The application's main queue outlives every simulator; the ports only post to it.
      mainQueue_(&mainQueue, [](TaskQueue*) {}),
      shared_(std::move(shared))
{
    // One queue serves every link made here, so closing an old port and opening the next go
    // through the same queue.
    if (!shared_.portQueue) shared_.portQueue = std::make_shared<SerialQueue>("rig.serial.port");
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
    // With the emulation selected there is no payload, and the port gets an empty path and the
    // rig's standard rate.
    const RigConnectionTarget::Serial* serial = connectionService_.target().serialPort();
    auto port = std::make_shared<QueuedSerialPort>(serial ? serial->path : std::string(),
                                                   serial ? serial->baud : kRigBaud, shared_.portQueue, mainQueue_,
                                                   shared_.makePort);
    SimulatorSerialLink link;
    link.client = SerialLinkClient::create(port, kinematics.stepsPerDegree, kinematics.tiltStepsPerDegree, false);
    // The callbacks hold the port weakly: they do not keep it alive, and once it is gone they do
    // nothing.
    std::weak_ptr<QueuedSerialPort> weak = port;
    link.transportTick = [weak](double) {
        if (auto p = weak.lock()) p->drainInbound();
    };
    link.onOpenResult = [weak](std::function<void(bool)> handler) {
        if (auto p = weak.lock()) p->onOpenResult = std::move(handler);
    };
    return link;
}

void SimulatorRigLink::setLinkStatus(const RigLinkStatus& status)
{
    connectionService_.setLinkStatus(status);
}

}  // namespace varn
