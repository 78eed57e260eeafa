/*
 * Shared look of the operator panels: tones turned into readable colours, numbers into display
 * text, and the painting of bars, prominent buttons and capsule badges. The number helpers reject
 * non-finite input first and round before formatting. The colour helpers build on each other, from
 * the translucent bar material to the solid surface that badge letters are matched against.
 */
#include "Varn/ui/operator/OperatorLook.hpp"

#include "Varn/ui/common/Painting.hpp"
#include "core/base/Format.hpp"

#include <QPainter>
#include <QPushButton>

#include <cmath>

namespace varn::ui {

namespace {

// The switch has no default, so compilers can warn when a new tone lacks a case; the return after
// it covers values outside the enum.
QColor namedTone(Tone tone, const QPalette& palette)
{
    switch (tone) {
    case Tone::primary: return palette.color(QPalette::WindowText);
    case Tone::secondary: return secondaryText(palette);
    case Tone::green: return colour(NamedColour::green);
    case Tone::orange: return colour(NamedColour::orange);
    case Tone::red: return colour(NamedColour::red);
    case Tone::redDim: return withOpacity(colour(NamedColour::red), 0.7);
    case Tone::yellow: return colour(NamedColour::yellow);
    case Tone::mint: return colour(NamedColour::mint);
    case Tone::cyan: return colour(NamedColour::cyan);
    case Tone::blue: return colour(NamedColour::blue);
    }
    return palette.color(QPalette::WindowText);
}

}  // namespace

// The same tone can give different shades on different backgrounds, so pass the colour the text
// really lies on.
QColor toneColour(Tone tone, const QPalette& palette, const QColor& background)
{
    return readableOn(namedTone(tone, palette), background);
}

const char* toneName(Tone tone)
{
    switch (tone) {
    case Tone::primary: return "primary";
    case Tone::secondary: return "secondary";
    case Tone::green: return "green";
    case Tone::orange: return "orange";
    case Tone::red: return "red";
    case Tone::redDim: return "redDim";
    case Tone::yellow: return "yellow";
    case Tone::mint: return "mint";
    case Tone::cyan: return "cyan";
    case Tone::blue: return "blue";
    }
    return "?";
}

namespace {

double roundedTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(value * scale) / scale;
    // Negative zero equals 0 and is replaced by plain zero. At one decimal, -0.04 rounds to -0.0
    // and would otherwise print with a minus sign.
    return r == 0 ? 0.0 : r;
}

}  // namespace

// Shows a heading from 0 up to but not including 360: -90 becomes 270.
QString panAngleText(double degrees, int decimals)
{
    if (!std::isfinite(degrees)) return missingValue();
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped < 0) wrapped += 360;
    double shown = roundedTo(wrapped, decimals);
    // Rounding can reach the full circle again: 359.97 at one decimal becomes 360.0 and is shown
    // as 0.0.
    if (shown >= 360) shown = 0;
    return qformat("%.*f°", decimals, shown);
}

QString panText(double degrees, int decimals)
{
    if (!std::isfinite(degrees)) return missingValue();
    return qtext(formatPanDegrees(degrees, decimals));
}

QString signedText(double value, int decimals, const QString& unit)
{
    if (!std::isfinite(value)) return missingValue();
    return qformat("%+.*f", decimals, roundedTo(value, decimals)) + unit;
}

QString fixedText(double value, int decimals, const QString& unit)
{
    if (!std::isfinite(value)) return missingValue();
    return qformat("%.*f", decimals, roundedTo(value, decimals)) + unit;
}

QColor barMaterial(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.055);
}

// The solid colour that results from the bar material over the window, needed where contrast is
// worked out.
QColor barSurface(const QPalette& palette)
{
    return over(barMaterial(palette), palette.color(QPalette::Window));
}

void paintBarBackground(QPainter& painter, const QRectF& rect, const QPalette& palette, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(barMaterial(palette));
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

// Writes the colours into the button's style sheet as fixed values, replacing any sheet set
// before, so a changed tint or palette needs another call. An invalid tint means the palette's
// highlight colour. The disabled colours use the ARGB form because the plain name drops the
// opacity.
void makeProminent(QPushButton* button, const QColor& tint)
{
    const QColor fill = tint.isValid() ? tint : button->palette().color(QPalette::Highlight);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                       " padding: 3px 10px; } QPushButton:pressed { background: %2; }"
                       " QPushButton:disabled { background: %3; color: %4; }")
            .arg(fill.name(), fill.darker(125).name(), withOpacity(fill, 0.35).name(QColor::HexArgb),
                 withOpacity(QColor(Qt::white), 0.7).name(QColor::HexArgb)));
}

QFont sectionTitleFont()
{
    return tracked(ui::font(TextStyle::caption2, QFont::DemiBold), 0.5);
}

CapsuleBadge::CapsuleBadge(const QString& text, const QColor& colour, int fixedWidth, int sidePadding, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour), fixedWidth_(fixedWidth), sidePadding_(sidePadding)
{
    setFont(ui::font(TextStyle::caption2, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The size hint depends on the text, so the layout is told as well; a new colour needs only a
// repaint.
void CapsuleBadge::setText(const QString& text)
{
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void CapsuleBadge::setColour(const QColor& colour)
{
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

// An unshown badge paints nothing but keeps its place in the layout, so its neighbours do not
// shift.
void CapsuleBadge::setShown(bool shown)
{
    if (shown == shown_) return;
    shown_ = shown;
    update();
}

// The background is rebuilt as painted, the capsule tint over the bar surface. The 0.18 here must
// match the one in paintEvent.
QColor CapsuleBadge::letterColour() const
{
    return readableOn(colour_, over(withOpacity(colour_, 0.18), barSurface(palette())));
}

// A positive fixed width overrides text and padding. Otherwise text 30 wide with a side padding of
// 5 gives 40.
QSize CapsuleBadge::sizeHint() const
{
    const QFontMetrics fm(font());
    const int width = fixedWidth_ > 0 ? fixedWidth_ : fm.horizontalAdvance(text_) + 2 * sidePadding_;
    return {width, fm.height() + 4};
}

void CapsuleBadge::paintEvent(QPaintEvent*)
{
    if (!shown_) return;
    QPainter p(this);
    const QColor capsule = withOpacity(colour_, 0.18);
    paintCapsule(p, QRectF(rect()), capsule);
    // The capsule keeps the colour; the letters take a readable shade of it.
    p.setPen(letterColour());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace varn::ui
