/*
 * Paints a filled rounded rectangle behind whatever its layout holds; the fill can change later,
 * while the corner radius stays as constructed.
 */
#include "Varn/ui/common/RoundedBox.hpp"

#include <QPainter>

namespace varn::ui {

RoundedBox::RoundedBox(const QColor& fill, double cornerRadius, int padding, QBoxLayout::Direction direction,
                       QWidget* parent)
    : QFrame(parent), fill_(fill), radius_(cornerRadius), content_(new QBoxLayout(direction, this))
{
    content_->setContentsMargins(padding, padding, padding, padding);
}

void RoundedBox::setFill(const QColor& fill)
{
    // Setting the same colour again costs no repaint, so callers may set it on every refresh.
    if (fill == fill_) return;
    fill_ = fill;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

}  // namespace varn::ui
