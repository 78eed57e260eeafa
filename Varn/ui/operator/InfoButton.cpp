/*
 * A small icon button whose click opens a help popover and whose next click closes it.
 * setShowing() does both: it compares the request with isShowing(), then closes the open popover
 * or builds a new one and places it before showing it.
 */
#include "Varn/ui/operator/InfoButton.hpp"

#include "Varn/ui/common/HelpPopover.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace varn::ui {

namespace {
constexpr int symbolSide = 12;
}

InfoButton::InfoButton(const QString& helpText, QWidget* parent) : QToolButton(parent), helpText_(helpText)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    drawSymbol();
    setIconSize(QSize(symbolSide, symbolSide));
    setFixedSize(symbolSide + 4, symbolSide + 4);
    setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    setToolTip(helpText_);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, [this] { setShowing(!isShowing()); });
}

void InfoButton::drawSymbol()
{
    setIcon(symbolIcon(QStringLiteral("info.circle"), secondaryText(palette()), symbolSide));
}

void InfoButton::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    // The icon is drawn in a fixed colour, so it must be drawn again to follow a new palette.
    if (event->type() == QEvent::PaletteChange) drawSymbol();
}

void InfoButton::setShowing(bool showing)
{
    if (showing == isShowing()) return;
    if (!showing) {
        popover_->close();
        return;
    }
    popover_ = new HelpPopover(helpText_, popoverTextWidth, popoverPadding, this);
    // Opens below the button, centred on it, kept on the screen.
    const QRect button(mapToGlobal(QPoint(0, 0)), size());
    QPoint at(button.center().x() - popover_->width() / 2, button.bottom() + 4);
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; a popover wider than the screen starts at its left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover_->width())));
        // Without room below, it opens above the button with the same gap of 4.
        if (at.y() + popover_->height() > area.bottom()) at.setY(button.top() - 4 - popover_->height());
    }
    popover_->move(at);
    popover_->show();
}

}  // namespace varn::ui
