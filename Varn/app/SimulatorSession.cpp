/*
 * Assembles a simulator model over a rig link and a profile store.
 */
#include "Varn/app/SimulatorSession.hpp"

#include "Varn/simulator/FileTuningProfileStore.hpp"
#include "Varn/simulator/SimulatorRigLink.hpp"
#include "core/sim/SimulatorModel.hpp"

namespace varn {

SimulatorSession::SimulatorSession(CalibrationStore& calibration, RigConnectionService& connection, TaskQueue& main,
                                   std::shared_ptr<TuningProfileStore> profiles, const Clock* clock)
    : rigLink_(std::make_unique<SimulatorRigLink>(calibration, connection))
{
    if (!profiles) profiles = std::make_shared<FileTuningProfileStore>();
    // The model takes the link by reference, so rigLink_ must exist first and outlast model_; the
    // destructor's explicit reset keeps that order whatever the member order.
    model_ = std::make_unique<SimulatorModel>(*rigLink_, std::move(profiles), &main, clock);
}

SimulatorSession::~SimulatorSession()
{
    // The model drives the rig link; it goes first.
    model_.reset();
}

}  // namespace varn
