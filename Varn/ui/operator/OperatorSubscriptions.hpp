// The observers a side panel registers with the operator model and the objects it holds (the
// camera source, the perception facade, the calibration store), removed again when the panel
// goes. The camera source and the perception facade are held weakly: the model may release
// them first, at application termination. Observers are called synchronously, on the main
// thread, for each property that changed. Main thread only; the model and its calibration
// store must outlive the subscriptions.
#pragma once

#include "Varn/operator/OperatorModel.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace varn::ui {

class OperatorSubscriptions {
public:
    explicit OperatorSubscriptions(OperatorModel& model) : model_(model) {}
    ~OperatorSubscriptions();

    OperatorSubscriptions(const OperatorSubscriptions&) = delete;
    OperatorSubscriptions& operator=(const OperatorSubscriptions&) = delete;

    void onModel(std::function<void(OperatorModel::Property)> observer);
    void onCamera(std::function<void(CameraVideoSource::Property)> observer);
    void onTracker(std::function<void(VisionSubjectTracker::Property)> observer);
    void onCalibration(std::function<void()> observer);

private:
    OperatorModel& model_;
    std::vector<std::function<void()>> removers_;
};

}  // namespace varn::ui
