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

}  // namespace

double luminance(const QColor& c)
{
    return 0.2126 * linearOf(c.redF()) + 0.7152 * linearOf(c.greenF()) + 0.0722 * linearOf(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    const auto mix = [a](double t, double b) { return float(t * a + b * (1 - a)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

QColor readableOn(const QColor& text, const QColor& background, double minimum)
{
    const auto reads = [&background](const QColor& c, double needed) {
        return contrastRatio(over(c, background), background) >= needed;
    };
    if (reads(text, minimum)) return text;
    const bool darken = contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background);
    // Only the lightness moves: hue and saturation stay, so an orange stays an orange.
    const float hue = std::max(0.0f, text.hslHueF());  // -1 for a grey
    const float saturation = text.hslSaturationF();
    const auto withLightness = [&](double lightness) {
        QColor c = QColor::fromHslF(hue, saturation, float(lightness));
        c.setAlphaF(text.alphaF());
        return c;
    };
    // A little above the minimum, so the drawn colour's whole-number channels stay above it.
    const double target = minimum + 0.05;
    double reading = darken ? 0.0 : 1.0;
    double failing = text.lightnessF();
    for (int i = 0; i < 24; ++i) {
        const double mid = (reading + failing) / 2;
        (reads(withLightness(mid), target) ? reading : failing) = mid;
    }
    return withLightness(reading);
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
