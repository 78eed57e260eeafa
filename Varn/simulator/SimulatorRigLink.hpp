// The tuning simulator's view of the application's rig services: the calibration from
// the calibration store, the selected target from the connection service, a link over
// a serial port when a port is selected (opened and closed on the port queue, never on the
// main thread), the emergency stop and the claim on the rig it shares with the operator's
// engine, and the link health pushed back to the connection service. The simulator window
// builds one and hands it to SimulatorModel; it watches the stores' versions and calls
// rebuildRig / calibrationChanged. Main thread only.
#pragma once

#include "Varn/serial/QueuedSerialPort.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/sim/SimulatorRigEnvironment.hpp"

#include <memory>

namespace varn {

class CalibrationStore;
class RigConnectionService;

class SimulatorRigLink final : public SimulatorRigEnvironment {
public:
    struct Shared {
        // The operator's emergency stop the application shares between its modes (none:
        // nothing to obey).
        std::shared_ptr<EmergencyStopLatch> emergencyStop;
        // The claim on the real rig shared with the operator's engine (none: the simulator
        // is the only client).
        std::shared_ptr<RigClaim> rigClaim;
        // Where ports open and close; default: a queue of the link's own ("rig.serial.port").
        std::shared_ptr<TaskQueue> portQueue;
        // Builds the port for a serial target; default: a PosixSerialTransport.
        QueuedSerialPort::MakePort makePort;
    };

    // Both services and the main queue must outlive this object.
    SimulatorRigLink(CalibrationStore& calibrationStore, RigConnectionService& connectionService,
                     TaskQueue& mainQueue, Shared shared = {});

    Calibration calibration() const override;
    bool targetIsSerial() const override;
    // A link client without checksum over a port for the selected device, opened and closed
    // on the port queue; the transport tick drains the port's received bytes while it exists.
    SimulatorSerialLink makeSerialLink(const Kinematics& kinematics) override;
    void setLinkStatus(const RigLinkStatus& status) override;
    EmergencyStopLatch* emergencyStop() override { return shared_.emergencyStop.get(); }
    std::shared_ptr<RigClaim> rigClaim() override { return shared_.rigClaim; }

private:
    CalibrationStore& calibrationStore_;
    RigConnectionService& connectionService_;
    std::shared_ptr<TaskQueue> mainQueue_;
    Shared shared_;
};

}  // namespace varn
