#include "Varn/ui/simulator/DisclosureBody.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace varn::ui {

DisclosureBody::DisclosureBody(QWidget* parent)
    : QWidget(parent), inner_(new QWidget(this)), layout_(new QVBoxLayout(inner_)),
      animation_(new QVariantAnimation(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    animation_->setDuration(durationMs);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setProgress(v.toDouble()); });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        // The effect renders the content off screen; it is only worth that while fading.
        inner_->setGraphicsEffect(nullptr);
        fade_ = nullptr;
        if (!shown_) setVisible(false);
    });
}

void DisclosureBody::setShown(bool shown, bool animated)
{
    if (shown == shown_ && !isAnimating()) {
        setVisible(shown_);
        return;
    }
    shown_ = shown;
    animation_->stop();
    if (!animated || !parentWidget() || !parentWidget()->isVisible()) {
        inner_->setGraphicsEffect(nullptr);
        fade_ = nullptr;
        setProgress(shown ? 1 : 0);
        setVisible(shown);
        return;
    }
    if (!fade_) {
        fade_ = new QGraphicsOpacityEffect(inner_);
        inner_->setGraphicsEffect(fade_);
    }
    setVisible(true);
    const double from = progress_;
    const double to = shown ? 1.0 : 0.0;
    {
        // Setting the ends reports values of the last run's position; they are not ours.
        const QSignalBlocker quiet(animation_);
        animation_->setStartValue(from);
        animation_->setEndValue(to);
        // A reversal part way through takes only the time left to undo.
        animation_->setDuration(std::max(1, int(std::lround(durationMs * std::fabs(to - from)))));
    }
    setProgress(from);
    animation_->start();
}

bool DisclosureBody::isAnimating() const
{
    return animation_->state() == QAbstractAnimation::Running;
}

double DisclosureBody::opacity() const
{
    return fade_ ? fade_->opacity() : 1.0;
}

void DisclosureBody::setProgress(double progress)
{
    progress_ = std::clamp(progress, 0.0, 1.0);
    if (fade_) fade_->setOpacity(progress_);
    updateGeometry();
    place();
}

int DisclosureBody::fullHeight(int width) const
{
    if (inner_->hasHeightForWidth()) return inner_->heightForWidth(width);
    return std::max(inner_->sizeHint().height(), inner_->minimumSizeHint().height());
}

QSize DisclosureBody::sizeHint() const
{
    const QSize full = inner_->sizeHint();
    return {full.width(), int(std::lround(progress_ * std::max(full.height(), inner_->minimumSizeHint().height())))};
}

QSize DisclosureBody::minimumSizeHint() const
{
    const QSize least = inner_->minimumSizeHint();
    return {least.width(), int(std::lround(progress_ * fullHeight(std::max(width(), least.width()))))};
}

bool DisclosureBody::hasHeightForWidth() const
{
    return inner_->hasHeightForWidth();
}

int DisclosureBody::heightForWidth(int width) const
{
    return int(std::lround(progress_ * fullHeight(width)));
}

bool DisclosureBody::event(QEvent* event)
{
    // The content asks for another size (a row shown or hidden inside it).
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void DisclosureBody::resizeEvent(QResizeEvent*)
{
    place();
}

void DisclosureBody::place()
{
    // The content hangs from the bottom edge while the body grows: it moves in from the top.
    const int full = fullHeight(width());
    inner_->setGeometry(0, height() - full, width(), full);
}

}  // namespace varn::ui
