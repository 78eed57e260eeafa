/*
 * Stacks two arrow buttons and turns their clicks into one signed signal; no value is kept here.
 */
#include "Varn/ui/common/Stepper.hpp"

#include <QToolButton>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

QToolButton* arrowButton(Qt::ArrowType arrow, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    // A held button emits `clicked` after 400 ms and then every 80 ms, and each of these becomes
    // one `stepped`.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(400);
    button->setAutoRepeatInterval(80);
    button->setFixedSize(16, 11);
    // Clicking an arrow takes no keyboard focus, so a text field being edited keeps it.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

Stepper::Stepper(QWidget* parent)
    : QWidget(parent), up_(arrowButton(Qt::UpArrow, this)), down_(arrowButton(Qt::DownArrow, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(up_);
    column->addWidget(down_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    up_->setToolTip("Step up");
    down_->setToolTip("Step down");
    connect(up_, &QToolButton::clicked, this, [this] { Q_EMIT stepped(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { Q_EMIT stepped(-1); });
}

}  // namespace varn::ui
