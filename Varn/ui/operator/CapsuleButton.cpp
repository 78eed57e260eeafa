/*
 * Draws a capsule button by hand from a Look and an optional progress value. setLook and
 * setProgress store the new state and ask for a repaint; paintEvent reads that state and changes
 * nothing. sizeFor and paintEvent derive text and symbol widths from the same font metrics, so a
 * change to one measure must be made in both.
 */
#include "Varn/ui/operator/CapsuleButton.hpp"

#include "Varn/ui/common/Painting.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"

#include <QPainter>

#include <algorithm>

namespace varn::ui {

CapsuleButton::CapsuleButton(const QFont& font, QSize padding, int spacing, QWidget* parent)
    : QAbstractButton(parent), padding_(padding), spacing_(spacing)
{
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    // Fixed in both directions keeps a layout at sizeHint(), so the padding stays as given.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleButton::setLook(const Look& look)
{
    if (look == look_) return;
    // Must run before look_ is overwritten, or both sizes would be equal. A symbol can appear
    // while the text stays the same, so comparing texts would not do.
    const bool resized = sizeFor(look) != sizeFor(look_);
    look_ = look;
    setText(look.text);
    if (resized) updateGeometry();
    update();
}

void CapsuleButton::setProgress(std::optional<double> progress)
{
    if (progress == progress_) return;
    progress_ = progress;
    update();
}

QSize CapsuleButton::sizeFor(const Look& look) const
{
    const QFontMetrics fm(font());
    // The symbol takes a square as high as the text line, plus the gap.
    const int symbol = look.symbol.isEmpty() ? 0 : fm.height() + spacing_;
    return {fm.horizontalAdvance(look.text) + symbol + 2 * padding_.width(), fm.height() + 2 * padding_.height()};
}

QSize CapsuleButton::sizeHint() const
{
    return sizeFor(look_);
}

void CapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = look_.fill;
    if (isDown()) fill = fill.darker(115);
    if (!isEnabled()) fill = withOpacity(fill, 0.5);
    if (fill.alpha() > 0) paintCapsule(p, QRectF(rect()), fill);
    if (progress_ && *progress_ > 0) {
        p.save();
        // Clipping cuts the band from a full capsule, so its left end stays round: at 0.25 a
        // 200-wide button darkens its first 50. Values above 1 fill it completely.
        p.setClipRect(QRectF(0, 0, width() * std::min(*progress_, 1.0), height()));
        paintCapsule(p, QRectF(rect()), look_.fill.darker(140));
        p.restore();
    }

    const QFontMetrics fm(font());
    const int symbolSide = look_.symbol.isEmpty() ? 0 : fm.height();
    const int contentWidth = fm.horizontalAdvance(look_.text) + (symbolSide ? symbolSide + spacing_ : 0);
    int x = (width() - contentWidth) / 2;
    const int y = (height() - fm.height()) / 2;
    if (symbolSide) {
        const int iconSide = int(symbolSide * 0.85);
        p.drawPixmap(QPoint(x + (symbolSide - iconSide) / 2, y + (symbolSide - iconSide) / 2),
                     symbolPixmap(look_.symbol, look_.foreground, iconSide, devicePixelRatioF()));
        x += symbolSide + spacing_;
    }
    p.setPen(look_.foreground);
    p.setFont(font());
    p.drawText(QRect(x, y, width() - x, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, look_.text);
}

}  // namespace varn::ui
