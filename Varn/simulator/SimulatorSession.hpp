// The tuning simulator as developer mode runs it: the simulator model over the
// application's calibration store and connection service, with the user tuning profiles
// on disk and its 1/60 s timer on the main queue. The root view creates one when
// developer mode is entered and releases it when the operator window returns; the
// simulator window shows its model. Main thread only.
#pragma once

#include "Varn/simulator/SimulatorRigLink.hpp"
#include "core/sim/SimulatorModel.hpp"

#include <memory>

namespace varn {

class CalibrationStore;
class Clock;
class RigConnectionService;
class TaskQueue;

class SimulatorSession final {
public:
    // The services and the queue must outlive the session. Without a store the profiles
    // live in the default folder (FileTuningProfileStore); without a clock the model uses the
    // system clock. The profile files are read and written on `fileQueue`, by default a
    // queue of the session's own ("simulator.profiles"), never on the main thread; a
    // given one must take posts from that queue's thread. `shared`: the emergency stop and the
    // claim on the rig it shares with the operator's engine, and the queue ports open on.
    SimulatorSession(CalibrationStore& calibrationStore, RigConnectionService& connectionService,
                     TaskQueue& mainQueue, std::shared_ptr<TuningProfileStore> profileStore = nullptr,
                     const Clock* clock = nullptr, SimulatorRigLink::Shared shared = {},
                     std::shared_ptr<TaskQueue> fileQueue = nullptr);
    ~SimulatorSession();
    SimulatorSession(const SimulatorSession&) = delete;
    SimulatorSession& operator=(const SimulatorSession&) = delete;

    SimulatorModel& model() { return *model_; }

private:
    SimulatorRigLink rigLink_;  // outlives the model built over it
    std::shared_ptr<TaskQueue> fileQueue_;  // outlives the model; joined after it
    std::unique_ptr<SimulatorModel> model_;
};

}  // namespace varn
