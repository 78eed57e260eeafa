/*
 * Paints a disclosure row by hand inside one button and turns its chevron. setOpen chooses a
 * target angle, the animation feeds chevronDegrees_, and each step repaints with it. Sizing and
 * painting both work from the same font-derived pixel sizes and the same spacing, so a change to
 * one has to be matched in the other. A click alone changes nothing here; only setOpen does.
 */
#include "Varn/ui/simulator/DisclosureHeader.hpp"

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QPainter>
#include <QVariantAnimation>

namespace varn::ui {

namespace {
int symbolPixels(const QFont& font)
{
    return QFontMetrics(font).height() - 1;
}
}  // namespace

DisclosureHeader::DisclosureHeader(const QString& symbol, const QString& title, Look look, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), look_(std::move(look)), animation_(new QVariantAnimation(this))
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_->setDuration(180);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        chevronDegrees_ = v.toDouble();
        update();
    });
}

void DisclosureHeader::setOpen(bool open, bool animated)
{
    open_ = open;
    const double target = open ? 90 : 0;
    animation_->stop();
    if (animated && isVisible()) {
        // Starting from the current angle lets a reversal carry on without a jump: closing at 45
        // degrees runs from 45 to 0.
        animation_->setStartValue(chevronDegrees_);
        animation_->setEndValue(target);
        animation_->start();
    } else {
        chevronDegrees_ = target;
        update();
    }
}

QSize DisclosureHeader::sizeHint() const
{
    const int chevron = symbolPixels(look_.chevronFont);
    const int symbol = symbol_.isEmpty() ? 0 : symbolPixels(look_.symbolFont) + look_.spacing;
    const QFontMetrics title(look_.titleFont);
    // The symbol font counts even when there is no symbol, so rows sharing a look keep one height.
    const int height = std::max({title.height(), chevron, symbolPixels(look_.symbolFont)}) + 2;
    return {chevron + look_.spacing + symbol + title.horizontalAdvance(text()), height};
}

QSize DisclosureHeader::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void DisclosureHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor titleColour = look_.titleColour.isValid() ? look_.titleColour : palette().color(QPalette::WindowText);
    // Without a set title colour the two differ: the title takes the palette's text colour, the
    // chevron the secondary one.
    const QColor chevronColour = look_.titleColour.isValid() ? look_.titleColour : secondaryColour();
    const double h = height();
    double x = 0;

    const int chevron = symbolPixels(look_.chevronFont);
    p.save();
    // With the origin on the chevron's centre it spins in place; restore() then puts the symbol
    // and title back in plain coordinates.
    p.translate(x + chevron / 2.0, h / 2);
    p.rotate(chevronDegrees_);
    p.drawPixmap(QPointF(-chevron / 2.0, -chevron / 2.0),
                 symbolPixmap(QStringLiteral("chevron.right"), chevronColour, chevron, devicePixelRatioF()));
    p.restore();
    x += chevron + look_.spacing;

    if (!symbol_.isEmpty()) {
        const int px = symbolPixels(look_.symbolFont);
        const QColor c = look_.symbolColour.isValid() ? look_.symbolColour : titleColour;
        p.drawPixmap(QPointF(x, (h - px) / 2), symbolPixmap(symbol_, c, px, devicePixelRatioF()));
        x += px + look_.spacing;
    }
    p.setFont(look_.titleFont);
    p.setPen(titleColour);
    p.drawText(QRectF(x, 0, width() - x, h), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace varn::ui
