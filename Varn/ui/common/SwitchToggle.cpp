/*
 * Paints a checkable button as a row with its symbol and text at the left and a switch at the
 * right edge. QAbstractButton supplies the clicks and the checked state; this code adds size and
 * looks. sizeHint() and paintEvent() use the same constants and must change together.
 */
#include "Varn/ui/common/SwitchToggle.hpp"

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"

#include <QPainter>

namespace varn::ui {

namespace {
constexpr int trackWidth = 30;
constexpr int trackHeight = 17;
constexpr int symbolSize = 14;
constexpr int gap = 6;
}  // namespace

SwitchToggle::SwitchToggle(const QString& text, const QString& symbol, const QColor& tint, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), tint_(tint)
{
    setText(text);
    setCheckable(true);
    setFont(ui::font(TextStyle::body));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SwitchToggle::sizeHint() const
{
    const QFontMetrics fm(font());
    // A bare switch (no symbol, no text) is just its track.
    const int symbolWidth = symbol_.isEmpty() ? 0 : symbolSize + gap;
    // At the hinted width the text gets 5 pixels more than it needs: the 12 here and the 2 below,
    // less the gap of 8 and the edge of 1 in paintEvent().
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text()) + 12;
    return {symbolWidth + textWidth + trackWidth + 2, std::max(fm.height(), trackHeight) + 4};
}

void SwitchToggle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor textColour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                              QPalette::WindowText);
    const QRect r = rect();
    int x = 0;
    if (!symbol_.isEmpty()) {
        p.drawPixmap(QRect(x, (r.height() - symbolSize) / 2, symbolSize, symbolSize),
                     symbolPixmap(symbol_, textColour, symbolSize, devicePixelRatioF()));
        x += symbolSize + gap;
    }
    const QRectF track(r.width() - trackWidth - 1, (r.height() - trackHeight) / 2.0, trackWidth, trackHeight);
    p.setPen(textColour);
    p.setFont(font());
    const QRect textRect(x, 0, int(track.left()) - x - 8, r.height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width()));

    QColor on = tint_;
    // The text colour already comes from the disabled palette group, but the tint is a fixed
    // colour and has to be faded by hand.
    if (!isEnabled()) on = withOpacity(on, 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : withOpacity(textColour, 0.22));
    p.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    // The knob is 17 - 4 = 13 pixels across, 2 from the track's edge on every side it touches, and
    // moves 30 - 4 - 13 = 13 pixels between off and on.
    const double knob = trackHeight - 4;
    const double knobX = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
}

}  // namespace varn::ui
