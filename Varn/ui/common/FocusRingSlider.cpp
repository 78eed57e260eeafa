/*
 * Draws the stock slider, then a rounded ring over its edge while it has the focus; both focus
 * handlers request the repaint that makes the ring appear or go.
 */
#include "Varn/ui/common/FocusRingSlider.hpp"

#include <QPainter>

#include <algorithm>

namespace varn::ui {

FocusRingSlider::FocusRingSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void FocusRingSlider::paintEvent(QPaintEvent* event)
{
    QSlider::paintEvent(event);
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ring = palette().color(QPalette::Highlight);
    ring.setAlphaF(0.8f);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    // The 2-wide pen is centred on its path, so an inset of 1 keeps the whole stroke inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = std::min(r.height() / 2, 6.0);
    p.drawRoundedRect(r, radius, radius);
}

void FocusRingSlider::focusInEvent(QFocusEvent* event)
{
    QSlider::focusInEvent(event);
    update();
}

void FocusRingSlider::focusOutEvent(QFocusEvent* event)
{
    QSlider::focusOutEvent(event);
    update();
}

}  // namespace varn::ui
