// The one place where the root view gets the operator window's content for an operator model.
#pragma once

#include <memory>

class QWidget;

namespace varn {

class OperatorModel;
struct RootServices;

// The operator window's content for `model`, parented to `parent`; it keeps the model alive
// while it exists. It owns the session's life: it starts the model's session when it comes on
// screen and stops it when it really leaves (a minimised window keeps it running).
QWidget* makeOperatorContent(const std::shared_ptr<OperatorModel>& model, const RootServices& services,
                             QWidget* parent);

}  // namespace varn
