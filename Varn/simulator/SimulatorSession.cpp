/*
 * Joins the rig link, the profile store and the file queue into one simulator model, and on
 * destruction stops and releases that model while the link and the queue still exist.
 */
#include "Varn/simulator/SimulatorSession.hpp"

#include "Varn/simulator/FileTuningProfileStore.hpp"
#include "core/base/SerialQueue.hpp"

namespace varn {

SimulatorSession::SimulatorSession(CalibrationStore& calibrationStore, RigConnectionService& connectionService,
                                   TaskQueue& mainQueue, std::shared_ptr<TuningProfileStore> profileStore,
                                   const Clock* clock, SimulatorRigLink::Shared shared,
                                   std::shared_ptr<TaskQueue> fileQueue)
    : rigLink_(calibrationStore, connectionService, mainQueue, std::move(shared)),
      fileQueue_(fileQueue ? std::move(fileQueue) : std::make_shared<SerialQueue>("simulator.profiles"))
{
    // Building the default store touches no file, so this can run on the main thread.
    if (!profileStore) profileStore = std::make_shared<FileTuningProfileStore>();
    // Built last, because it is given the link and the file queue, which the initializer list has
    // completed by now.
    model_ = std::make_unique<SimulatorModel>(rigLink_, std::move(profileStore), &mainQueue, clock, fileQueue_);
}

SimulatorSession::~SimulatorSession()
{
    // Stopping closes a serial rig's port before the link that opened it goes.
    if (model_) model_->stop();
    model_.reset();
}

}  // namespace varn
