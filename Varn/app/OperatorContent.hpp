// The one place where the root view gets the operator window's content for an operator model.
#pragma once

class QWidget;

namespace varn {

class OperatorModel;
struct RootServices;

// The operator window's content for `model`, parented to `parent`. It owns the session's life:
// it starts the model's session when it comes on screen and stops it when it really leaves.
QWidget* makeOperatorContent(OperatorModel& model, const RootServices& services, QWidget* parent);

}  // namespace varn
