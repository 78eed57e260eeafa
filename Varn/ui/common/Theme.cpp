#include "Varn/ui/common/Theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    return 13;
}

}  // namespace

QFont font(TextStyle style, QFont::Weight weight, bool monospacedDigits)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize(style));
    f.setWeight(style == TextStyle::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
    // The desktop's sans fonts (DejaVu, Cantarell, Noto) draw digits of one width already, so
    // readouts with monospaced digits need no other font.
    (void)monospacedDigits;
    return f;
}

QFont monospacedFont(TextStyle style, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize(style));
    f.setWeight(weight);
    return f;
}

QColor colour(NamedColour named)
{
    switch (named) {
    case NamedColour::green: return QColor(52, 199, 89);
    case NamedColour::orange: return QColor(255, 149, 0);
    case NamedColour::red: return QColor(255, 59, 48);
    case NamedColour::blue: return QColor(0, 122, 255);
    case NamedColour::cyan: return QColor(50, 173, 230);
    case NamedColour::yellow: return QColor(255, 204, 0);
    case NamedColour::mint: return QColor(0, 199, 190);
    case NamedColour::teal: return QColor(48, 176, 199);
    case NamedColour::indigo: return QColor(88, 86, 214);
    case NamedColour::purple: return QColor(175, 82, 222);
    case NamedColour::pink: return QColor(255, 45, 85);
    case NamedColour::grey: return QColor(142, 142, 147);
    }
    return QColor(142, 142, 147);
}

QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0) * c.alphaF()));
    return c;
}

namespace {

double linearOf(double srgb)
{
    return srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
}

double srgbOf(double linear)
{
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Text lighter than this reads poorly on a light window (the yellow is 0.64; the orange, green
// and mint lie near 0.43); it is brought down to the darker value.
constexpr double kLightestLegible = 0.45;
constexpr double kDarkenedTo = 0.33;

}  // namespace

double luminance(const QColor& c)
{
    return 0.2126 * linearOf(c.redF()) + 0.7152 * linearOf(c.greenF()) + 0.0722 * linearOf(c.blueF());
}

QColor legibleOn(const QColor& text, const QPalette& palette)
{
    const bool lightWindow = luminance(palette.color(QPalette::Window)) > 0.5;
    const double l = luminance(text);
    if (!lightWindow || l <= kLightestLegible) return text;
    // Scaling the linear channels scales the luminance alike and keeps the hue.
    const double k = kDarkenedTo / l;
    QColor darker = QColor::fromRgbF(float(srgbOf(linearOf(text.redF()) * k)), float(srgbOf(linearOf(text.greenF()) * k)),
                                     float(srgbOf(linearOf(text.blueF()) * k)));
    darker.setAlphaF(text.alphaF());
    return darker;
}

QColor secondaryText(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.62);
}

QColor tertiaryText(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.38);
}

void setTextColour(QWidget* widget, const QColor& textColour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, textColour);
    p.setColor(QPalette::Text, textColour);
    widget->setPalette(p);
}

void styleLabel(QLabel* label, TextStyle style, QFont::Weight weight, const QColor& textColour)
{
    label->setFont(font(style, weight));
    if (textColour.isValid()) setTextColour(label, textColour);
}

void styleSectionTitle(QLabel* label)
{
    QFont f = font(TextStyle::caption2, QFont::DemiBold);
    f.setCapitalization(QFont::AllUppercase);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(f);
    setTextColour(label, secondaryText(label->palette()));
}

}  // namespace varn::ui
