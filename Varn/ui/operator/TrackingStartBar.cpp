/*
 * Connects two controls to the operator model in a loop that runs one way. A click calls only the
 * model; the controls' look is then set by refresh, which runs on the feed's change signal and
 * reads the model again for the properties reported as changed. The bar keeps a reference to the
 * model, which must outlive it, while the feed is needed only for the connection made in the
 * constructor.
 */
#include "Varn/ui/operator/TrackingStartBar.hpp"

#include "Varn/ui/common/Theme.hpp"

#include <QCheckBox>
#include <QVBoxLayout>

namespace varn::ui {

TrackingStartBar::ButtonLook TrackingStartBar::lookFor(bool trackingEnabled)
{
    if (trackingEnabled)
        return {{"stop.fill", "Stop tracking", Qt::black, colour(NamedColour::yellow)},
                "Stop tracking and ramp the rig to a halt"};
    return {{"play.fill", "Start tracking", Qt::white, colour(NamedColour::green)},
            "Arm the rig and start tracking the locked subject"};
}

TrackingStartBar::TrackingStartBar(OperatorModel& model, OperatorChangeFeed& feed, QWidget* parent)
    : QWidget(parent), model_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    button_ = new CapsuleButton(ui::font(TextStyle::title3, QFont::Bold), QSize(26, 12), 8, this);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    // Each press reads the model's state at the time of the press.
    connect(button_, &QAbstractButton::clicked, this, [this] { model_.setTracking(!model_.trackingEnabled()); });

    autoLock_ = new QCheckBox(QStringLiteral("Auto-lock nearest person"), this);
    autoLock_->setFont(ui::font(TextStyle::callout));
    column->addWidget(autoLock_, 0, Qt::AlignHCenter);
    // clicked is raised by the user's action and not by setChecked, so refresh can update the box
    // without writing back to the model.
    connect(autoLock_, &QCheckBox::clicked, this, [this](bool on) { model_.setAutoSelect(on); });

    connect(&feed, &OperatorChangeFeed::changed, this, &TrackingStartBar::refresh);
    // Reports every property as changed, so both controls show the model's state before the feed's
    // first signal.
    refresh(OperatorChanges::all());
}

void TrackingStartBar::refresh(const OperatorChanges& changes)
{
    using P = OperatorModel::Property;
    if (changes.has(P::trackingEnabled)) {
        const ButtonLook look = lookFor(model_.trackingEnabled());
        button_->setLook(look.look);
        button_->setToolTip(look.tooltip);
    }
    if (changes.has(P::autoSelect)) autoLock_->setChecked(model_.autoSelect());
}

}  // namespace varn::ui
