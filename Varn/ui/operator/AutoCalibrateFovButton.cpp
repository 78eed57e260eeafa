/*
 * Connects a calibrate button and its status view to the operator model. A click only asks the
 * model to start; what is shown follows from the model's calibration state, which refresh passes
 * to the status view at construction and on each change of that property. The stale tint is
 * separate and is set by the owner through setStale.
 */
#include "Varn/ui/operator/AutoCalibrateFovButton.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/MeasurementStatusView.hpp"
#include "Varn/ui/operator/PanelLook.hpp"
#include "core/base/Format.hpp"

#include <QPushButton>
#include <QVBoxLayout>

namespace varn::ui {

AutoCalibrateFovButton::AutoCalibrateFovButton(OperatorModel& model, QWidget* parent) : QWidget(parent), model_(model), subscriptions_(model)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    button_ = borderedButton(QStringLiteral("Auto Calibrate"), QStringLiteral("wand.and.stars"));
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The status view is handed the button, so the button has to exist first.
    status_ = new MeasurementStatusView(button_, QStringLiteral("Calibrating…"), this);
    stack->addWidget(status_);
    setTint(button_, std::nullopt);

    connect(button_, &QPushButton::clicked, this, [this] { model_.startFovCalibration(); });
    connect(status_->cancelButton(), &QPushButton::clicked, this, &AutoCalibrateFovButton::cancel);
    subscriptions_.onModel([this](OperatorModel::Property p) {
        if (p == OperatorModel::Property::fovCalibrationState) refresh();
    });
    // Shows a calibration already under way when the widget is created, for which no change may
    // follow.
    refresh();
}

QString AutoCalibrateFovButton::successText(double degrees)
{
    return QString::fromStdString(format("Measured %.1f°", degrees));
}

void AutoCalibrateFovButton::setStale(bool stale)
{
    if (stale == stale_) return;
    stale_ = stale;
    setTint(button_, stale ? std::optional(colour(NamedColour::orange)) : std::nullopt);
}

void AutoCalibrateFovButton::refresh()
{
    status_->setState<double>(model_.fovCalibrationState(), &AutoCalibrateFovButton::successText);
}

void AutoCalibrateFovButton::cancel()
{
    // The result may have arrived between drawing and clicking.
    if (!model_.fovCalibrationState().isRunning()) return;
    // The model can be without a control engine; the click then does nothing.
    if (OperatorControlEngine* engine = model_.controlEngine()) engine->cancelFovCalibration();
}

}  // namespace varn::ui
