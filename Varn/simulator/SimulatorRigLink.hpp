// The tuning simulator's view of the application's rig services: the calibration from
// the calibration store, the selected target from the connection service, a link over
// a POSIX serial port when a port is selected, and the link health pushed back to the
// connection service. The simulator window builds one and hands it to SimulatorModel;
// it watches the stores' versions and calls rebuildRig / calibrationChanged.
// Main thread only.
#pragma once

#include "core/sim/SimulatorRigEnvironment.hpp"

#include <memory>

namespace varn {

class CalibrationStore;
class RigConnectionService;

class SimulatorRigLink final : public SimulatorRigEnvironment {
public:
    // Both services must outlive this object. `emergencyStop`: the operator's latch the
    // application shares between its modes (none: nothing to obey).
    SimulatorRigLink(CalibrationStore& calibrationStore, RigConnectionService& connectionService,
                     std::shared_ptr<EmergencyStopLatch> emergencyStop = nullptr);

    Calibration calibration() const override;
    bool targetIsSerial() const override;
    // A closed PosixSerialTransport for the selected port and a link client over it
    // without checksum; the transport tick drains the port's received bytes while the
    // port object exists.
    SimulatorSerialLink makeSerialLink(const Kinematics& kinematics) override;
    void setLinkStatus(const RigLinkStatus& status) override;
    EmergencyStopLatch* emergencyStop() override { return emergencyStop_.get(); }

private:
    CalibrationStore& calibrationStore_;
    RigConnectionService& connectionService_;
    std::shared_ptr<EmergencyStopLatch> emergencyStop_;
};

}  // namespace varn
