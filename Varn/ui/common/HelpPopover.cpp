/*
 * Shows a help text in a popup that has two looks. The constructor sizes a framed box around the
 * label, and that box is what appears if the popover is simply shown. showBeside turns it into a
 * bubble: it picks a side, resizes, places the window and fixes the arrow. bubble() then derives
 * one outline from that state, used both for the window mask and for painting.
 */
#include "Varn/ui/common/HelpPopover.hpp"

#include "Varn/ui/common/Theme.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace varn::ui {

namespace {
constexpr double bubbleRadius = 8;
}  // namespace

HelpPopover::HelpPopover(const QString& text, int textWidth, int padding, QWidget* anchor)
    : QFrame(anchor, Qt::Popup), anchor_(anchor), padding_(padding)
{
    // Closing deletes the object, so it must be created with new and not be used after it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    // The padding includes the frame's own line.
    const int inset = std::max(0, padding - frameWidth());
    layout->setContentsMargins(inset, inset, inset, inset);
    label_ = new QLabel(text, this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(ui::font(TextStyle::callout));
    label_->setFixedWidth(textWidth);
    // Never squeezed: the label is exactly as tall as its text at that width.
    label_->setFixedHeight(label_->heightForWidth(textWidth));
    layout->addWidget(label_);
    // Ties the window's size to the layout's hint, so a change of margins resizes it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
}

void HelpPopover::showBeside(const QRect& bounds)
{
    const QRect button(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    // Invalid bounds are ignored and the screen's available area is used alone.
    QRect area = bounds;
    if (const QScreen* screen = anchor_->screen()) area = area.isValid() ? area & screen->availableGeometry()
                                                                         : screen->availableGeometry();

    // A drawn bubble replaces the frame; the arrow takes room on the side it points from.
    setFrameShape(QFrame::NoFrame);
    // A text width of 240 with padding 12 needs 240 + 24 + 8 = 272 pixels.
    const int width = label_->width() + 2 * padding_ + arrowLength;
    // The arrow's edge is the one facing the button, so a left arrow means the bubble sits to the
    // right of it.
    arrowEdge_ = button.right() + 2 + width <= area.right() ? ArrowEdge::left : ArrowEdge::right;
    layout()->setContentsMargins(padding_ + (arrowEdge_ == ArrowEdge::left ? arrowLength : 0), padding_,
                                 padding_ + (arrowEdge_ == ArrowEdge::right ? arrowLength : 0), padding_);
    // The placement below reads width() and height(), so the new margins must take effect first.
    adjustSize();

    constexpr int gap = 2;
    int x = arrowEdge_ == ArrowEdge::left ? button.right() + gap : button.left() - gap - this->width();
    // The inner max keeps the upper limit from falling below the lower one when the popover is
    // wider than the area, which std::clamp does not allow; the left edge then wins.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - this->width()));
    int y = button.center().y() - height() / 2;
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - height()));
    const int margin = int(bubbleRadius) + arrowLength;
    // Keeps the arrow's base off the rounded corners. With a margin of 16, a height of 60 allows
    // 16 to 44, while a height of 20 leaves only the middle, 10.
    arrowY_ = std::clamp(button.center().y() - y, std::min(margin, height() / 2), std::max(height() / 2, height() - margin));
    move(x, y);
    // The mask is cut from the final size and arrow position, so it has to follow both.
    setMask(QRegion(bubble().toFillPolygon().toPolygon()));
    show();
}

QPoint HelpPopover::arrowTip() const
{
    switch (arrowEdge_) {
    case ArrowEdge::left: return {0, arrowY_};
    case ArrowEdge::right: return {width() - 1, arrowY_};
    case ArrowEdge::none: break;
    }
    return {};
}

QPainterPath HelpPopover::bubble() const
{
    QRectF body(rect());
    if (arrowEdge_ == ArrowEdge::left) body.setLeft(arrowLength);
    if (arrowEdge_ == ArrowEdge::right) body.setRight(width() - arrowLength);
    QPainterPath path;
    path.addRoundedRect(body, bubbleRadius, bubbleRadius);
    if (arrowEdge_ != ArrowEdge::none) {
        const double edge = arrowEdge_ == ArrowEdge::left ? body.left() : body.right();
        QPainterPath arrow;
        arrow.moveTo(edge, arrowY_ - arrowLength);
        arrow.lineTo(QPointF(arrowTip()));
        arrow.lineTo(edge, arrowY_ + arrowLength);
        arrow.closeSubpath();
        // Uniting the shapes removes the line between body and arrow, so the outline is stroked as
        // one.
        path = path.united(arrow);
    }
    return path;
}

void HelpPopover::paintEvent(QPaintEvent* event)
{
    if (arrowEdge_ == ArrowEdge::none) {
        QFrame::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.28), 1));
    p.setBrush(palette().color(QPalette::Window));
    p.drawPath(bubble());
}

void HelpPopover::mousePressEvent(QMouseEvent* event)
{
    // A popup sees the presses outside it. One on the anchor closes the popover and is not
    // replayed to the anchor, which would open it again.
    if (!rect().contains(event->position().toPoint()) && anchor_) {
        const QPoint onAnchor = anchor_->mapFromGlobal(event->globalPosition().toPoint());
        // Must be set before the base handler below closes the popup.
        if (anchor_->rect().contains(onAnchor)) setAttribute(Qt::WA_NoMouseReplay);
    }
    QFrame::mousePressEvent(event);
}

}  // namespace varn::ui
