#include "Varn/ui/common/HelpPopover.hpp"

#include "Varn/ui/common/Theme.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace varn::ui {

HelpPopover::HelpPopover(const QString& text, int textWidth, int padding, QWidget* anchor)
    : QFrame(anchor, Qt::Popup), anchor_(anchor)
{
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
    layout->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
}

void HelpPopover::mousePressEvent(QMouseEvent* event)
{
    // A popup sees the presses outside it. One on the anchor closes the popover and is not
    // replayed to the anchor, which would open it again.
    if (!rect().contains(event->position().toPoint()) && anchor_) {
        const QPoint onAnchor = anchor_->mapFromGlobal(event->globalPosition().toPoint());
        if (anchor_->rect().contains(onAnchor)) setAttribute(Qt::WA_NoMouseReplay);
    }
    QFrame::mousePressEvent(event);
}

}  // namespace varn::ui
