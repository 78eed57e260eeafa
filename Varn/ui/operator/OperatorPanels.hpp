// Where the operator window gets its two side panels: the controls panel on the left
// (320 pt wide) and the live diagnostics column on the right (360 pt wide). Main thread only.
#pragma once

#include <memory>

class QWidget;

namespace varn {
class OperatorModel;
}

namespace varn::ui {

QWidget* makeOperatorControlsPanel(const std::shared_ptr<OperatorModel>& model, QWidget* parent);
QWidget* makeOperatorDiagnosticsPanel(const std::shared_ptr<OperatorModel>& model, QWidget* parent);

}  // namespace varn::ui
