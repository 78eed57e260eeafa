// The developer mode's model as the root view builds it from the shared calibration store and
// connection service: the simulator's view of those services (SimulatorRigLink), the user
// tuning profiles on disk and the simulator model over both, on the main queue. Releasing the
// session releases everything it built, the model first. Main thread only.
#pragma once

#include "core/sim/TuningProfileStore.hpp"

#include <memory>

namespace varn {

class CalibrationStore;
class Clock;
class RigConnectionService;
class SimulatorModel;
class SimulatorRigLink;
class TaskQueue;

class SimulatorSession {
public:
    // The services and `main` must outlive the session. An empty `profiles` store keeps the
    // user profiles in the default folder.
    SimulatorSession(CalibrationStore& calibration, RigConnectionService& connection, TaskQueue& main,
                     std::shared_ptr<TuningProfileStore> profiles = nullptr, const Clock* clock = nullptr);
    ~SimulatorSession();

    SimulatorSession(const SimulatorSession&) = delete;
    SimulatorSession& operator=(const SimulatorSession&) = delete;

    SimulatorModel& model() const { return *model_; }

private:
    std::unique_ptr<SimulatorRigLink> rigLink_;
    std::unique_ptr<SimulatorModel> model_;
};

}  // namespace varn
