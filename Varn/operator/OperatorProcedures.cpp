// Driver supervision, the restored-position decision, the measurement procedures and the
// manual moves of the control engine. Loop queue only.
#include "Varn/operator/OperatorControlEngine.hpp"

namespace varn {

void OperatorControlEngine::restoreRigPosition() {}

void OperatorControlEngine::superviseDrivers(bool) {}

std::optional<double> OperatorControlEngine::stepFovCalibration() { return std::nullopt; }

std::optional<double> OperatorControlEngine::stepLatencyTest() { return std::nullopt; }

std::optional<double> OperatorControlEngine::stepManualPanJog(bool, double) { return std::nullopt; }

std::optional<double> OperatorControlEngine::stepPanRecallMove(bool, bool, bool) { return std::nullopt; }

std::optional<double> OperatorControlEngine::stepManualTiltJog(bool, double) { return std::nullopt; }

std::optional<double> OperatorControlEngine::stepTiltRecallMove(bool, bool, bool) { return std::nullopt; }

void OperatorControlEngine::watchFovStaleness(const VisionResult&, bool, bool) {}

void OperatorControlEngine::recordLatencyFrame(const VisionResult&, double) {}

void OperatorControlEngine::resetFovStaleDetector() {}

void OperatorControlEngine::startFovCalibration() {}
void OperatorControlEngine::cancelFovCalibration() {}
void OperatorControlEngine::setFovExtraLag(double) {}
void OperatorControlEngine::startLatencyTest() {}
void OperatorControlEngine::cancelLatencyTest() {}
void OperatorControlEngine::movePanTo(double, double) {}
void OperatorControlEngine::moveTiltTo(double, double) {}

}  // namespace varn
