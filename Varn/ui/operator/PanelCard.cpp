/*
 * Stacks a header over an empty column that callers fill, and paints the card's surface itself,
 * without QFrame's own frame drawing. Colours are read from the palette at each paint, so a
 * palette change shows at the next repaint.
 */
#include "Varn/ui/operator/PanelCard.hpp"

#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Theme.hpp"

#include <QPainter>
#include <QVBoxLayout>

namespace varn::ui {

PanelCard::PanelCard(const QString& title, const QString& systemImage, int contentSpacing, QWidget* parent)
    : QFrame(parent), title_(title)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(headerSpacing);
    header_ = new SymbolLabel(systemImage, title, TextStyle::subheadline, QFont::DemiBold, this);
    header_->setColour(TextTone::secondary);
    stack->addWidget(header_);
    // Created without a parent: addLayout below makes it part of the outer layout, so widgets
    // added to it become children of the card.
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(contentSpacing);
    stack->addLayout(body_);
}

void PanelCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is centred on the rounded rectangle's edge, so half of it lies outside the
    // fill; the widget's own edge clips that half.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // No pen for the fill, so the translucent outline is laid down once, by the second pass.
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(shape, cornerRadius, cornerRadius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.06), 1));
    p.drawRoundedRect(shape, cornerRadius, cornerRadius);
}

}  // namespace varn::ui
