// What the tuning simulator model needs from the application around it: the rig
// calibration, which rig is selected, a link to a serial rig when one is, and the
// place where the link's health is shown. The application implements it over the
// calibration store, the connection service and the POSIX serial port
// (Varn/simulator/SimulatorRigLink); EmulatedRigEnvironment serves headless runs,
// tests and benchmarks with the built-in emulation only. Main thread only.
#pragma once

#include "core/calibration/Calibration.hpp"
#include "core/control/Kinematics.hpp"
#include "core/rig/EmergencyStopLatch.hpp"
#include "core/rig/RigClaim.hpp"
#include "core/rig/RigLinkStatus.hpp"
#include "core/rig/SerialLinkClient.hpp"

#include <functional>
#include <memory>

namespace varn {

// A link to a serial rig, not yet open. Its transport opens and closes the port off the
// simulator's thread: openPort() only asks for the open, and the link client's disconnect()
// (the close routine) closes it after the output has drained.
struct SimulatorSerialLink {
    std::shared_ptr<SerialLinkClient> client;
    // Hands the port's received bytes to the client; called at the end of every backend
    // step. Holds the port weakly, so a closed and released port is no longer drained.
    std::function<void(double dt)> transportTick;
    // Installs what to call, on the simulator's thread, when an asked-for open finishes.
    std::function<void(std::function<void(bool opened)>)> onOpenResult;
};

class SimulatorRigEnvironment {
public:
    virtual ~SimulatorRigEnvironment() = default;

    virtual Calibration calibration() const = 0;
    // True when a serial port is selected rather than the built-in emulation.
    virtual bool targetIsSerial() const = 0;
    // A client over the selected serial port with the given scale and no checksum;
    // called only while targetIsSerial().
    virtual SimulatorSerialLink makeSerialLink(const Kinematics& kinematics) = 0;
    // Shows the link's health; an unchanged value changes nothing.
    virtual void setLinkStatus(const RigLinkStatus& status) = 0;
    // The operator's emergency stop, which a serial rig driven from the simulator obeys too;
    // none where there is no operator (headless runs).
    virtual EmergencyStopLatch* emergencyStop() { return nullptr; }
    // The claim on the real rig the simulator shares with the operator's engine; none where
    // nothing else drives a rig (headless runs).
    virtual std::shared_ptr<RigClaim> rigClaim() { return nullptr; }
};

// The built-in emulation only, with a calibration of its own.
class EmulatedRigEnvironment final : public SimulatorRigEnvironment {
public:
    explicit EmulatedRigEnvironment(Calibration calibration = Calibration::defaults()) : calibration_(calibration) {}

    Calibration calibration() const override { return calibration_; }
    bool targetIsSerial() const override { return false; }
    SimulatorSerialLink makeSerialLink(const Kinematics&) override { return {}; }
    void setLinkStatus(const RigLinkStatus& status) override
    {
        if (status == linkStatus_) return;
        linkStatus_ = status;
        ++linkStatusWrites_;
    }

    void setCalibration(const Calibration& c) { calibration_ = c; }
    const RigLinkStatus& linkStatus() const { return linkStatus_; }
    int linkStatusWrites() const { return linkStatusWrites_; }

private:
    Calibration calibration_;
    RigLinkStatus linkStatus_;
    int linkStatusWrites_ = 0;
};

}  // namespace varn
