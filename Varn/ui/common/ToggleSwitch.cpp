/*
 * Paints a switch over a checkable QAbstractButton, which handles clicks, keys and the checked
 * state; the painting reads that state afresh each time and keeps none of its own.
 */
#include "Varn/ui/common/ToggleSwitch.hpp"

#include "Varn/ui/common/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace varn::ui {

namespace {
constexpr int kWidth = 32;
constexpr int kHeight = 18;
}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The 2 px margin on each side is room for the focus ring: its line runs 1 px outside the track
// and is 2 px wide, so it just reaches the edge.
QSize ToggleSwitch::sizeHint() const { return {kWidth + 4, kHeight + 4}; }

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(2, (height() - kHeight) / 2.0, kWidth, kHeight);
    const QPalette& pal = palette();

    QColor fill = isChecked() ? colour(NamedColour::green) : withOpacity(pal.color(QPalette::WindowText), 0.18);
    if (!isEnabled()) fill = withOpacity(fill, 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, kHeight / 2.0, kHeight / 2.0);

    const double knob = kHeight - 4;
    // The knob is 14 px wide, so its left edge sits at 4 when off and at 34 - 2 - 14 = 18 when on.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(245, 245, 245));
    p.setPen(QPen(withOpacity(Qt::black, 0.15), 0.5));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));

    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withOpacity(pal.color(QPalette::Highlight), 0.7), 2));
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), kHeight / 2.0 + 1, kHeight / 2.0 + 1);
    }
}

}  // namespace varn::ui
