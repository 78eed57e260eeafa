/*
 * Paints an antialiased disc that fills a square widget of fixed size; a changed colour schedules
 * a repaint, and an equal one does nothing.
 */
#include "Varn/ui/common/StatusDot.hpp"

#include <QPainter>

namespace varn::ui {

StatusDot::StatusDot(int diameter, QWidget* parent) : QWidget(parent) { setFixedSize(diameter, diameter); }

void StatusDot::setColour(const QColor& colour)
{
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(QRectF(rect()));
}

}  // namespace varn::ui
